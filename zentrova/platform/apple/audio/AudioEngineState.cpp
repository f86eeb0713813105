#include <zentrova/platform/apple/audio/AudioEngineState.h>

namespace zentrova {

StateChanges AudioEngineState::compare(const AudioEngineState* oldState, const AudioEngineState& newState) {
    StateChanges changes;
    auto field = [&](const char* name, auto member) {
        StateValue now = newState.*member;
        if (oldState == nullptr) {
            changes.push_back(StateChange{name, std::nullopt, std::move(now)});
            return;
        }
        StateValue before = oldState->*member;
        if (!StateChange::same(before, now))
            changes.push_back(StateChange{name, std::move(before), std::move(now)});
    };
    field("isRunning", &AudioEngineState::isRunning);
    field("voiceProcessingEnabled", &AudioEngineState::voiceProcessingEnabled);
    field("inputNodeLatency", &AudioEngineState::inputNodeLatency);
    field("inputNodeNumberOfInputs", &AudioEngineState::inputNodeNumberOfInputs);
    field("inputNodeNumberOfOutputs", &AudioEngineState::inputNodeNumberOfOutputs);
    field("inputNodeInputSampleRate", &AudioEngineState::inputNodeInputSampleRate);
    field("inputNodeInputChannelCount", &AudioEngineState::inputNodeInputChannelCount);
    field("inputNodeOutputSampleRate", &AudioEngineState::inputNodeOutputSampleRate);
    field("inputNodeOutputChannelCount", &AudioEngineState::inputNodeOutputChannelCount);
    field("outputNodeLatency", &AudioEngineState::outputNodeLatency);
    field("outputNodeNumberOfInputs", &AudioEngineState::outputNodeNumberOfInputs);
    field("outputNodeNumberOfOutputs", &AudioEngineState::outputNodeNumberOfOutputs);
    field("outputNodeInputSampleRate", &AudioEngineState::outputNodeInputSampleRate);
    field("outputNodeInputChannelCount", &AudioEngineState::outputNodeInputChannelCount);
    field("outputNodeOutputSampleRate", &AudioEngineState::outputNodeOutputSampleRate);
    field("outputNodeOutputChannelCount", &AudioEngineState::outputNodeOutputChannelCount);
    return changes;
}

} // namespace zentrova
