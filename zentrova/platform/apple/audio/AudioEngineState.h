#pragma once

#include <zentrova/platform/apple/audio/StateChange.h>

#include <cstdint>

namespace zentrova {

// A snapshot of a platform audio engine's input and output nodes (a value, copied freely).
struct AudioEngineState {
    bool isRunning = false;
    bool voiceProcessingEnabled = false;
    double inputNodeLatency = 0.0;
    int64_t inputNodeNumberOfInputs = 0;
    int64_t inputNodeNumberOfOutputs = 0;
    double inputNodeInputSampleRate = 0.0;
    uint32_t inputNodeInputChannelCount = 0;
    double inputNodeOutputSampleRate = 0.0;
    uint32_t inputNodeOutputChannelCount = 0;
    double outputNodeLatency = 0.0;
    int64_t outputNodeNumberOfInputs = 0;
    int64_t outputNodeNumberOfOutputs = 0;
    double outputNodeInputSampleRate = 0.0;
    uint32_t outputNodeInputChannelCount = 0;
    double outputNodeOutputSampleRate = 0.0;
    uint32_t outputNodeOutputChannelCount = 0;

    // The changed fields in declaration order; all sixteen when old is none.
    static StateChanges compare(const AudioEngineState* oldState, const AudioEngineState& newState);
};

} // namespace zentrova
