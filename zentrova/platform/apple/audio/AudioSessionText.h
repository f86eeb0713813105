#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zentrova::sim {
class AVAudioSessionRouteDescription;
}

namespace zentrova {

// Readable texts of the audio session's values, for snapshots and the back ends' log lines.
// Any thread; pure functions.
class AudioSessionText {
public:
    AudioSessionText() = delete;

    // "[mixWithOthers, defaultToSpeaker]"; "[]" for none. Bits without a name are left out.
    static std::string categoryOptions(uint64_t options);
    // "Route(inputs: [MicrophoneBuiltIn(iPhone Microphone)], outputs: [Speaker(Speaker)])".
    static std::string route(const sim::AVAudioSessionRouteDescription* route);
    // The short name of a route-change reason ("newDeviceAvailable"; "Really unknown reason: 5").
    static std::string routeChangeReason(uint64_t reason);
    // The sentence hosts show for a route-change reason.
    static std::string routeChangeReasonSentence(uint64_t reason);

    // Values inside log lines and change lists: "true"/"false"; doubles always with a fraction
    // ("48000.0", "0.005", "1e-05" below 1e-4); an absent text "nil".
    static const char* boolText(bool value) { return value ? "true" : "false"; }
    static std::string doubleText(double value);
    static std::string optionalText(const std::optional<std::string>& value) { return value ? *value : "nil"; }
};

} // namespace zentrova
