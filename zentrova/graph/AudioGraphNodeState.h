#pragma once

#include <zentrova/graph/AudioBusFormatSpan.h>
#include <zentrova/graph/AudioBusSpan.h>

#include <cstdint>
#include <span>

namespace zentrova {

struct AudioGraphNodeConnection;

// The run state of one audio node of a started graph: the negotiated format of each bus, the bus
// lists handed to the node every block, and the bus connections that start and end at the node.
// A side without buses has no lists (null).
//
// The lists and connection lists are views over storage the graph's start lays out for every node
// at once (AudioGraphProcessingState): each kind of thing in one array, node after node, so that a
// negotiation, a preparation and a block walk memory in order rather than one allocation per list
// per node. Filled and read by format negotiation, buffer preparation and the blocks on the thread
// that delivers blocks; dropped by stop.
class AudioGraphNodeState {
public:
    AudioGraphNodeState(uint32_t numberOfInputBuses, uint32_t numberOfOutputBuses) noexcept
        : numberOfInputBuses_(numberOfInputBuses), numberOfOutputBuses_(numberOfOutputBuses) {}
    AudioGraphNodeState(const AudioGraphNodeState&) noexcept = default;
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

    AudioBusFormatSpan* inputFormats = nullptr;
    AudioBusFormatSpan* outputFormats = nullptr;
    AudioBusSpan* inputBuses = nullptr;
    AudioBusSpan* outputBuses = nullptr;
    // In the order of the graph's connection records; never owning.
    std::span<AudioGraphNodeConnection*> inputConnections;
    std::span<AudioGraphNodeConnection*> outputConnections;

private:
    uint32_t numberOfInputBuses_;
    uint32_t numberOfOutputBuses_;
};

} // namespace zentrova
