/*
 * Keeps each thread's scopes as a chain linked through outer_, in which only the innermost can
 * accept a result: leave stores the maker in it, and take hands that maker to the scope's owner.
 */
#include <zentrova/engines/DeferredResult.h>

#include <utility>

namespace zentrova {

namespace {

thread_local DeferredResult::Scope* openScope = nullptr;

} // namespace

DeferredResult::Scope::Scope(uint64_t leaveAbove) : leaveAbove_(leaveAbove), outer_(openScope) {
    openScope = this;
}

DeferredResult::Scope::~Scope() {
    openScope = outer_;
}

std::optional<DeferredResult::Left> DeferredResult::Scope::take() {
    // Moving out of an optional leaves it engaged, so the exchange also empties left_.
    return std::exchange(left_, std::nullopt);
}

bool DeferredResult::wouldLeave(uint64_t bytes) {
    const Scope* const scope = openScope;
    // The bound is exclusive: with leaveAbove_ at 1000, a result of 1000 bytes is made at once and
    // one of 1001 can be left.
    return scope != nullptr && bytes > scope->leaveAbove_ && !scope->left_;
}

bool DeferredResult::leave(uint64_t bytes, Make make) {
    Scope* const scope = openScope;
    if (!wouldLeave(bytes) || !make)
        return false;
    scope->left_ = Left{std::move(make), bytes};
    return true;
}

} // namespace zentrova
