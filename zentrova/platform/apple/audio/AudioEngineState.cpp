/*
 * Compares two engine snapshots member by member, pairing each member pointer with the name its
 * change is reported under.
 */
#include <zentrova/platform/apple/audio/AudioEngineState.h>

#include <zentrova/platform/apple/audio/StateComparison.h>

namespace zentrova {

// The old snapshot is a pointer because there may be none yet. A member added to the struct goes
// unreported until it gets a line in the chain, and the place of that line decides its place in
// the result.
StateChanges AudioEngineState::compare(const AudioEngineState* oldState, const AudioEngineState& newState) {
    // Nothing ties a name to the pointer beside it, so a rename has to touch both. If only
    // isRunning and inputNodeLatency differ, the result holds those two, in that order.
    return StateComparison(oldState, newState)
        .field("isRunning", &AudioEngineState::isRunning)
        .field("voiceProcessingEnabled", &AudioEngineState::voiceProcessingEnabled)
        .field("inputNodeLatency", &AudioEngineState::inputNodeLatency)
        .field("inputNodeNumberOfInputs", &AudioEngineState::inputNodeNumberOfInputs)
        .field("inputNodeNumberOfOutputs", &AudioEngineState::inputNodeNumberOfOutputs)
        .field("inputNodeInputSampleRate", &AudioEngineState::inputNodeInputSampleRate)
        .field("inputNodeInputChannelCount", &AudioEngineState::inputNodeInputChannelCount)
        .field("inputNodeOutputSampleRate", &AudioEngineState::inputNodeOutputSampleRate)
        .field("inputNodeOutputChannelCount", &AudioEngineState::inputNodeOutputChannelCount)
        .field("outputNodeLatency", &AudioEngineState::outputNodeLatency)
        .field("outputNodeNumberOfInputs", &AudioEngineState::outputNodeNumberOfInputs)
        .field("outputNodeNumberOfOutputs", &AudioEngineState::outputNodeNumberOfOutputs)
        .field("outputNodeInputSampleRate", &AudioEngineState::outputNodeInputSampleRate)
        .field("outputNodeInputChannelCount", &AudioEngineState::outputNodeInputChannelCount)
        .field("outputNodeOutputSampleRate", &AudioEngineState::outputNodeOutputSampleRate)
        .field("outputNodeOutputChannelCount", &AudioEngineState::outputNodeOutputChannelCount)
        .changes();
}

} // namespace zentrova
