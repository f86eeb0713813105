/*
 * Turns numbers and objects of the audio session into the texts that log lines and change lists
 * carry. Each function builds its text from its argument alone, so the calls need no order and
 * share no state. Option bits go through a name table, reasons through switches, and doubles
 * through a shortest-digits conversion that gains a fraction when it has none.
 */
#include <zentrova/platform/apple/audio/AudioSessionText.h>

#include <zentrova/platform/sim/avfaudio/AVAudioSessionRouteDescription.h>

#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

namespace zentrova {

std::string AudioSessionText::categoryOptions(uint64_t options) {
    // Printed in this order, which is not the order of the bits.
    static constexpr std::pair<uint64_t, std::string_view> kNames[] = {
        {1, "mixWithOthers"},
        {2, "duckOthers"},
        {17, "interruptSpokenAudioAndMixWithOthers"},
        {4, "allowBluetooth"},
        {32, "allowBluetoothA2DP"},
        {64, "allowAirPlay"},
        {8, "defaultToSpeaker"},
        {128, "overrideMutedMicrophoneInterruption"},
    };
    std::string text = "[";
    bool first = true;
    for (const auto& [bits, name] : kNames) {
        // The whole mask must be set, because 17 spans bits 16 and 1: options 17 gives
        // "[mixWithOthers, interruptSpokenAudioAndMixWithOthers]", while 16 alone matches no row
        // and gives "[]".
        if ((options & bits) != bits)
            continue;
        if (!first)
            text += ", ";
        text += name;
        first = false;
    }
    return text + "]";
}

std::string AudioSessionText::route(const sim::AVAudioSessionRouteDescription* route) {
    auto ports = [](const sim::AVAudioSessionPorts& list) {
        std::string text;
        for (size_t i = 0; i < list.size(); ++i) {
            if (i > 0)
                text += ", ";
            text += list[i]->portType() + "(" + list[i]->portName() + ")";
        }
        return text;
    };
    // A null route gives the same text as a route without ports on either side.
    if (route == nullptr)
        return "Route(inputs: [], outputs: [])";
    return "Route(inputs: [" + ports(route->inputs()) + "], outputs: [" + ports(route->outputs()) + "])";
}

std::string AudioSessionText::routeChangeReason(uint64_t reason) {
    switch (reason) {
    case 0: return "unknown";
    case 1: return "newDeviceAvailable";
    case 2: return "oldDeviceUnavailable";
    case 3: return "categoryChange";
    case 4: return "override";
    case 6: return "wakeFromSleep";
    case 7: return "noSuitableRouteForCategory";
    case 8: return "routeConfigurationChange";
    // Unlisted numbers, 5 among them, keep their value in the text so that a log still shows what
    // arrived.
    default: return "Really unknown reason: " + std::to_string(reason);
    }
}

std::string AudioSessionText::routeChangeReasonSentence(uint64_t reason) {
    switch (reason) {
    case 0: return "The reason for the change is unknown.";
    case 2: return "The previous audio output path is no longer available.";
    case 3: return "The category of the session object changed. Also used when the session is first activated.";
    case 4: return "The output route was overridden by the app.";
    case 6: return "The route changed when the device woke up from sleep.";
    case 7: return "The route changed because no suitable route is now available for the specified category.";
    case 8:
        return "The set of input and output ports has not changed, but their configuration has\u2014for example, "
               "a port\u2019s selected data source has changed.";
    default: return "A user action, such as plugging in a headset, has made a preferred audio route available.";
    }
}

std::string AudioSessionText::doubleText(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    char buffer[64];
    const double magnitude = std::fabs(value);
    // Zero is kept out of the small range, or it would print as "0e+00" instead of "0.0".
    const bool scientific = magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16);
    // Without a precision, to_chars writes the fewest digits that read back as the same double, so
    // 0.005 stays "0.005". The bounds above keep the fixed form to at most 16 integer digits, well
    // inside the buffer.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                         scientific ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text = ec == std::errc() ? std::string(buffer, end) : std::string("nan");
    // 48000 converts to "48000" and becomes "48000.0"; 0.00001 is already "1e-05" and is left
    // alone.
    if (!scientific && text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

} // namespace zentrova
