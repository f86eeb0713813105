#pragma once

// The running side's part of AudioGraph's private state (held by AudioGraph::Impl). Not part of the
// library's interface: include it only from the graph's own source files.

#include <zentrova/core/AudioBufferPool.h>
#include <zentrova/core/AudioBusFormatVector.h>
#include <zentrova/core/AudioBusVector.h>
#include <zentrova/graph/AudioGraphNodeState.h>
#include <zentrova/graph/AudioGraphResampler.h>
#include <zentrova/graph/LogRateLimiter.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace zentrova {

class AudioBus;
class AudioNode;
class AudioProcessorNode;
class AudioSinkNode;
class AudioSourceNode;
class SingleBusAudioProcessorNode;

// One audio node as a running graph drives it, its role resolved once at start so that blocks and
// negotiations never look anything up.
struct AudioGraphRunNode {
    enum class Role : uint8_t { Source, Processor, Sink, Other };

    AudioNode* node = nullptr;
    AudioSourceNode* source = nullptr;       // set for Role::Source
    AudioProcessorNode* processor = nullptr; // set for Role::Processor
    // Also set for a single-bus processor, with its bus 0 of each side: its list form only maps those
    // (and cannot be overridden), so blocks call the bus form directly.
    SingleBusAudioProcessorNode* singleBus = nullptr;
    AudioBus* singleInput = nullptr;
    AudioBus* singleOutput = nullptr;
    AudioSinkNode* sink = nullptr;           // set for Role::Sink
    Role role = Role::Other;
    uint32_t vertex = 0;
    AudioGraphNodeState* state = nullptr;
};

// Written by start and stop on the control thread while `running` is clear; read and written by
// the blocks (negotiation included) on the thread that delivers them while it is set. The only
// hand-over is the release store of `running` in start and its acquire load at every block.
struct AudioGraphProcessingState {
    // Room for one buffer per bus connection, replaced at every start. Buffer preparation hands a
    // pooled buffer's samples on to a later output once every node that reads the earlier one has
    // run, so a chain cycles through two buffers instead of touching one per connection.
    std::unique_ptr<AudioBufferPool<float>> bufferPool;
    // Each connected output bus gets a view of its own (its format, its sample rate) over the
    // samples of a pooled buffer; several views may share one pooled buffer's samples. Reserved at
    // start for one view per connection, so preparation never allocates.
    std::vector<AudioBuffer<float>> busViews;
    // The pooled buffers taken since the last return, and those whose samples may be handed on.
    std::vector<AudioBuffer<float>*> takenBuffers;
    std::vector<AudioBuffer<float>*> reusableBuffers;
    // By output bus (entry `outputEntryBase[vertex] + bus`): the position in `schedule` of the last
    // node that reads it, and the pooled buffer under its view while that buffer is still in use.
    std::vector<uint32_t> outputEntryBase;
    std::vector<uint32_t> lastReaderPosition;
    std::vector<AudioBuffer<float>*> outputStorage;
    // The scheduled vertices in the order they run, and the same as run nodes.
    std::vector<uint32_t> executionOrder;
    std::vector<AudioGraphRunNode*> schedule;
    // By vertex id; entries of vertices without an audio node stay empty.
    std::vector<std::unique_ptr<AudioGraphNodeState>> nodeStates;
    std::vector<AudioGraphRunNode> runNodes;
    // The built-in nodes' states (they always have one while running).
    AudioGraphNodeState* inputState = nullptr;
    AudioGraphNodeState* outputState = nullptr;
    // The caller's formats as of the last negotiation, on the buses the graph uses (none for an
    // unconnected built-in node); their sizes are fixed at start.
    std::unique_ptr<AudioBusFormatVector> inputBusFormats;
    std::unique_ptr<AudioBusFormatVector> outputBusFormats;
    bool bufferPreparationFailed = false;
    // Set while no node holds buffers: from start, and from the moment a negotiation returns the
    // buffers, until buffers are prepared again.
    bool buffersReturned = false;
    // The order the last negotiation visited the nodes in, and its work list of unvisited
    // scheduled vertices (ascending); both reserved at start.
    std::vector<uint32_t> negotiationOrder;
    std::vector<uint32_t> pending;
    std::vector<uint32_t> scheduledAscending;
    // Handed to a processor for a side it has no buses on.
    AudioBusFormatVector noFormats;
    AudioBusVector noBuses;

    // Messages that could repeat on every block.
    LogRateLimiter notRunningLog;
    LogRateLimiter busCountLog;
    LogRateLimiter negotiationLog;
    LogRateLimiter preparationLog;

    // Present when the graph runs at a fixed rate.
    std::unique_ptr<AudioGraphResampler> resampler;
};

} // namespace zentrova
