#pragma once

#include <cstdint>

namespace zentrova {

class AudioBusFormat;

// One bus connection of an audio graph: output bus `sourceBusIndex` of the node at `sourceVertex`
// feeds input bus `destinationBusIndex` of the node at `destinationVertex`. An input bus is fed by
// at most one record; an output bus may feed several.
//
// The two format links are set by format negotiation while the graph runs and point into the run
// state of the two nodes; they are null until then and never own.
struct AudioGraphNodeConnection {
    uint32_t sourceVertex = 0;
    uint32_t destinationVertex = 0;
    uint32_t sourceBusIndex = 0;
    uint32_t destinationBusIndex = 0;
    AudioBusFormat* sourceFormat = nullptr;
    AudioBusFormat* destinationFormat = nullptr;
};

} // namespace zentrova
