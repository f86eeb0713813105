#pragma once

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/Result.h>
#include <zentrova/core/ZVAny.h>
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/core/ZVAnyVector.h>
#include <zentrova/objects/ZentrovaObject.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentrova {

class AudioBus;
class AudioBusFormatList;
class AudioBusList;
class AudioGraphInputNode;
class AudioGraphOutputNode;
struct AudioGraphRunNode;
class AudioNode;
class AudioProcessorNode;
class AudioSinkNode;
class AudioSourceNode;
class Node;

// A set of nodes joined bus by bus (audio) and event to action (data), addressable as an object of
// type "graph". Built from a configuration map (or, through AudioGraphFactory, a JSON document), it
// holds two built-in nodes ("inputNode", vertex 0, and "outputNode", vertex 1), owns the nodes it
// creates itself and borrows the ones added by reference, which must outlive their membership.
//
// Control thread: construction, nodes, connections, actions. The host keeps calls into one graph on
// one thread at a time. Nodes and bus connections change only while the graph is not running, which
// is what lets the audio thread read them without locks. Data connections may change at any time:
// their listeners live in the source nodes' thread-safe emitters and run on the emitting thread.
class AudioGraph : public ZentrovaObject {
public:
    // Limits of the numeric configuration. A graph is configured from remote requests, so numbers
    // outside these bounds are refused rather than wrapped into other counts. Most are not bounds:
    // the bus counts are held to ResourceLimits::Settings::maxBusesPerNode; a "maxNumberOfChannels"
    // above USUAL_MAX_CHANNELS and a "maxNumberOfFrames" above USUAL_MAX_FRAMES are taken up to the
    // largest unsigned 32-bit word, with one warning (the buffers they size are held to the
    // buffered-audio limit when the graph starts); a "sampleRate" above MAX_SAMPLE_RATE, the
    // highest a graph usually runs at, and a "bufferSize" above USUAL_MAX_BUFFER_SIZE are taken up
    // to the largest signed 32-bit word the resampler counts them in, with one warning. A graph at
    // a rate of its own refuses a "bufferSize" above its "maxNumberOfFrames": its blocks are held
    // in buffers of that many frames.
    static constexpr uint32_t USUAL_MAX_CHANNELS = 64;
    static constexpr uint32_t USUAL_MAX_FRAMES = 1048576;
    static constexpr uint32_t MAX_BUSES = 64;
    static constexpr uint32_t MIN_SAMPLE_RATE = 1000;
    static constexpr uint32_t MAX_SAMPLE_RATE = 768000;
    static constexpr uint32_t USUAL_MAX_BUFFER_SIZE = 48000;

    // Throws std::runtime_error when the configuration cannot be applied: a number out of range
    // ("Could not configure audio graph: ..."), or a node, connection or data connection that fails
    // (its message, nested as configureGraph words it). Nothing of the graph survives a throw.
    AudioGraph(const std::string& objectID, const ZVAnyMap& configuration);
    // The same with the empty object ID and no nodes.
    AudioGraph(uint32_t maxNumberOfChannels, uint32_t maxNumberOfFrames, uint32_t sampleRate,
               uint32_t bufferSize);
    // Detaches every data-connection listener, deletes the owned nodes (newest first), then the
    // built-in nodes; each leaves the object store. Nodes added by reference are left alone.
    ~AudioGraph() override;

    // The graph's configuration keys and actions in the schema of the object model, under the
    // object type OBJECT_TYPE and the "subtype" OBJECT_SUBTYPE.
    static constexpr const char* OBJECT_TYPE = "graph";
    static constexpr const char* OBJECT_SUBTYPE = "Zentrova.AudioGraph";
    static ZVAnyMap getObjectTypeInfo();

    // Applies "nodes", then "connections", then "dataConnections". Stops at the first failure;
    // what was added before it stays.
    Result<void> configureGraph(const ZVAnyMap& configuration);

    // Configuration as read at construction.
    uint32_t getMaxNumberOfChannels() const;
    uint32_t getMaxNumberOfFrames() const;
    uint32_t getSampleRate() const; // 0: the graph runs at the caller's rate
    uint32_t getBufferSize() const;
    uint32_t getNumberOfInputs() const;
    uint32_t getNumberOfOutputs() const;

    // ---- Nodes -------------------------------------------------------------------------------
    // A node added with owned = false stays the caller's and keeps its parent.
    Result<void> addNode(Node& node, bool owned);
    // Creates the node through the object factory (this graph as parent) and owns it. The types
    // "Zentrova.GraphInput" and "Zentrova.GraphOutput" answer the built-in nodes' IDs instead.
    // A description without "type" throws the map's missing-key exception.
    // Refused when the graph already holds as many nodes as the SDK's node limit allows.
    Result<std::string> addNode(const ZVAnyMap& description);
    // Removes the node's bus connections and the data connections that name it; deletes it when
    // the graph owns it.
    Result<void> removeNode(Node& node);
    bool hasNode(const Node& node) const;

    AudioGraphInputNode& getInputNode();
    AudioGraphOutputNode& getOutputNode();
    // The audio nodes, built-in nodes first, in order of addition.
    const std::vector<AudioNode*>& getNodes() const;
    // Every node (audio or not) by object ID; null when none.
    Node* getNodeByID(const std::string& id) const;
    AudioNode* getAudioNodeByID(const std::string& id) const;
    // The audio node at a vertex of the directed graph; null when none.
    AudioNode* getNode(uint32_t vertex) const;
    // The vertex of a node of this graph.
    std::optional<uint32_t> getVertex(const Node& node) const;

    // ---- Bus connections (AudioGraphConnections.cpp) ------------------------------------------
    // An absent bus index means the lowest bus that no connection uses yet at that end.
    Result<void> connect(AudioNode& source, std::optional<uint32_t> sourceBusIndex, AudioNode& destination,
                         std::optional<uint32_t> destinationBusIndex);
    // "sourceNode", "destinationNode" (required; a missing one throws the map's exception),
    // "sourceBusIndex", "destinationBusIndex" (optional). A refusal's text is followed by the
    // connection as given: "Could not find source or destination node. (connection x -> g:0)".
    Result<void> connect(const ZVAnyMap& parameters);
    // The "disconnect" action: the same four keys, all required, refusals named as connect's.
    Result<void> disconnect(const ZVAnyMap& parameters);
    bool connect(AudioSourceNode& source, AudioProcessorNode& destination);
    bool connect(AudioSourceNode& source, AudioSinkNode& destination);
    bool connect(AudioProcessorNode& source, AudioProcessorNode& destination);
    bool connect(AudioProcessorNode& source, AudioSinkNode& destination);
    Result<void> disconnect(AudioNode& source, uint32_t sourceBusIndex, AudioNode& destination,
                            uint32_t destinationBusIndex);
    Result<void> connectAudioBuses(uint32_t sourceVertex, uint32_t sourceBusIndex, uint32_t destinationVertex,
                                   uint32_t destinationBusIndex);
    Result<void> disconnectAudioBuses(uint32_t sourceVertex, uint32_t sourceBusIndex,
                                      uint32_t destinationVertex, uint32_t destinationBusIndex);
    bool isInputNodeConnected() const;
    bool isOutputNodeConnected() const;
    // Number of bus connections.
    size_t getNumberOfConnections() const;

    // ---- Data connections (AudioGraphDataConnections.cpp) --------------------------------------
    // "source" as "<nodeID>/events/<event>", "destination" as "<nodeID>/actions/<action>". A text
    // without "/" or without a second path segment throws the URI parser's exception.
    Result<std::string> addConnection(const ZVAnyMap& parameters);
    Result<std::string> addConnection(const std::string& source, const std::string& destination);
    Result<std::string> addConnection(const std::string& sourceNodeID, const std::string& destinationNodeID,
                                      const std::string& eventName, const std::string& actionName);
    Result<void> removeConnection(const std::string& id);
    // {"id", "source", "destination"} per data connection, in order of creation.
    ZVAnyVector getConnectionsConfig() const;

    // ---- Running (AudioGraphRuntime.cpp, AudioGraphProcessing.cpp, AudioGraphNegotiation.cpp) ----
    // While running, nodes and bus connections cannot be added or removed.
    //
    // Control thread. Schedules the nodes, builds their run states and the buffer pool (all the
    // storage blocks will use), then marks the graph running and calls every node's onGraphStart.
    // The first block negotiates formats. Fails when already running, or when the storage cannot
    // be allocated (nothing runs then). A graph at a rate of its own first has its nodes reserve
    // what they need for its blocks (AudioNode::reserveForBlocks), and fails with a refusal.
    Result<void> start();
    // As start, for an owner that knows the blocks it will deliver: a graph without a rate of its
    // own has its nodes reserve for `framesPerBlock` frames at `sampleRate` (0 for either: unknown).
    Result<void> start(uint32_t sampleRate, uint32_t framesPerBlock);
    // Control thread, after the owner stopped delivering blocks. Calls every node's onGraphStop,
    // takes the buffers back and drops the run states. Fails when not running.
    Result<void> stop();
    // Any thread.
    bool isRunning() const;

    // Audio thread (the thread that delivers blocks). One block from the caller's buses to the
    // caller's buses: through the fixed-rate resampler when the graph has a "sampleRate", else
    // directly. When the caller's formats differ from the last block's (always on the first block
    // after start) the nodes' formats are negotiated and pooled buffers handed out again, which may
    // allocate bookkeeping; otherwise a block allocates nothing. False when the graph is not
    // running, the formats could not be agreed or the buffers could not be prepared; in the last
    // two cases every connected caller output is zero-filled. Never throws.
    bool process(AudioBusList& inputs, AudioBusList& outputs) noexcept;
    // The same over one optional buffer per side (null: no bus on that side). One buffer may serve
    // as both input and output.
    bool processBuffer(AudioBuffer<float>* input, AudioBuffer<float>* output) noexcept;
    // Any thread. Blocks the graph could not process (their outputs were silence) since it was made.
    uint64_t getFailedBlockCount() const noexcept;
    // Any thread, one at a time: why the graph could not process a block, in one line naming the
    // node where one refused ("node 'down (Zentrova.Resampler)' refused the formats it was given:
    // ..."); the cause of the first failed block of a streak, once; empty when none is waiting.
    std::string takeBlockFailure();
    // The block proper at the graph's own rate; what the resampler calls for each graph block.
    bool processInternal(AudioBusList& inputs, AudioBusList& outputs) noexcept;

    // Control thread. The vertices that run, in order: nodes with a bus connection that are linked
    // (in either direction) to the input or the output node, each after every node feeding it.
    std::vector<uint32_t> createNodeExecutionOrder();
    // While running: the order of the current run, and the order in which the last negotiation
    // visited the nodes.
    const std::vector<uint32_t>& getExecutionOrder() const;
    const std::vector<uint32_t>& getNegotiationOrder() const;

    // ---- Object ------------------------------------------------------------------------------
    // "addNode", "removeNode", "connect", "disconnect", "addConnection", "removeConnection",
    // "getState"; the rest go to the object base. Missing required parameters throw.
    Result<ZVAny> callAction(const std::string& name, const ZVAnyMap& parameters) override;

    class Impl;

private:
    // The refusal of `more` nodes beyond the node limit, if they would pass it.
    std::optional<Error> nodeLimitRefusal(size_t more) const;
    static ZVAnyMap numbersToConfiguration(uint32_t maxNumberOfChannels, uint32_t maxNumberOfFrames,
                                           uint32_t sampleRate, uint32_t bufferSize);
    Result<ZVAny> getState(const ZVAnyMap& parameters);
    void dropDataConnectionsOf(const Node& node);

    // Hooks of the running side (AudioGraphRuntime.cpp). initialiseRuntime runs in the constructor
    // once the built-in nodes exist (it builds what a fixed "sampleRate" needs); shutdownRuntime
    // runs in the destructor when the graph is destroyed while running.
    void initialiseRuntime();
    void shutdownRuntime();

    // Control thread, in start: everything a run needs; throws when storage cannot be allocated.
    void buildRunState();
    // In buildRunState: which pooled buffer each scheduled node's connected outputs write, and
    // how many buffers that takes.
    void planBufferUse();
    // Audio thread (AudioGraphProcessing.cpp).
    // In a block whose caller's buses differ from the last block's: negotiates and prepares the
    // buffers when the caller's formats changed. False (the caller's outputs silenced) when the
    // block must not run the nodes.
    bool prepareBlock(AudioBusList& inputs, AudioBusList& outputs, const AudioBus* callerInBus,
                      const AudioBus* callerOutBus, bool trace) noexcept;
    // processInternal with the caller's bus counts and bus 0 of each side already read (null where
    // that side has no bus), for a caller that knows its lists' kind and reads them without a call.
    bool processBlock(AudioBusList& inputs, AudioBusList& outputs, uint32_t callerInputs, uint32_t callerOutputs,
                      const AudioBus* callerInBus, const AudioBus* callerOutBus) noexcept;
    bool prepareBuffers(AudioBusList& inputs, AudioBusList& outputs) noexcept;
    // In prepareBuffers, for each scheduled node: its connected outputs' formats against the
    // graph's capacity.
    bool validateChannelCapacity(const AudioGraphRunNode& node) noexcept;
    // Every scheduled node once, in execution order; `trace` is the block's trace logging.
    void executeNodes(bool trace) noexcept;
    void executeNode(AudioGraphRunNode& node) noexcept;
    void returnAllAudioBuffers() noexcept;
    // Control thread, while not running.
    void resetNodeStates();
    // Audio thread (AudioGraphNegotiation.cpp): the caller's current formats in, every scheduled
    // node's bus formats out. Errors carry the failing node's message.
    Result<void> setAudioFormatForAllNodes(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats);
    Result<void> setAudioFormatForNode(AudioGraphRunNode& node);
    // The pending vertex the first rule that takes any would take, lowest id first.
    uint32_t chooseNextNegotiationVertex() const noexcept;
    // Files a pending vertex under the rules its formats fit now.
    void classifyNegotiationVertex(uint32_t vertex) noexcept;
    void withdrawNegotiationVertex(uint32_t vertex) noexcept;
    // Asks for the node objects of a pending vertex's pending neighbours ahead of their visits.
    void prefetchPendingNeighbours(uint32_t vertex) const noexcept;

    std::unique_ptr<Impl> impl_;
};

} // namespace zentrova
