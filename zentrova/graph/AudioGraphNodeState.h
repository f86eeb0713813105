#pragma once

#include <zentrova/core/AudioBusFormatVector.h>
#include <zentrova/core/AudioBusVector.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace zentrova {

struct AudioGraphNodeConnection;

// The run state of one audio node of a started graph: the negotiated format of each bus, the bus
// lists handed to the node every block, and the bus connections that start and end at the node.
// A side without buses has no lists (null).
//
// Built by the graph's start on the control thread (everything it will ever hold is allocated
// there); filled and read by format negotiation, buffer preparation and the blocks on the thread
// that delivers blocks; deleted by stop.
class AudioGraphNodeState {
public:
    AudioGraphNodeState(uint32_t numberOfInputBuses, uint32_t numberOfOutputBuses);
    ~AudioGraphNodeState();
    AudioGraphNodeState(const AudioGraphNodeState&) = delete;
    AudioGraphNodeState& operator=(const AudioGraphNodeState&) = delete;

    uint32_t getNumberOfInputBuses() const noexcept { return numberOfInputBuses_; }
    uint32_t getNumberOfOutputBuses() const noexcept { return numberOfOutputBuses_; }

    bool hasConnectedInputBuses() const noexcept { return !inputConnections.empty(); }
    bool hasConnectedOutputBuses() const noexcept { return !outputConnections.empty(); }

    // A side without connections counts as set; otherwise every format of the side must be set,
    // those of unconnected buses included.
    bool getIsInputFormatSet() const noexcept;
    bool getIsOutputFormatSet() const noexcept;
    // A side without connections counts as partly set; otherwise at least one format must be set.
    bool getIsInputFormatPartlySet() const noexcept;
    bool getIsOutputFormatPartlySet() const noexcept;

    bool isInputBusConnected(uint32_t index) const noexcept;
    bool isOutputBusConnected(uint32_t index) const noexcept;

    // Control thread: room for the connections negotiation will list, so that refilling the two
    // lists on the audio thread never allocates.
    void reserveConnections(size_t inputs, size_t outputs);

    std::unique_ptr<AudioBusFormatVector> inputFormats;
    std::unique_ptr<AudioBusFormatVector> outputFormats;
    std::unique_ptr<AudioBusVector> inputBuses;
    std::unique_ptr<AudioBusVector> outputBuses;
    // In the order of the graph's connection records; never owning.
    std::vector<AudioGraphNodeConnection*> inputConnections;
    std::vector<AudioGraphNodeConnection*> outputConnections;

private:
    uint32_t numberOfInputBuses_;
    uint32_t numberOfOutputBuses_;
};

} // namespace zentrova
