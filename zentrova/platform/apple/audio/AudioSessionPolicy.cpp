/*
 * Turns a back end's flags and output port into session settings and applies them to the shared
 * AVAudioSession. startSequence is the main path: it decides on voice processing, builds the
 * category options, configures the session, activates it and only then lets the back end set up
 * its I/O. The two decisions rest on the same port test, and the configuration steps can also be
 * called separately. Refused settings are logged and passed over, while a refused activation ends
 * the start.
 */
#include <zentrova/platform/apple/audio/AudioSessionPolicy.h>

#include <zentrova/platform/apple/audio/AudioSessionText.h>
#include <zentrova/platform/apple/host/ZVLogger.h>
#include <zentrova/platform/sim/avfaudio/AVAudioSession.h>

namespace zentrova {

using Text = AudioSessionText;

AudioSessionPolicy::AudioSessionPolicy(std::string engineName) : name_(std::move(engineName)) {}

// For the name AudioEngineV2 and the operation reconfigure this gives
// "[AudioEngineV2][reconfigure] ", with the trailing space included.
std::string AudioSessionPolicy::prefix(const char* operation) const {
    return "[" + name_ + "][" + operation + "] ";
}

// The Bluetooth choice and the speaker default apply only when recording. Recording with A2DP and
// mixing gives 32 + 8 + 1 = 41, recording with neither gives 4 + 8 = 12, and playback with mixing
// gives 1 whatever the A2DP flag says.
uint64_t AudioSessionPolicy::categoryOptions(bool shouldRecord, bool allowBluetoothA2DP, bool mixWithOthers) {
    uint64_t options = 0;
    if (shouldRecord)
        options = allowBluetoothA2DP
                      ? sim::AVAudioSessionCategoryOptionAllowBluetoothA2DP | sim::AVAudioSessionCategoryOptionDefaultToSpeaker
                      : sim::AVAudioSessionCategoryOptionAllowBluetooth | sim::AVAudioSessionCategoryOptionDefaultToSpeaker;
    if (mixWithOthers)
        options |= sim::AVAudioSessionCategoryOptionMixWithOthers;
    return options;
}

bool AudioSessionPolicy::isBuiltInReceiverOrSpeaker(const std::optional<std::string>& portType) {
    return portType && (*portType == sim::AVAudioSessionPortBuiltInReceiver ||
                        *portType == sim::AVAudioSessionPortBuiltInSpeaker);
}

// A third-party canceller rules voice processing out before anything else is looked at. Otherwise
// it takes a known output, recording and the enabled flag together, and even then only the
// built-in receiver or speaker gives true; headphones give false.
bool AudioSessionPolicy::shouldUseVoiceProcessing(const Flags& flags,
                                                  const std::optional<std::string>& outputPortType) const {
    const std::string p = prefix("shouldUseVoiceProcessing");
    ZVLogger::debug("[" + name_ + "][shouldUseVoiceProcessing]");
    if (flags.useThirdPartyEchoCanceller) {
        ZVLogger::debug(p + "using third party echo canceller, shouldUseVoiceProcessing = false");
        return false;
    }
    if (outputPortType && flags.shouldRecord && flags.isVoiceProcessingEnabled) {
        ZVLogger::debug(p + "currentRoute output routeType = " + *outputPortType);
        const bool decision = isBuiltInReceiverOrSpeaker(outputPortType);
        ZVLogger::debug(p + "returning shouldUseVoiceProcessing = " + Text::boolText(decision));
        return decision;
    }
    ZVLogger::debug(p + "conditions failed, returning (outputType = " + Text::optionalText(outputPortType) +
                    " shouldRecord = " + Text::boolText(flags.shouldRecord) +
                    " isVoiceProcessingEnabled = " + Text::boolText(flags.isVoiceProcessingEnabled) +
                    ", shouldUseVoiceProcessing = false)");
    return false;
}

// Uses the same port test as shouldUseVoiceProcessing but looks at neither the third-party
// canceller nor the voice-processing flag. It can therefore answer true where that method answers
// false, for example when recording over the speaker with a third-party canceller.
bool AudioSessionPolicy::checkNeedsEchoCancellation(bool inputRecordingEnabled,
                                                    const std::optional<std::string>& outputPortType) const {
    const std::string p = prefix("checkNeedsEchoCancellation");
    ZVLogger::debug(p + "inputRecordingEnabled = " + Text::boolText(inputRecordingEnabled) +
                    " outputPortType = " + Text::optionalText(outputPortType));
    if (!inputRecordingEnabled) {
        ZVLogger::debug(p + "inputRecordingEnabled is false, does not need echo cancellation");
        return false;
    }
    if (!outputPortType) {
        ZVLogger::debug(p + "outputPortType is nil, does not need echo cancellation");
        return false;
    }
    const bool needs = isBuiltInReceiverOrSpeaker(outputPortType);
    ZVLogger::debug(p + "returning needsEchoCancellation = " + Text::boolText(needs));
    return needs;
}

void AudioSessionPolicy::applySampleRate(double sampleRate) const {
    const std::string p = prefix("applySampleRate");
    ZVLogger::debug(p + "Set preferred sample rate = " + Text::doubleText(sampleRate));
    std::shared_ptr<sim::NSError> error;
    if (!sim::AVAudioSession::sharedInstance()->setPreferredSampleRate(sampleRate, &error))
        ZVLogger::debug(p + "Error while using AVAudioSession: " + (error ? error->localizedDescription() : ""));
}

// Below 44100 Hz the caller's duration is replaced by the fixed 16 ms. At 24000 Hz the session
// gets 0.016 seconds; at 48000 Hz a request of 10 ms becomes 0.01.
void AudioSessionPolicy::applyBufferSize(double sampleRate, double ioBufferDurationMs) const {
    const std::string p = prefix("applyBufferSize");
    const double duration = sampleRate < 44100.0 ? kLowSampleRateIoBufferDurationMs : ioBufferDurationMs;
    ZVLogger::debug(p + "Set preferred IO buffer duration = " + Text::doubleText(duration) + " ms");
    std::shared_ptr<sim::NSError> error;
    if (!sim::AVAudioSession::sharedInstance()->setPreferredIOBufferDuration(duration * 0.001, &error))
        ZVLogger::debug(p + "Error while using AVAudioSession: " + (error ? error->localizedDescription() : ""));
}

void AudioSessionPolicy::configureSession(bool shouldRecord, bool shouldUseVoiceProcessing, uint64_t options,
                                          double sampleRate, double ioBufferDurationMs) const {
    const std::string p = prefix("configureSession");
    const std::string category =
        shouldRecord ? sim::AVAudioSessionCategoryPlayAndRecord : sim::AVAudioSessionCategoryPlayback;
    const std::string mode = shouldUseVoiceProcessing ? sim::AVAudioSessionModeVoiceChat : sim::AVAudioSessionModeDefault;
    ZVLogger::debug(p + "shouldRecord = " + Text::boolText(shouldRecord) +
                    " shouldUseVoiceProcessing = " + Text::boolText(shouldUseVoiceProcessing) +
                    " audioSessionOptions = " + Text::categoryOptions(options));
    // The rate and the buffer duration are independent requests: a refusal of either does not keep
    // the category from being set below.
    applySampleRate(sampleRate);
    applyBufferSize(sampleRate, ioBufferDurationMs);
    ZVLogger::debug(p + "Set session category = " + category + " mode = " + mode +
                    " options = " + Text::categoryOptions(options));
    std::shared_ptr<sim::NSError> error;
    if (!sim::AVAudioSession::sharedInstance()->setCategory(category, mode, sim::AVAudioSessionRouteSharingPolicyDefault,
                                                            options, &error))
        ZVLogger::debug(p + "Error while using AVAudioSession: " + (error ? error->localizedDescription() : ""));
}

// Configuration comes before activation, so the session becomes active with the new category and
// mode already requested. On false configureIO has not run, and the settings made so far are not
// rolled back.
bool AudioSessionPolicy::startSequence(const Flags& flags, const std::optional<std::string>& outputPortType,
                                       double sampleRate, double ioBufferDurationMs,
                                       const std::function<void(bool, bool)>& configureIO) const {
    // One reading of shouldRecord serves the whole start.
    const bool shouldRecord = flags.shouldRecord;
    Flags used = flags;
    used.shouldRecord = shouldRecord;
    const bool useVoiceProcessing = shouldUseVoiceProcessing(used, outputPortType);
    const uint64_t options = categoryOptions(shouldRecord, flags.allowBluetoothA2DP, flags.mixWithOthers);
    configureSession(shouldRecord, useVoiceProcessing, options, sampleRate, ioBufferDurationMs);
    std::shared_ptr<sim::NSError> error;
    if (!sim::AVAudioSession::sharedInstance()->setActive(true, sim::AVAudioSessionSetActiveOptionNotifyOthersOnDeactivation,
                                                          &error)) {
        ZVLogger::error(prefix("startEngine") + "Could not set session active: " +
                        (error ? error->localizedDescription() : ""));
        return false;
    }
    // The arguments are voice processing first, then recording, the reverse of configureSession.
    // Both are bool, so the compiler will not catch a swap. An empty function is skipped and the
    // start still answers true.
    if (configureIO)
        configureIO(useVoiceProcessing, shouldRecord);
    return true;
}

// Compares with the opposite category instead of the wanted one, so a session in any category
// other than these two answers false for both values.
bool AudioSessionPolicy::shouldReconfigure(bool shouldRecord) const {
    const std::string category = sim::AVAudioSession::sharedInstance()->category();
    ZVLogger::debug(prefix("reconfigure") + "shouldRecord = " + Text::boolText(shouldRecord) + " category = " + category);
    return (shouldRecord && category == sim::AVAudioSessionCategoryPlayback) ||
           (!shouldRecord && category == sim::AVAudioSessionCategoryPlayAndRecord);
}

} // namespace zentrova
