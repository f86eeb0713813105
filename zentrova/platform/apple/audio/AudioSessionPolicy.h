#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zentrova {

// The audio-session rules every back end applies on each start, written once: category options,
// the voice-processing decision, the echo-cancellation check, the session configuration (category,
// mode, options, preferred rate and I/O buffer duration), activation and the record-mode switch.
// Each back end logs under its own name ("[AudioEngineV2][shouldUseVoiceProcessing] ...").
//
// Holds no state of its own; every call works on the shared session and the values given. Any
// control thread (never the audio thread).
class AudioSessionPolicy {
public:
    static constexpr double kDefaultIoBufferDurationMs = 10.0;
    static constexpr double kLowSampleRateIoBufferDurationMs = 16.0;

    struct Flags {
        bool shouldRecord = false;
        bool mixWithOthers = false;
        bool allowBluetoothA2DP = false;
        bool useThirdPartyEchoCanceller = false;
        bool isVoiceProcessingEnabled = true;
    };

    // `engineName` names the back end in log lines ("AudioEngineV2").
    explicit AudioSessionPolicy(std::string engineName);

    // mixWithOthers 1, allowBluetooth 4, defaultToSpeaker 8, allowBluetoothA2DP 32.
    static uint64_t categoryOptions(bool shouldRecord, bool allowBluetoothA2DP, bool mixWithOthers);
    static bool isBuiltInReceiverOrSpeaker(const std::optional<std::string>& portType);

    bool shouldUseVoiceProcessing(const Flags& flags, const std::optional<std::string>& outputPortType) const;
    bool checkNeedsEchoCancellation(bool inputRecordingEnabled, const std::optional<std::string>& outputPortType) const;
    // Never fails: each refused step is logged and the next one still runs.
    void configureSession(bool shouldRecord, bool shouldUseVoiceProcessing, uint64_t options, double sampleRate,
                          double ioBufferDurationMs) const;
    void applySampleRate(double sampleRate) const;
    void applyBufferSize(double sampleRate, double ioBufferDurationMs) const;

    // The policy part of a start: decision, options, session configuration, activation. When the
    // session became active, runs configureIO(shouldUseVoiceProcessing, shouldRecord) and answers
    // true; a refused activation is logged at error level and configures nothing.
    bool startSequence(const Flags& flags, const std::optional<std::string>& outputPortType, double sampleRate,
                       double ioBufferDurationMs, const std::function<void(bool, bool)>& configureIO) const;

    // The record-mode switch: true when the value should be applied (true while the session is in
    // playback, false while in play-and-record); logs the request.
    bool shouldReconfigure(bool shouldRecord) const;

private:
    std::string prefix(const char* operation) const;
    const std::string name_;
};

} // namespace zentrova
