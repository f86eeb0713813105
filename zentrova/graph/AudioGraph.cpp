#include <zentrova/graph/AudioGraph.h>

#include <zentrova/core/Logger.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/graph/AudioGraphImpl.h>
#include <zentrova/graph/AudioNode.h>
#include <zentrova/graph/GraphDescriptionCheck.h>
#include <zentrova/graph/Node.h>
#include <zentrova/graph/NodeKeys.h>
#include <zentrova/graph/NodeFactoryRegistry.h>
#include <zentrova/objects/ObjectCreationMap.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/SchemaValueCheck.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include <algorithm>
#include <any>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_set>

namespace zentrova {

namespace {

constexpr const char* KEY_MAX_CHANNELS = "maxNumberOfChannels";
constexpr const char* KEY_MAX_FRAMES = "maxNumberOfFrames";
constexpr const char* KEY_SAMPLE_RATE = "sampleRate";
constexpr const char* KEY_BUFFER_SIZE = "bufferSize";
constexpr const char* KEY_INPUTS = "numberOfInputs";
constexpr const char* KEY_OUTPUTS = "numberOfOutputs";
constexpr const char* KEY_NODES = "nodes";
constexpr const char* KEY_CONNECTIONS = "connections";
constexpr const char* KEY_DATA_CONNECTIONS = "dataConnections";

constexpr const char* GRAPH_INPUT_TYPE = "Zentrova.GraphInput";
constexpr const char* GRAPH_OUTPUT_TYPE = "Zentrova.GraphOutput";
constexpr const char* INPUT_NODE_ID = "inputNode";
constexpr const char* OUTPUT_NODE_ID = "outputNode";

[[noreturn]] void failConfiguration(const std::string& reason) {
    const std::string message = "Could not configure audio graph: " + reason;
    Logger::error("[AudioGraph] " + message);
    throw std::runtime_error(message);
}

// Reads one number of the configuration within [minimum, maximum]. The configuration may come from
// a remote request, so a value that is not a number, negative or too large is refused here instead
// of wrapping around into a huge count.
uint32_t readNumber(const std::string& key, const ZVAny& value, uint32_t minimum, uint32_t maximum) {
    const std::optional<double> read = value.asNumber();
    if (!read)
        failConfiguration(key + " must be a number.");
    const double number = *read;
    if (!std::isfinite(number) || number < minimum || number >= static_cast<double>(maximum) + 1.0)
        failConfiguration(key + " must be between " + std::to_string(minimum) + " and " +
                          std::to_string(maximum) + ".");
    return static_cast<uint32_t>(number);
}

// The graph's buses are those of its input and output nodes: a count is held to the same resource
// limit as any node's, for each bus costs storage and work in every block.
uint32_t readBusCount(const std::string& key, const ZVAny& value) {
    const uint32_t count = readNumber(key, value, 0, std::numeric_limits<uint32_t>::max());
    if (const std::optional<std::string> refused = ResourceLimits::busCountRefusal(key, count))
        failConfiguration(*refused + ".");
    return count;
}

// A value outside the usual range of its declared entry is used as given, and said once.
void warnIfUnusual(const std::string& key, const ZVAny& value, const ZVAnyMap& entry) {
    if (const std::optional<std::string> unusual = SchemaValueCheck::outsideUsualRange(key, value, entry))
        Logger::warning("[AudioGraph] " + *unusual + "; it is used as given.");
}

// The same for a count whose usual range ends at `usualMaximum`.
void warnIfUnusual(const std::string& key, const ZVAny& value, uint32_t usualMaximum) {
    warnIfUnusual(key, value,
                  ZVAnyMap{{PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_INT)},
                           {PROPERTY_FIELD_MIN_VALUE, ZVAny(0)},
                           {PROPERTY_FIELD_MAX_VALUE, ZVAny(std::numeric_limits<uint32_t>::max())},
                           {PROPERTY_FIELD_USUAL_MAX_VALUE, ZVAny(static_cast<int>(usualMaximum))}});
}

AudioGraphSettings readSettings(const ZVAnyMap& configuration) {
    AudioGraphSettings settings;
    for (const auto& [key, value] : configuration) {
        if (key == KEY_MAX_CHANNELS) {
            // Wider buses than a graph usually carries are the caller's to choose, and said.
            settings.maxNumberOfChannels = readNumber(key, value, 0, std::numeric_limits<uint32_t>::max());
            warnIfUnusual(key, value, NodeKeys::channels());
        } else if (key == KEY_MAX_FRAMES) {
            // Longer blocks than a graph usually runs are the caller's to choose, and said.
            settings.maxNumberOfFrames = readNumber(key, value, 0, std::numeric_limits<uint32_t>::max());
            warnIfUnusual(key, value, AudioGraph::USUAL_MAX_FRAMES);
        } else if (key == KEY_SAMPLE_RATE) {
            // As far as the resampler's signed word holds a rate; one above any a graph usually
            // runs at is the caller's to choose, and said.
            constexpr uint32_t highest = std::numeric_limits<int32_t>::max();
            settings.sampleRate = readNumber(key, value, 0, highest);
            if (settings.sampleRate != 0 && settings.sampleRate < AudioGraph::MIN_SAMPLE_RATE)
                failConfiguration(key + " must be 0 or between " +
                                  std::to_string(AudioGraph::MIN_SAMPLE_RATE) + " and " +
                                  std::to_string(highest) + ".");
            warnIfUnusual(key, value, NodeKeys::rate());
        } else if (key == KEY_BUFFER_SIZE) {
            // As far as the resampler's signed word holds a block; one longer than a graph usually
            // runs is the caller's to choose, and said.
            settings.bufferSize = readNumber(key, value, 0, std::numeric_limits<int32_t>::max());
            warnIfUnusual(key, value, AudioGraph::USUAL_MAX_BUFFER_SIZE);
        } else if (key == KEY_INPUTS) {
            settings.numberOfInputs = readBusCount(key, value);
        } else if (key == KEY_OUTPUTS) {
            settings.numberOfOutputs = readBusCount(key, value);
        } else if (key != KEY_NODES && key != KEY_CONNECTIONS && key != KEY_DATA_CONNECTIONS) {
            Logger::error("[AudioGraph] Unknown configuration key: " + key);
        }
    }
    // A graph at a rate of its own runs every block at bufferSize frames in buffers of
    // maxNumberOfFrames: a longer block would have every block refused, and only silence made.
    if (settings.sampleRate != 0 && settings.bufferSize > settings.maxNumberOfFrames)
        failConfiguration(std::string(KEY_BUFFER_SIZE) + " (" + std::to_string(settings.bufferSize) +
                          ") must not exceed " + KEY_MAX_FRAMES + " (" + std::to_string(settings.maxNumberOfFrames) +
                          ") when " + KEY_SAMPLE_RATE + " is set.");
    return settings;
}

// The schema entry of a configuration key in the graph's own type information.
ZVAnyMap getConfigurationEntry(const ZVAnyMap& typeInfo, const std::string& key) {
    // Read in place: a copy of the section would copy every entry to read one.
    const ZVAny* found = typeInfo.find(OBJECT_TYPE_FIELD_CONFIGURATION);
    const ZVAnyMap* section = found != nullptr ? found->asMap() : nullptr;
    if (section == nullptr)
        throw std::runtime_error(
            "[ZentrovaObjectRegistry] Object type info has no configuration map; cannot look up '" + key +
            "'.");
    const ZVAny* entry = section->find(key);
    if (entry == nullptr)
        throw std::runtime_error("[ZentrovaObjectRegistry] Configuration key '" + key +
                                 "' not found in object type info.");
    return ZVAny::convert<ZVAnyMap>(*entry);
}

// The maps of a list entry of the configuration, read in place; a value that is not a list, or an
// element that is not a map, throws the cast failure before any element is used.
std::vector<const ZVAnyMap*> readMapList(const ZVAnyMap& configuration, const std::string& key) {
    const ZVAnyVector* list = configuration[key].asVector();
    if (list == nullptr)
        throw std::bad_any_cast();
    std::vector<const ZVAnyMap*> maps;
    maps.reserve(list->size());
    for (const ZVAny& entry : *list) {
        const ZVAnyMap* map = entry.asMap();
        if (map == nullptr)
            throw std::bad_any_cast();
        maps.push_back(map);
    }
    return maps;
}

// The ID a node description gives its node, when it gives one (the built-in input and output
// nodes keep theirs, whatever the description says).
std::optional<std::string> describedNodeID(const ZVAnyMap& description) {
    const ZVAny* type = description.find("type");
    if (type != nullptr && type->type() == ZVAnyType::String) {
        const std::string name = ZVAny::convert<std::string>(*type);
        if (name == GRAPH_INPUT_TYPE || name == GRAPH_OUTPUT_TYPE)
            return std::nullopt;
    }
    for (const char* key : {"objectID", "id"}) {
        const ZVAny* id = description.find(key);
        if (id != nullptr && id->type() == ZVAnyType::String && !ZVAny::convert<std::string>(*id).empty())
            return ZVAny::convert<std::string>(*id);
        if (id != nullptr)
            return std::nullopt;
    }
    return std::nullopt;
}

std::string duplicateNodeID(const std::string& id) {
    return "Duplicate node ID '" + id + "': each node of a graph needs an ID of its own.";
}

std::string beforeFirstDot(const std::string& text) {
    return text.substr(0, text.find('.'));
}

std::string afterFirstDot(const std::string& text) {
    const size_t dot = text.find('.');
    return dot == std::string::npos ? text : text.substr(dot + 1);
}

} // namespace

// ---- Impl ------------------------------------------------------------------------------------------

AudioGraph::Impl::Impl(const AudioGraphSettings& graphSettings)
    : settings(graphSettings), inputNode(graphSettings.numberOfInputs),
      outputNode(graphSettings.numberOfOutputs) {}

AudioGraph::Impl::~Impl() {
    // Listeners first: every source node is still alive here, including the ones added by reference
    // that outlive the graph and would otherwise call into deleted destinations.
    for (const Connection& connection : dataConnections)
        connection.getSourceNode()->removeEventListener(connection.getListenerID());
    dataConnections.clear();
    // Newest first, so a node created later (which may refer to an earlier one) goes first.
    while (!ownedNodes.empty())
        ownedNodes.pop_back();
}

std::ptrdiff_t AudioGraph::Impl::findDataConnection(const std::string& id) const {
    for (size_t i = 0; i < dataConnections.size(); ++i)
        if (dataConnections[i].getID() == id)
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

// ---- Construction ----------------------------------------------------------------------------------

AudioGraph::AudioGraph(const std::string& objectID, const ZVAnyMap& configuration)
    : ZentrovaObject(OBJECT_TYPE), impl_(std::make_unique<Impl>(readSettings(configuration))) {
    // Read strictly, the whole description is checked before any of it is built.
    if (ObjectCreationMap::isStrictReading()) {
        if (const std::optional<Error> fault = GraphDescriptionCheck::check(configuration))
            failConfiguration(fault->message);
    }
    setObjectID(objectID);

    ZentrovaObjectStore& store = ZentrovaObjectStore::getInstance();
    impl_->inputNode.setObjectID(INPUT_NODE_ID);
    impl_->inputNode.setParentObject(this);
    store.addObject(&impl_->inputNode);
    impl_->outputNode.setObjectID(OUTPUT_NODE_ID);
    impl_->outputNode.setParentObject(this);
    store.addObject(&impl_->outputNode);
    addNode(impl_->inputNode, false);
    addNode(impl_->outputNode, false);

    // Runtime hook: a fixed "sampleRate" gets its resampler when the running side builds it.
    initialiseRuntime();

    // The graph's own entries, read where the checks keep them rather than built again.
    const std::shared_ptr<const ZVAnyMap> typeInfo = GraphDescriptionCheck::graphTypeInfo();
    for (const char* key : {KEY_NODES, KEY_CONNECTIONS, KEY_DATA_CONNECTIONS})
        registerConfiguration(key, getConfigurationEntry(*typeInfo, key), ZVAny(ZVAnyVector()));

    const Result<void> configured = configureGraph(configuration);
    if (configured.isError()) {
        Logger::error("[AudioGraph] Could not configure audio graph: " + configured.error().message);
        throw std::runtime_error(configured.error().message);
    }
}

AudioGraph::AudioGraph(uint32_t maxNumberOfChannels, uint32_t maxNumberOfFrames, uint32_t sampleRate,
                       uint32_t bufferSize)
    : AudioGraph("", numbersToConfiguration(maxNumberOfChannels, maxNumberOfFrames, sampleRate, bufferSize)) {
}

AudioGraph::~AudioGraph() {
    Logger::debug("[AudioGraph] destructor");
    if (impl_->running.load())
        shutdownRuntime();
    // The rest (listeners, owned nodes, built-in nodes) is released by ~Impl, which also runs when
    // a constructor throws.
}

ZVAnyMap AudioGraph::numbersToConfiguration(uint32_t maxNumberOfChannels, uint32_t maxNumberOfFrames,
                                            uint32_t sampleRate, uint32_t bufferSize) {
    return ZVAnyMap{
        {KEY_MAX_CHANNELS, ZVAny(maxNumberOfChannels)},
        {KEY_MAX_FRAMES, ZVAny(maxNumberOfFrames)},
        {KEY_SAMPLE_RATE, ZVAny(sampleRate)},
        {KEY_BUFFER_SIZE, ZVAny(bufferSize)},
    };
}

uint32_t AudioGraph::getMaxNumberOfChannels() const {
    return impl_->settings.maxNumberOfChannels;
}
uint32_t AudioGraph::getMaxNumberOfFrames() const {
    return impl_->settings.maxNumberOfFrames;
}
uint32_t AudioGraph::getSampleRate() const {
    return impl_->settings.sampleRate;
}
uint32_t AudioGraph::getBufferSize() const {
    return impl_->settings.bufferSize;
}
uint32_t AudioGraph::getNumberOfInputs() const {
    return impl_->settings.numberOfInputs;
}
uint32_t AudioGraph::getNumberOfOutputs() const {
    return impl_->settings.numberOfOutputs;
}

Result<void> AudioGraph::configureGraph(const ZVAnyMap& configuration) {
    // Every node by ID, kept up to date as nodes are added: each new node's ID is checked against
    // it, and the connections below find their two nodes in it.
    Impl::NodesByID byID;
    for (Node* node : impl_->nodes)
        byID.nodes.emplace(node->getObjectID(), node);
    for (AudioNode* node : impl_->audioNodes)
        byID.audioNodes.emplace(node->getObjectID(), node);
    struct UseTable {
        Impl& impl;
        UseTable(Impl& i, Impl::NodesByID& table) : impl(i) { impl.configuringNodesByID = &table; }
        ~UseTable() { impl.configuringNodesByID = nullptr; }
    } useTable(*impl_, byID);

    if (configuration.hasKey(KEY_NODES)) {
        try {
            const ZVAnyVector* entries = configuration[KEY_NODES].asVector();
            if (entries == nullptr)
                throw std::bad_any_cast();
            // Refused before any node is made, rather than at the one past the limit.
            if (const std::optional<Error> full = nodeLimitRefusal(entries->size()))
                return Error{"Could not add node to the audio graph: " + full->message};
            // A second node of the same ID would be shadowed by the first wherever it is named
            // (connections, requests): refused before any node is made.
            std::unordered_set<std::string> described;
            for (const ZVAny& entry : *entries) {
                const ZVAnyMap* description = entry.asMap();
                if (description == nullptr)
                    throw std::bad_any_cast();
                const std::optional<std::string> id = describedNodeID(*description);
                if (id && (byID.nodes.count(*id) != 0 || !described.insert(*id).second))
                    return Error{"Could not add node to the audio graph: " + duplicateNodeID(*id)};
            }
            for (const ZVAny& entry : *entries) {
                const ZVAnyMap* description = entry.asMap();
                if (description == nullptr)
                    throw std::bad_any_cast();
                const Result<std::string> added = addNode(*description);
                if (added.isError())
                    return Error{"Could not add node to the audio graph: " + added.error().message};
            }
        } catch (const std::bad_any_cast&) {
            return Error{"Could not cast nodes field to array."};
        }
    }

    if (configuration.hasKey(KEY_CONNECTIONS)) {
        std::vector<const ZVAnyMap*> entries;
        try {
            entries = readMapList(configuration, KEY_CONNECTIONS);
        } catch (const std::bad_any_cast&) {
            return Error{"Could not cast connections field to array."};
        }
        for (const ZVAnyMap* listed : entries) {
            const ZVAnyMap& entry = *listed;
            if (!entry.hasKey("sourceNode"))
                return Error{"Connection does not contain a sourceNode field."};
            if (!entry.hasKey("destinationNode"))
                return Error{"Connection does not contain a destinationNode field."};
            const std::string source = entry.get<std::string>("sourceNode");
            const std::string destination = entry.get<std::string>("destinationNode");
            if (source.find('.') == std::string::npos) {
                const Result<void> connected = connect(entry);
                if (connected.isError())
                    return Error{"Could not create connection: " + connected.error().message};
            } else {
                const Result<std::string> added =
                    addConnection(beforeFirstDot(source), beforeFirstDot(destination), afterFirstDot(source),
                                  afterFirstDot(destination));
                if (added.isError())
                    return Error{"Could not create data connection: " + added.error().message};
            }
        }
    }

    std::vector<const ZVAnyMap*> dataEntries;
    if (configuration.hasKey(KEY_DATA_CONNECTIONS)) {
        try {
            dataEntries = readMapList(configuration, KEY_DATA_CONNECTIONS);
        } catch (const std::bad_any_cast&) {
            return Error{"Could not cast dataConnections field to array."};
        }
    }
    Logger::debug("[AudioGraphFactory] Creating " + std::to_string(dataEntries.size()) + " data connections");
    for (const ZVAnyMap* listed : dataEntries) {
        const ZVAnyMap& entry = *listed;
        if (entry.hasKey("source") && entry.hasKey("destination") && Logger::isEnabled(LogLevel::Debug))
            Logger::debug("[AudioGraphFactory] Processing data connection: " +
                          entry.get<std::string>("source") + " -> " + entry.get<std::string>("destination"));
        const Result<std::string> added = addConnection(entry);
        if (added.isError())
            return Error{"Could not create data connection: " + added.error().message};
    }
    return {};
}

// ---- Nodes -------------------------------------------------------------------------------------------

std::optional<Error> AudioGraph::nodeLimitRefusal(size_t more) const {
    const uint32_t limit = ResourceLimits::get().maxNodesPerGraph;
    if (limit == 0 || impl_->nodes.size() + more <= limit)
        return std::nullopt;
    return Error{ResourceLimits::refusal("A graph of " + std::to_string(impl_->nodes.size() + more) + " nodes",
                                         std::to_string(limit) + " nodes per graph", "maxNodesPerGraph")};
}

Result<void> AudioGraph::addNode(Node& node, bool owned) {
    if (impl_->running.load())
        return Error{"Could not add node because the audio graph is running."};
    if (hasNode(node))
        return Error{"Could not add node because the node is already added to the audio graph."};

    const uint32_t vertex = impl_->graph.addNode();
    impl_->nodes.push_back(&node);
    if (Impl::NodesByID* byID = impl_->configuringNodesByID) {
        byID->nodes.emplace(node.getObjectID(), &node);
        if (auto* audioNode = dynamic_cast<AudioNode*>(&node))
            byID->audioNodes.emplace(audioNode->getObjectID(), audioNode);
    }
    if (owned)
        impl_->ownedNodes.emplace_back(&node);
    impl_->nodeIndices[&node] = vertex;
    if (auto* audioNode = dynamic_cast<AudioNode*>(&node)) {
        impl_->audioNodes.push_back(audioNode);
        if (impl_->audioNodeAtVertex.size() <= vertex)
            impl_->audioNodeAtVertex.resize(vertex + 1, nullptr);
        impl_->audioNodeAtVertex[vertex] = audioNode;
    }
    return {};
}

Result<std::string> AudioGraph::addNode(const ZVAnyMap& description) {
    const std::string type = description.get<std::string>("type");
    if (type == GRAPH_INPUT_TYPE)
        return impl_->inputNode.getObjectID();
    if (type == GRAPH_OUTPUT_TYPE)
        return impl_->outputNode.getObjectID();

    // Refuse before creating: a node made now could not be added, and would sit in the object store
    // naming this graph as its parent.
    if (impl_->running.load())
        return Error{
            "Could not add node to audio graph: Could not add node because the audio graph is running."};
    if (const std::optional<Error> full = nodeLimitRefusal(1))
        return Error{"Could not add node to audio graph: " + full->message};
    if (const std::optional<std::string> id = describedNodeID(description); id && getNodeByID(*id) != nullptr)
        return Error{"Could not add node to audio graph: " + duplicateNodeID(*id)};

    const Result<ZentrovaObject*> created = NodeFactoryRegistry::createNode(description, this);
    if (created.isError())
        return Error{"Could not create node: " + created.error().message};
    std::unique_ptr<ZentrovaObject> object(created.value());
    auto* node = dynamic_cast<Node*>(object.get());
    if (node == nullptr)
        return Error{"Could not create audio node from parameters."};

    const Result<void> added = addNode(*node, true);
    if (added.isError())
        return Error{"Could not add node to audio graph: " + added.error().message};
    object.release(); // ownedNodes holds it now
    return node->getObjectID();
}

Result<void> AudioGraph::removeNode(Node& node) {
    if (impl_->running.load())
        return Error{"Could not remove node because the audio graph is running."};
    if (&node == &impl_->inputNode)
        return Error{"Could not remove input node from audio graph."};
    if (&node == &impl_->outputNode)
        return Error{"Could not remove output node from audio graph."};
    if (!hasNode(node))
        return Error{"Could not remove node because the node is not added to the audio graph."};

    const uint32_t vertex = impl_->nodeIndices.at(&node);
    auto& connections = impl_->connections;
    for (const AudioGraphNodeConnection& c : connections)
        if (c.sourceVertex == vertex || c.destinationVertex == vertex)
            impl_->graph.removeEdge(c.sourceVertex, c.destinationVertex);
    if (!impl_->graph.removeNode(vertex))
        return Error{"Could not remove node because of an internal error."};
    for (const AudioGraphNodeConnection& c : connections)
        if (c.sourceVertex == vertex || c.destinationVertex == vertex)
            impl_->unindexConnection(c);
    connections.erase(std::remove_if(connections.begin(), connections.end(),
                                     [vertex](const AudioGraphNodeConnection& c) {
                                         return c.sourceVertex == vertex || c.destinationVertex == vertex;
                                     }),
                      connections.end());

    // A record naming this node would leave a listener that calls a node no longer in the graph
    // (or already deleted), so it goes with the node.
    dropDataConnectionsOf(node);

    auto& audioNodes = impl_->audioNodes;
    audioNodes.erase(std::remove(audioNodes.begin(), audioNodes.end(), &node), audioNodes.end());
    auto& nodes = impl_->nodes;
    nodes.erase(std::remove(nodes.begin(), nodes.end(), &node), nodes.end());
    impl_->nodeIndices.erase(&node);
    if (vertex < impl_->audioNodeAtVertex.size())
        impl_->audioNodeAtVertex[vertex] = nullptr;

    auto& owned = impl_->ownedNodes;
    auto it = std::find_if(owned.begin(), owned.end(), [&node](const auto& p) { return p.get() == &node; });
    if (it != owned.end()) {
        Logger::debug("[AudioGraph] Removing owned node");
        std::unique_ptr<Node> doomed = std::move(*it);
        owned.erase(it);
    }
    return {};
}

bool AudioGraph::hasNode(const Node& node) const {
    return impl_->nodeIndices.count(&node) != 0;
}

AudioGraphInputNode& AudioGraph::getInputNode() {
    return impl_->inputNode;
}
AudioGraphOutputNode& AudioGraph::getOutputNode() {
    return impl_->outputNode;
}
const std::vector<AudioNode*>& AudioGraph::getNodes() const {
    return impl_->audioNodes;
}

Node* AudioGraph::getNodeByID(const std::string& id) const {
    if (const Impl::NodesByID* byID = impl_->configuringNodesByID) {
        const auto it = byID->nodes.find(id);
        return it != byID->nodes.end() ? it->second : nullptr;
    }
    for (Node* node : impl_->nodes)
        if (node->getObjectID() == id)
            return node;
    return nullptr;
}

AudioNode* AudioGraph::getAudioNodeByID(const std::string& id) const {
    if (const Impl::NodesByID* byID = impl_->configuringNodesByID) {
        const auto it = byID->audioNodes.find(id);
        return it != byID->audioNodes.end() ? it->second : nullptr;
    }
    for (AudioNode* node : impl_->audioNodes)
        if (node->getObjectID() == id)
            return node;
    return nullptr;
}

AudioNode* AudioGraph::getNode(uint32_t vertex) const {
    // Vertices are never reused, so a vertex names at most one node.
    return vertex < impl_->audioNodeAtVertex.size() ? impl_->audioNodeAtVertex[vertex] : nullptr;
}

std::optional<uint32_t> AudioGraph::getVertex(const Node& node) const {
    auto it = impl_->nodeIndices.find(&node);
    if (it == impl_->nodeIndices.end())
        return std::nullopt;
    return it->second;
}

// ---- Actions -----------------------------------------------------------------------------------------

Result<ZVAny> AudioGraph::callAction(const std::string& name, const ZVAnyMap& parameters) {
    if (name == "addNode")
        return addNode(parameters).toAny();
    if (name == "removeNode") {
        const std::string id = parameters.get<std::string>("id");
        Node* node = getNodeByID(id);
        if (node == nullptr)
            return Error{"Could not find audio node with ID: " + id};
        return removeNode(*node).toAny();
    }
    if (name == "connect")
        return connect(parameters).toAny();
    if (name == "disconnect")
        return disconnect(parameters).toAny();
    if (name == "addConnection")
        return addConnection(parameters).toAny();
    if (name == "removeConnection")
        return removeConnection(parameters.get<std::string>("id")).toAny();
    if (name == "getState")
        return getState(parameters);
    return ZentrovaObject::callAction(name, parameters);
}

Result<ZVAny> AudioGraph::getState(const ZVAnyMap& parameters) {
    ZVAnyVector nodeStates;
    for (Node* node : impl_->nodes) {
        const Result<ZVAny> state = node->callAction("getState", {});
        if (state.isError()) {
            Logger::error("[AudioGraph] Could not get state for node: " + node->getObjectID());
            return state;
        }
        nodeStates.push_back(state.value());
    }
    setConfigurationValue(KEY_NODES, ZVAny(nodeStates));

    ZVAnyVector connectionList;
    for (const AudioGraphNodeConnection& c : impl_->connections) {
        const AudioNode* source = getNode(c.sourceVertex);
        const AudioNode* destination = getNode(c.destinationVertex);
        connectionList.push_back(ZVAny(ZVAnyMap{
            {"sourceNode", ZVAny(source ? source->getObjectID() : std::string())},
            {"sourceBusIndex", ZVAny(c.sourceBusIndex)},
            {"destinationNode", ZVAny(destination ? destination->getObjectID() : std::string())},
            {"destinationBusIndex", ZVAny(c.destinationBusIndex)},
        }));
    }
    setConfigurationValue(KEY_CONNECTIONS, ZVAny(connectionList));
    setConfigurationValue(KEY_DATA_CONNECTIONS, ZVAny(getConnectionsConfig()));
    return ZentrovaObject::callAction("getState", parameters);
}

} // namespace zentrova
