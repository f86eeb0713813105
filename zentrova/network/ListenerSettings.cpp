/*
 * Turns a loosely typed value into a port or sample rate, or into an error that quotes the value
 * and states the rule. Both readers share one check, made on the double before it is narrowed.
 */
#include <zentrova/network/ListenerSettings.h>

#include <zentrova/graph/AudioGraph.h>

#include <cmath>
#include <optional>
#include <string>

namespace zentrova {

namespace {

// Whole numbers are quoted as integers; the 1e15 bound keeps the cast to long long in range.
std::string shown(const ZVAny& value, const std::optional<double>& number) {
    if (number && std::isfinite(*number) && *number == std::floor(*number) && std::fabs(*number) < 1e15)
        return std::to_string(static_cast<long long>(*number));
    try {
        return ZVAny::convert<std::string>(value);
    } catch (const std::exception&) {
        // A value with no text form still gives the caller an Error, not an exception.
        return "(not a number)";
    }
}

Result<uint32_t> readWhole(const ZVAny& value, double minimum, double maximum, const std::string& name,
                           const std::string& rule) {
    const std::optional<double> number = value.asNumber();
    // NaN, infinities, fractions and out-of-range values stop here, so the cast below is exact:
    // port 80.5 fails the floor test, 70000 the maximum.
    if (!number || !std::isfinite(*number) || *number != std::floor(*number) || *number < minimum ||
        *number > maximum)
        return Error{"Invalid " + name + " " + shown(value, number) + ": " + rule};
    return static_cast<uint32_t>(*number);
}

} // namespace

Result<uint32_t> ListenerSettings::readPort(const ZVAny& value) {
    return readWhole(value, 0, 65535, "port", "a port is a whole number from 1 to 65535, or 0 to pick a free one.");
}

Result<uint32_t> ListenerSettings::readSampleRate(const ZVAny& value) {
    return readWhole(value, AudioGraph::MIN_SAMPLE_RATE, AudioGraph::MAX_SAMPLE_RATE,
                     "sampleRate", "a sample rate is a whole number of hertz from " +
                         std::to_string(AudioGraph::MIN_SAMPLE_RATE) + " to " +
                         std::to_string(AudioGraph::MAX_SAMPLE_RATE) + ".");
}

} // namespace zentrova
