#include <zentrova/graph/AudioGraphNodeState.h>

#include <zentrova/graph/AudioGraphNodeConnection.h>

namespace zentrova {

AudioGraphNodeState::AudioGraphNodeState(uint32_t numberOfInputBuses, uint32_t numberOfOutputBuses)
    : numberOfInputBuses_(numberOfInputBuses), numberOfOutputBuses_(numberOfOutputBuses) {
    if (numberOfInputBuses > 0) {
        inputFormats = std::make_unique<AudioBusFormatVector>(numberOfInputBuses);
        inputBuses = std::make_unique<AudioBusVector>(numberOfInputBuses);
    }
    if (numberOfOutputBuses > 0) {
        outputFormats = std::make_unique<AudioBusFormatVector>(numberOfOutputBuses);
        outputBuses = std::make_unique<AudioBusVector>(numberOfOutputBuses);
    }
}

AudioGraphNodeState::~AudioGraphNodeState() = default;

bool AudioGraphNodeState::getIsInputFormatSet() const noexcept {
    return inputConnections.empty() || (inputFormats && inputFormats->isSet());
}

bool AudioGraphNodeState::getIsOutputFormatSet() const noexcept {
    return outputConnections.empty() || (outputFormats && outputFormats->isSet());
}

bool AudioGraphNodeState::getIsInputFormatPartlySet() const noexcept {
    return inputConnections.empty() || (inputFormats && inputFormats->isPartlySet());
}

bool AudioGraphNodeState::getIsOutputFormatPartlySet() const noexcept {
    return outputConnections.empty() || (outputFormats && outputFormats->isPartlySet());
}

bool AudioGraphNodeState::isInputBusConnected(uint32_t index) const noexcept {
    for (const AudioGraphNodeConnection* connection : inputConnections)
        if (connection->destinationBusIndex == index)
            return true;
    return false;
}

bool AudioGraphNodeState::isOutputBusConnected(uint32_t index) const noexcept {
    for (const AudioGraphNodeConnection* connection : outputConnections)
        if (connection->sourceBusIndex == index)
            return true;
    return false;
}

void AudioGraphNodeState::reserveConnections(size_t inputs, size_t outputs) {
    inputConnections.reserve(inputs);
    outputConnections.reserve(outputs);
}

} // namespace zentrova
