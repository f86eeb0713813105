#pragma once

#include <zentrova/platform/sim/foundation/NSError.h>

#include <memory>
#include <string>

namespace zentrova::sim {

// Test controls of the platform audio engine stand-in: a start or a voice-processing switch that
// fails, and a device without an output. Any thread.
class AVAudioEngineControls {
public:
    AVAudioEngineControls() = delete;

    static constexpr const char* kErrorDomain = "com.apple.coreaudio.avfaudio";

    enum class Operation { Start, VoiceProcessing };

    // The next call of the operation (any engine) fails with this description.
    static void failNext(Operation operation, const std::string& description = "The operation couldn't be completed.");
    // While false, output nodes report 0 Hz and 0 channels and engines do not start.
    static void setOutputAvailable(bool available);
    static bool outputAvailable();
    // No armed failures, output available.
    static void reset();

    // Used by the engine: the armed failure of the operation (consumed), else nil.
    static std::shared_ptr<NSError> takeFailure(Operation operation);
};

} // namespace zentrova::sim
