#include <zentrova/nodes/BusIndex.h>

#include <any>
#include <cmath>

namespace zentrova {

std::optional<unsigned> busIndexFromValue(const ZVAny& value, unsigned numberOfBuses) {
    const std::any held = value.toAny();
    double index = 0.0;
    if (const auto* wide = std::any_cast<long long>(&held))
        index = static_cast<double>(*wide);
    else if (const auto* wideUnsigned = std::any_cast<unsigned long long>(&held))
        index = static_cast<double>(*wideUnsigned);
    else
        index = ZVAny::convert<double>(value);
    if (!std::isfinite(index) || index < 0.0 || index >= static_cast<double>(numberOfBuses))
        return std::nullopt;
    return static_cast<unsigned>(index);
}

} // namespace zentrova
