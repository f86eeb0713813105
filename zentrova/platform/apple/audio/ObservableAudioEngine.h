#pragma once

#include <zentrova/platform/apple/audio/AudioEngineState.h>

namespace zentrova {

// A back end built on the platform audio engine, whose input and output nodes a state observer
// may compare between ticks. The platform engine itself and the default reading of its nodes come
// with the platform-audio-engine back end; here only what an observer needs.
class ObservableAudioEngine {
public:
    virtual ~ObservableAudioEngine() = default;
    // The thread of the observer's run loop.
    virtual bool inputNodeAvailable() const = 0;
    virtual AudioEngineState getState() const = 0;
};

} // namespace zentrova
