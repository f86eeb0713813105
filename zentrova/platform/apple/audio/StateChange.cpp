/*
 * Formats snapshot values for the change log and decides whether two of them count as equal,
 * working on whichever type the variant holds.
 */
#include <zentrova/platform/apple/audio/StateChange.h>

#include <zentrova/platform/apple/audio/AudioSessionText.h>

#include <cmath>

namespace zentrova {

std::string StateChange::text(const std::optional<StateValue>& value) {
    if (!value)
        return "nil";
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>)
                return AudioSessionText::boolText(v);
            else if constexpr (std::is_same_v<T, double>)
                return AudioSessionText::doubleText(v);
            else if constexpr (std::is_same_v<T, std::string>)
                return v;
            else
                return std::to_string(v);
        },
        *value);
}

bool StateChange::same(const StateValue& a, const StateValue& b) {
    // Differing kinds end here, which also keeps the std::get<double> below from throwing.
    if (a.index() != b.index())
        return false;
    // NaN differs even from itself, so such a field is reported on each comparison; 0.0 and -0.0
    // count as the same.
    if (const double* x = std::get_if<double>(&a))
        return !std::isnan(*x) && *x == std::get<double>(b);
    return a == b;
}

} // namespace zentrova
