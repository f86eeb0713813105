#pragma once

#include <zentrova/platform/apple/audio/AudioEngineState.h>

#include <memory>

namespace zentrova::sim {
class AVAudioEngine;
}

namespace zentrova {

// A back end built on the platform audio engine, whose input and output nodes a state observer
// may compare between ticks. A back end supplies its platform engine and whether the microphone's
// input node is part of its chain; getState() reads the snapshot from them, unless a back end
// (or a test's scripted engine) answers it itself.
class ObservableAudioEngine {
public:
    virtual ~ObservableAudioEngine() = default;

    // Any thread. The current platform engine; none by default.
    virtual std::shared_ptr<sim::AVAudioEngine> audioEngine() const { return nullptr; }
    // The thread of the observer's run loop.
    virtual bool inputNodeAvailable() const = 0;
    // Running state; the input node's fields while inputNodeAvailable() (false and 0 otherwise, and
    // when there is no platform engine); the output node's fields always.
    virtual AudioEngineState getState() const;

protected:
    struct ObservedEngine {
        std::shared_ptr<sim::AVAudioEngine> engine;
        bool inputNodeAvailable = false;
    };
    // The platform engine and whether its chain holds the microphone's input node, as one pair.
    // Asking an engine for its input node makes one when it has none, which a running engine
    // refuses: a back end that replaces its engine while getState runs on another thread answers
    // the pair under its own lock, so the flag always belongs to the engine it comes with.
    virtual ObservedEngine observedEngine() const { return {audioEngine(), inputNodeAvailable()}; }
};

} // namespace zentrova
