/*
 * Turns loosely typed values into bus numbers by way of a double that is range-checked before any
 * unsigned cast. An index drops its fraction and comes back empty when out of range, while a count
 * refuses both cases by throwing.
 */
#include <zentrova/nodes/BusIndex.h>

#include <zentrova/core/ResourceLimits.h>

#include <any>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace zentrova {

namespace {

// The casts match only these exact types; other kinds go through convert, which may throw.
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
    // NaN fails every comparison, so it needs its own test. With 4 buses, 3.9 gives 3, while 4.0
    // and -0.5 give nothing.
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
    // Only the read is inside the try, so the range errors below keep their own text and type.
    try {
        count = numberOf(value);
    } catch (const std::exception& e) {
        // As the map's own typed reads report it.
        throw std::invalid_argument("Type mismatch for key '" + key + "': " + e.what());
    }
    // What an unsigned 32-bit read takes as itself; beyond it the count would wrap or be cut.
    constexpr uint32_t word = std::numeric_limits<uint32_t>::max();
    if (!std::isfinite(count) || count < 0.0 || count > static_cast<double>(word) || count != std::trunc(count))
        throw std::invalid_argument("[" + className + "] " + key + " must be a whole number from 0 to " +
                                    std::to_string(word) + ".");
    // The count is whole and fits 32 bits by now, so this cast is exact.
    if (const std::optional<std::string> refused = ResourceLimits::busCountRefusal(key, static_cast<uint32_t>(count)))
        throw std::runtime_error("[" + className + "] " + *refused + ".");
    return static_cast<uint32_t>(count);
}

} // namespace zentrova
