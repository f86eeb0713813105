#pragma once

// The running side's part of AudioGraph's private state (held by AudioGraph::Impl). Not part of the
// library's interface: include it only from the graph's own source files.

#include <zentrova/core/AudioBufferPool.h>
#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormatVector.h>
#include <zentrova/core/AudioBusVector.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/graph/AudioGraphNodeState.h>
#include <zentrova/graph/AudioGraphResampler.h>
#include <zentrova/graph/BlockPlans.h>
#include <zentrova/graph/LogRateLimiter.h>
#include <zentrova/graph/NegotiationStreak.h>
#include <zentrova/graph/VertexSet.h>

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

// Any thread. Asks for the head of a node object (its vtable pointer and first members) ahead of
// a visit. Node objects are allocated one by one wherever the heap has room, so in a large graph
// each sits on lines and a page of its own, and a walk over the nodes would otherwise wait on
// every one of them in turn.
inline void prefetchNodeObject(const void* node) noexcept {
    __builtin_prefetch(node);
    __builtin_prefetch(static_cast<const char*>(node) + 64);
}

// Written by start and stop on the control thread while `running` is clear; read and written by
// the blocks (negotiation included) on the thread that delivers them while it is set. The only
// hand-over is the release store of `running` in start and its acquire load at every block.
struct AudioGraphProcessingState {
    // As many buffers as are ever live at once, replaced at every start. A pooled buffer's samples
    // are handed on to a later output once every node that reads the earlier one has run, so a
    // chain cycles through two buffers instead of holding one per connection. Its samples count
    // against the buffered-audio budget (every frame of every channel, as blocks of the graph's
    // size write them all) from before the pool is built until it goes.
    ResourceLimits::BufferedAudio heldPool;
    std::unique_ptr<AudioBufferPool<float>> bufferPool;
    // Each connected output bus gets a view of its own (its format, its sample rate) over the
    // samples of its pooled buffer; several views may share one pooled buffer's samples. Reserved at
    // start for one view per connection, so preparation never allocates.
    std::vector<AudioBuffer<float>> busViews;
    // What the blocks remember between blocks, negotiations and starts, and what forgets it.
    BlockPlans plans;
    // The pooled buffers taken since the last return, by slot.
    std::vector<AudioBuffer<float>*> takenBuffers;
    // The scheduled vertices in the order they run, and the same as run nodes.
    std::vector<uint32_t> executionOrder;
    std::vector<AudioGraphRunNode*> schedule;
    // By vertex id; entries of vertices without an audio node stay null.
    std::vector<AudioGraphNodeState*> nodeStates;
    // What the node states are views of, laid out at start for every audio node at once, node
    // after node in the order the nodes were added: the states themselves, their format and bus
    // lists, every format (all input buses' first, then all output buses'), every bus (the same
    // way) with the formats its list reports beside it, and every node's connection lists, inputs
    // then outputs. A negotiation then resets every format in one sweep, and the walks over the
    // nodes read memory in order, not one allocation per list per node. Sized once per start:
    // nothing moves while the graph runs.
    std::vector<AudioGraphNodeState> stateStorage;
    std::vector<AudioBusFormatSpan> formatLists;
    std::vector<AudioBusSpan> busLists;
    std::vector<AudioBusFormat> busFormats;
    std::vector<AudioBus> buses;
    std::vector<AudioBusFormat> busListFormats;
    uint32_t firstOutputBus = 0; // where the output buses' entries start in the two arrays above
    std::vector<AudioGraphNodeConnection*> connectionLists;
    std::vector<AudioGraphRunNode> runNodes;
    // The built-in nodes' states (they always have one while running).
    AudioGraphNodeState* inputState = nullptr;
    AudioGraphNodeState* outputState = nullptr;
    // Set by the first negotiation after start: the built-in nodes' connections count from then on
    // in the checks of the caller's bus counts (the lists themselves are made at start).
    bool connectionsListed = false;
    // The order the last negotiation visited the nodes in, reserved at start; its unvisited
    // scheduled vertices, and of those the ones each of its four choice rules would take (a node's
    // fit is worked out again only when a neighbour's visit changes its formats). Sized at start.
    std::vector<uint32_t> negotiationOrder;
    VertexSet pending;
    VertexSet fitsRule[4];
    // The scheduled vertices by id, as start files them into the initial candidate sets.
    std::vector<uint32_t> scheduledAscending;
    // Handed to a processor for a side it has no buses on.
    AudioBusFormatVector noFormats;
    AudioBusVector noBuses;

    // Messages that could repeat on every block.
    LogRateLimiter notRunningLog;
    LogRateLimiter busCountLog;
    LogRateLimiter negotiationLog;
    LogRateLimiter preparationLog;
    // Whether a failed negotiation builds its error's text: only when it is to be logged.
    bool describeNegotiationFailures = true;

    // The blocks the graph could not process for want of agreed formats since the last that could.
    NegotiationStreak streak;
    // The vertex of the node that refused its formats in the last negotiation that failed.
    uint32_t refusingVertex = UINT32_MAX;

    // Present when the graph runs at a fixed rate.
    std::unique_ptr<AudioGraphResampler> resampler;
};

} // namespace zentrova
