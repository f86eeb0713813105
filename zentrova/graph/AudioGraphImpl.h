#pragma once

// Private state of AudioGraph, shared by its source files (AudioGraph.cpp for structure and
// actions, AudioGraphConnections.cpp, AudioGraphDataConnections.cpp; AudioGraphRuntime.cpp,
// AudioGraphProcessing.cpp and AudioGraphNegotiation.cpp for running). Not part of the library's
// interface: include it only from those files.

#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/AudioGraphInputNode.h>
#include <zentrova/graph/AudioGraphNodeConnection.h>
#include <zentrova/graph/AudioGraphProcessingState.h>
#include <zentrova/graph/AudioGraphOutputNode.h>
#include <zentrova/graph/Connection.h>
#include <zentrova/graph/Graph.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zentrova {

class AudioNode;
class Node;

// The numbers a graph is configured with, checked against AudioGraph's limits before anything is
// built.
struct AudioGraphSettings {
    uint32_t maxNumberOfChannels = 2;
    uint32_t maxNumberOfFrames = 48000;
    uint32_t sampleRate = 0; // 0: no fixed rate, no resampler
    uint32_t bufferSize = 512;
    uint32_t numberOfInputs = 1;
    uint32_t numberOfOutputs = 1;
};

class AudioGraph::Impl {
public:
    // Control thread. Builds the two built-in nodes with the configured bus counts.
    explicit Impl(const AudioGraphSettings& settings);
    // Detaches the data-connection listeners, then deletes the owned nodes newest first. Runs on
    // normal destruction and when a constructor throws.
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Control thread. The record index of the data connection, or -1.
    std::ptrdiff_t findDataConnection(const std::string& id) const;

    // Members are released in reverse order; the graph's destructor deletes the owned nodes itself
    // (newest first) before this happens.
    const AudioGraphSettings settings;

    AudioGraphInputNode inputNode;
    AudioGraphOutputNode outputNode;

    // Structure. Written on the control thread only while not running; read by the audio thread
    // while running.
    Graph graph;                                   // one vertex per node, one edge per joined pair
    std::vector<AudioNode*> audioNodes;            // the audio members of `nodes`, same order
    std::vector<Node*> nodes;                      // every node, owned or the caller's, by addition
    std::vector<std::unique_ptr<Node>> ownedNodes; // created by this graph; die with it
    std::map<const Node*, uint32_t> nodeIndices;   // vertex of each node
    std::vector<AudioNode*> audioNodeAtVertex;     // the audio node of each vertex, null for none
    std::vector<AudioGraphNodeConnection> connections;
    // Which buses the records use, keyed by busKey(vertex, bus): how many records leave each output
    // bus, and the input buses fed. Kept with `connections`, so that choosing a free bus and
    // refusing a fed one do not walk every record.
    static uint64_t busKey(uint32_t vertex, uint32_t bus) { return uint64_t{vertex} << 32 | bus; }
    std::unordered_map<uint64_t, uint32_t> sourceBusUses;
    std::unordered_set<uint64_t> destinationBusUses;
    // "(connection a:0 -> b)": the nodes and buses of connect and disconnect parameters as given.
    static std::string describeConnection(const ZVAnyMap& parameters);
    void indexConnection(const AudioGraphNodeConnection& connection);
    void unindexConnection(const AudioGraphNodeConnection& connection);

    // Control thread only (listeners live in the source nodes' emitters).
    std::vector<Connection> dataConnections;

    // While the constructor makes the configured connections (no node is added, removed or renamed
    // then), the nodes by ID, first added first: each connection finds its two nodes without a
    // walk over every node. Null at any other time.
    struct NodesByID {
        std::unordered_map<std::string, Node*> nodes;
        std::unordered_map<std::string, AudioNode*> audioNodes;
    };
    NodesByID* configuringNodesByID = nullptr;

    // ---- Processing state, owned by the running side (AudioGraphRuntime.cpp) ----
    // Set by start, cleared by stop; the only word the structural operations read to refuse
    // changes while blocks run.
    std::atomic<bool> running{false};
    // Schedule, run states, pool, negotiated formats and the fixed-rate resampler.
    AudioGraphProcessingState processing;

    // What the thread that delivers blocks tells others about blocks it could not process: their
    // count, and the cause of a streak's first one in a one-slot mailbox (FailureSlot) that the
    // audio thread fills only when empty and a reader empties, so neither waits on the other.
    enum FailureSlot : int { Empty = 0, Full = 2 };
    std::atomic<uint64_t> failedBlocks{0};
    std::atomic<int> failureSlot{Empty};
    char failureText[512] = {};
};

} // namespace zentrova
