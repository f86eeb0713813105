/*
 * Picks the allocation to fail by comparing each requested size with one process-wide armed size
 * and numbering the matches.
 */
#include "AllocationFailure.h"

#include <atomic>

namespace zentrova::test {

namespace {
std::atomic<std::size_t> failingSize{0}; // 0: none armed
std::atomic<int> failingAt{0};
std::atomic<int> seenOfSize{0};
} // namespace

AllocationFailure::AllocationFailure(std::size_t size, int nth) {
    seenOfSize.store(0);
    failingAt.store(nth);
    failingSize.store(size);
}

AllocationFailure::~AllocationFailure() {
    failingSize.store(0);
}

int AllocationFailure::seen() const {
    return seenOfSize.load();
}

bool AllocationFailure::failsNow(std::size_t size) noexcept {
    if (size != failingSize.load(std::memory_order_relaxed))
        return false;
    // With nth 3, the third match gets 2 from fetch_add and 2 + 1 equals 3; the fourth gives 4 and
    // passes.
    return seenOfSize.fetch_add(1) + 1 == failingAt.load();
}

} // namespace zentrova::test
