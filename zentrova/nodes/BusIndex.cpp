#include <zentrova/nodes/BusIndex.h>

#include <zentrova/graph/AudioGraph.h>

#include <any>
#include <cmath>
#include <stdexcept>

namespace zentrova {

namespace {

double numberOf(const ZVAny& value) {
    const std::any held = value.toAny();
    if (const auto* wide = std::any_cast<long long>(&held))
        return static_cast<double>(*wide);
    if (const auto* wideUnsigned = std::any_cast<unsigned long long>(&held))
        return static_cast<double>(*wideUnsigned);
    return ZVAny::convert<double>(value);
}

} // namespace

std::optional<unsigned> busIndexFromValue(const ZVAny& value, unsigned numberOfBuses) {
    const double index = numberOf(value);
    if (!std::isfinite(index) || index < 0.0 || index >= static_cast<double>(numberOfBuses))
        return std::nullopt;
    return static_cast<unsigned>(index);
}

uint32_t busCountFromConfig(const ZVAnyMap& config, const std::string& key, uint32_t defaultCount,
                            const std::string& className) {
    if (!config.hasKey(key))
        return defaultCount;
    const ZVAny value = config.getAny(key);
    double count = 0.0;
    try {
        count = numberOf(value);
    } catch (const std::exception& e) {
        // As the map's own typed reads report it.
        throw std::invalid_argument("Type mismatch for key '" + key + "': " + e.what());
    }
    if (!std::isfinite(count) || count < 0.0 || count > static_cast<double>(AudioGraph::MAX_BUSES) ||
        count != std::trunc(count))
        throw std::invalid_argument("[" + className + "] " + key + " must be a whole number from 0 to " +
                                    std::to_string(AudioGraph::MAX_BUSES) + ".");
    return static_cast<uint32_t>(count);
}

} // namespace zentrova
