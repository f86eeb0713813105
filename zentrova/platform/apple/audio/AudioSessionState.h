#pragma once

#include <zentrova/platform/apple/audio/StateChange.h>
#include <zentrova/platform/sim/foundation/NSObject.h>

#include <memory>
#include <string>

namespace zentrova {

// A snapshot of the process's audio session: ten values read together. Hosts receive it as an
// immutable shared object (the back ends publish their newest one for any thread to read).
class AudioSessionState : public sim::NSObject {
public:
    AudioSessionState(std::string category, std::string mode, std::string options, double sampleRate,
                      double inputLatency, double outputLatency, double IOBufferDuration, bool otherAudioPlaying,
                      bool secondaryAudioShouldBeSilencedHint, std::string currentRoute);

    // Any thread. A new snapshot of the shared session.
    static std::shared_ptr<const AudioSessionState> current();

    // The changed fields in declaration order; every field when old is none; a double that is not
    // a number always counts as changed.
    static StateChanges compare(const AudioSessionState* oldState, const AudioSessionState& newState);

    const char* className() const override { return "AudioSessionState"; }

    std::string category;
    std::string mode;
    std::string options;
    double sampleRate;
    double inputLatency;        // seconds
    double outputLatency;       // seconds
    double IOBufferDuration;    // seconds
    bool otherAudioPlaying;
    bool secondaryAudioShouldBeSilencedHint;
    std::string currentRoute;
};

} // namespace zentrova
