// Bus connections of AudioGraph: making and removing them, the choice of the first free bus, and
// the edges they put into the directed graph. Control thread only; refused while the graph runs.

#include <zentrova/graph/AudioGraph.h>

#include <zentrova/graph/AudioGraphImpl.h>
#include <zentrova/graph/AudioNode.h>
#include <zentrova/graph/AudioProcessorNode.h>
#include <zentrova/graph/AudioSinkNode.h>
#include <zentrova/graph/AudioSourceNode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace zentrova {

namespace {

// Whether another record still joins the two vertices, so their shared edge must stay.
bool pairJoined(const std::vector<AudioGraphNodeConnection>& connections, uint32_t from, uint32_t to) {
    // A linear scan over the records. disconnectAudioBuses calls it after erasing its own record,
    // so a match here means a different bus pair between the same two nodes.
    return std::any_of(connections.begin(), connections.end(), [&](const AudioGraphNodeConnection& c) {
        return c.sourceVertex == from && c.destinationVertex == to;
    });
}

// A bus index as a connection's errors show it: whole numbers as such, anything else as given.
std::string describeBusIndex(double number) {
    // The range tests come first because casting a negative, NaN or too large double to uint64_t
    // is undefined; NaN fails the first comparison. So 3.0 prints as "3", while 2.5 casts to 2,
    // differs from itself and falls through to the %g text.
    if (number >= 0.0 && number <= 4294967295.0 && number == static_cast<double>(uint64_t(number)))
        return std::to_string(uint64_t(number));
    char text[32];
    // %g keeps six significant digits, so a large whole number such as 1234567 would come out as
    // 1.23457e+06; that is why whole indexes take the branch above.
    std::snprintf(text, sizeof text, "%g", number);
    return text;
}

} // namespace

// Keeps the two lookup tables in step with the connection list. Source buses are counted because
// one output may feed several inputs; a destination bus needs only a set entry, since
// connectAudioBuses refuses a second feeder. Call it once for each record added.
void AudioGraph::Impl::indexConnection(const AudioGraphNodeConnection& connection) {
    ++sourceBusUses[busKey(connection.sourceVertex, connection.sourceBusIndex)];
    destinationBusUses.insert(busKey(connection.destinationVertex, connection.destinationBusIndex));
}

// The reverse of indexConnection, to be called once for each record removed.
void AudioGraph::Impl::unindexConnection(const AudioGraphNodeConnection& connection) {
    auto it = sourceBusUses.find(busKey(connection.sourceVertex, connection.sourceBusIndex));
    // The entry must go when its count reaches zero, because connect tests whether the key is
    // present and not the number stored. A bus with two uses drops to 1 and stays taken; the next
    // removal brings it to 0 and frees it for the automatic choice.
    if (it != sourceBusUses.end() && --it->second == 0)
        sourceBusUses.erase(it);
    destinationBusUses.erase(busKey(connection.destinationVertex, connection.destinationBusIndex));
}

// A connection as a request wrote it, so that one among thousands can be found: its two nodes and
// the buses given ("(connection gx:0 -> out:0)"; a bus left to the automatic choice has no index).
std::string AudioGraph::Impl::describeConnection(const ZVAnyMap& parameters) {
    // Builds the text of one end. Inside this lambda busKey is the parameter name to look up and
    // hides the static function of the same name.
    const auto end = [&parameters](const char* nodeKey, const char* busKey) {
        const ZVAny* node = parameters.find(nodeKey);
        // A missing node, or one that is not a string, shows as "?", so a malformed request can
        // still be described in its own error.
        std::string id = node != nullptr && node->type() == ZVAnyType::String ? ZVAny::convert<std::string>(*node) : "?";
        const ZVAny* bus = parameters.find(busKey);
        if (bus == nullptr)
            return id;
        const std::optional<double> number = bus->asNumber();
        return id + ":" + (number ? describeBusIndex(*number) : std::string("?"));
    };
    return "(connection " + end("sourceNode", "sourceBusIndex") + " -> " + end("destinationNode", "destinationBusIndex") +
           ")";
}

// Turns a request into typed arguments: bus indexes are validated, node IDs are resolved, and the
// overload taking optional buses does the work. Errors returned from here on end with the
// description of the request.
Result<void> AudioGraph::connect(const ZVAnyMap& parameters) {
    const std::string sourceID = parameters.get<std::string>("sourceNode");
    const std::string destinationID = parameters.get<std::string>("destinationNode");
    // The refusal's own text whole, the connection after it.
    const std::string named = Impl::describeConnection(parameters);
    const auto refused = [&named](const std::string& message) { return Error{message + " " + named}; };

    std::optional<uint32_t> sourceBus;
    std::optional<uint32_t> destinationBus;
    // The pairs hold pointers to the two optionals, so one loop body fills both. A key that is
    // absent leaves its optional empty, which asks for the automatic choice of a bus.
    for (const auto& [key, bus] : {std::pair{"sourceBusIndex", &sourceBus}, std::pair{"destinationBusIndex", &destinationBus}}) {
        const ZVAny* value = parameters.find(key);
        if (value == nullptr)
            continue;
        const std::optional<double> number = value->asNumber();
        // Written as !(x >= 0.0) so that NaN is refused along with negatives. The upper bound is
        // tested before the cast and keeps the later narrowing to uint32_t exact: 4294967296 is
        // refused here instead of wrapping to bus 0, and 1.5 is refused because it casts to 1.
        if (!number || !(*number >= 0.0) || *number > 4294967295.0 || *number != static_cast<double>(uint64_t(*number)))
            return refused("Value for '" + std::string(key) + "' must be a whole number, at least 0.");
        *bus = static_cast<uint32_t>(*number);
    }

    AudioNode* source = getAudioNodeByID(sourceID);
    AudioNode* destination = getAudioNodeByID(destinationID);
    if (source == nullptr || destination == nullptr)
        return refused("Could not find source or destination node.");
    const Result<void> connected = connect(*source, sourceBus, *destination, destinationBus);
    if (connected.isError())
        return refused(connected.error().message);
    return connected;
}

// Unlike connect, this has no automatic choice of bus: a connection is identified by both nodes
// and both bus indexes, and all four are read from the request.
Result<void> AudioGraph::disconnect(const ZVAnyMap& parameters) {
    AudioNode* source = getAudioNodeByID(parameters.get<std::string>("sourceNode"));
    AudioNode* destination = getAudioNodeByID(parameters.get<std::string>("destinationNode"));
    const auto sourceBus = parameters.get<unsigned int>("sourceBusIndex");
    const auto destinationBus = parameters.get<unsigned int>("destinationBusIndex");
    const std::string named = Impl::describeConnection(parameters);
    if (source == nullptr || destination == nullptr)
        return Error{"Could not find source or destination node. " + named};
    const Result<void> disconnected = disconnect(*source, sourceBus, *destination, destinationBus);
    if (disconnected.isError())
        return Error{disconnected.error().message + " " + named};
    return disconnected;
}

// Fills in whichever bus index was left empty with the lowest free one, then hands over to
// connectAudioBuses. Indexes given by the caller are not checked here; their range, the running
// state and cycles are checked there.
Result<void> AudioGraph::connect(AudioNode& source, std::optional<uint32_t> sourceBusIndex,
                                 AudioNode& destination, std::optional<uint32_t> destinationBusIndex) {
    // Membership is settled before the nodeIndices.at lookups below, which expect the node to be
    // registered.
    if (!hasNode(source))
        return Error{"Could not connect node because the source node is not added to the graph."};
    if (!hasNode(destination))
        return Error{"Could not connect node because the destination node is not added to the graph."};
    const Impl& g = *impl_;
    const auto sourceBusUsed = [&g](uint32_t vertex, uint32_t bus) {
        return g.sourceBusUses.count(Impl::busKey(vertex, bus)) != 0;
    };
    const auto destinationBusUsed = [&g](uint32_t vertex, uint32_t bus) {
        return g.destinationBusUses.count(Impl::busKey(vertex, bus)) != 0;
    };

    const uint32_t sourceVertex = impl_->nodeIndices.at(&source);
    if (!sourceBusIndex) {
        if (source.getNumberOfOutputs() == 0)
            return Error{"Could not connect node because the source node has no output buses."};
        // Stops at the first bus that no record uses: with three outputs and buses 0 and 2 taken,
        // it picks 1. Only the automatic choice skips used outputs; a caller who names a used
        // source bus explicitly can still fan it out to another input.
        for (uint32_t bus = 0; bus < source.getNumberOfOutputs() && !sourceBusIndex; ++bus)
            if (!sourceBusUsed(sourceVertex, bus))
                sourceBusIndex = bus;
        if (!sourceBusIndex)
            return Error{"Could not connect node because the source node has no available output buses."};
    }

    const uint32_t destinationVertex = impl_->nodeIndices.at(&destination);
    if (!destinationBusIndex) {
        if (destination.getNumberOfInputs() == 0)
            return Error{"Could not connect node because the destination node has no input buses."};
        // The same search over inputs. Here a used bus could not be chosen anyway, since an input
        // accepts a single feeder.
        for (uint32_t bus = 0; bus < destination.getNumberOfInputs() && !destinationBusIndex; ++bus)
            if (!destinationBusUsed(destinationVertex, bus))
                destinationBusIndex = bus;
        if (!destinationBusIndex)
            return Error{"Could not connect node because the destination node has no available input buses."};
    }

    // Both optionals hold a value by now: each was given, or filled by its loop, or the function
    // has already returned.
    return connectAudioBuses(sourceVertex, *sourceBusIndex, destinationVertex, *destinationBusIndex);
}

// The typed overloads leave both buses to the automatic choice and reduce the result to a bool, so
// the reason for a refusal is lost; call the general overload when the message matters.
bool AudioGraph::connect(AudioSourceNode& source, AudioProcessorNode& destination) {
    return connect(source, std::nullopt, destination, std::nullopt).isSuccess();
}

bool AudioGraph::connect(AudioSourceNode& source, AudioSinkNode& destination) {
    return connect(source, std::nullopt, destination, std::nullopt).isSuccess();
}

bool AudioGraph::connect(AudioProcessorNode& source, AudioProcessorNode& destination) {
    return connect(source, std::nullopt, destination, std::nullopt).isSuccess();
}

bool AudioGraph::connect(AudioProcessorNode& source, AudioSinkNode& destination) {
    return connect(source, std::nullopt, destination, std::nullopt).isSuccess();
}

Result<void> AudioGraph::disconnect(AudioNode& source, uint32_t sourceBusIndex, AudioNode& destination,
                                    uint32_t destinationBusIndex) {
    if (!hasNode(source))
        return Error{"Could not disconnect node because the source node is not added to the graph."};
    if (!hasNode(destination))
        return Error{"Could not disconnect node because the destination node is not added to the graph."};
    return disconnectAudioBuses(impl_->nodeIndices.at(&source), sourceBusIndex,
                                impl_->nodeIndices.at(&destination), destinationBusIndex);
}

// Validates, adds the edge, then stores the record. Refusals for a cycle or an occupied input come
// after the edge is added, so they must take back an edge that this call introduced.
Result<void> AudioGraph::connectAudioBuses(uint32_t sourceVertex, uint32_t sourceBusIndex,
                                           uint32_t destinationVertex, uint32_t destinationBusIndex) {
    if (impl_->running.load())
        return Error{"Could not connect node because the audio graph is started."};
    const AudioNode* source = getNode(sourceVertex);
    if (source == nullptr)
        return Error{"Could not connect node because the source node does not exist."};
    const AudioNode* destination = getNode(destinationVertex);
    if (destination == nullptr)
        return Error{"Could not connect node because the destination node does not exist."};
    // Valid indexes run from 0 to the count minus one, so a node without outputs refuses every
    // index.
    if (sourceBusIndex >= source->getNumberOfOutputs())
        return Error{"Could not connect node because the source bus index is out of range."};
    if (destinationBusIndex >= destination->getNumberOfInputs())
        return Error{"Could not connect node because the destination bus index is out of range."};

    // The edge may already join the pair for another record; then a refusal must leave it there.
    Graph& graph = impl_->graph;
    // Must be read before addEdge; afterwards the edge would be present in either case and a
    // refusal could not tell whether to remove it.
    const bool edgeExisted = graph.hasDirectedEdge(sourceVertex, destinationVertex);
    // Every edge arrives through here and the graph is acyclic before it, so the new edge closes a
    // cycle exactly when its destination already reaches its source: a walk over what the
    // destination reaches, not over the whole graph.
    const bool closesCycle = graph.hasDirectedPath(destinationVertex, sourceVertex);
    if (!graph.addEdge(sourceVertex, destinationVertex))
        return Error{"Could not connect node due to an internal error."};
    if (closesCycle) {
        if (!edgeExisted)
            graph.removeEdge(sourceVertex, destinationVertex);
        return Error{"Could not connect node because the connection would make the audio graph cyclic."};
    }
    // This also refuses an exact duplicate, since it names the same input. If A:0 -> B:0 exists
    // and A:1 -> B:0 is requested, the refusal leaves the edge from A to B alone, because the
    // first record still needs it.
    if (impl_->destinationBusUses.count(Impl::busKey(destinationVertex, destinationBusIndex)) != 0) {
        if (!edgeExisted)
            graph.removeEdge(sourceVertex, destinationVertex);
        return Error{"Could not connect node because the destination bus is already connected."};
    }

    AudioGraphNodeConnection record;
    record.sourceVertex = sourceVertex;
    record.destinationVertex = destinationVertex;
    record.sourceBusIndex = sourceBusIndex;
    record.destinationBusIndex = destinationBusIndex;
    // The list and the lookup tables change together, and only after the last check, so a refused
    // request leaves no trace in either.
    impl_->connections.push_back(record);
    impl_->indexConnection(record);
    return {};
}

Result<void> AudioGraph::disconnectAudioBuses(uint32_t sourceVertex, uint32_t sourceBusIndex,
                                              uint32_t destinationVertex, uint32_t destinationBusIndex) {
    if (impl_->running.load())
        return Error{"Could not disconnect node because the audio graph is started."};
    const AudioNode* source = getNode(sourceVertex);
    if (source == nullptr)
        return Error{"Could not disconnect node because the source node does not exist."};
    const AudioNode* destination = getNode(destinationVertex);
    if (destination == nullptr)
        return Error{"Could not disconnect node because the destination node does not exist."};
    if (sourceBusIndex >= source->getNumberOfOutputs())
        return Error{"Could not disconnect node because the source bus index is out of range."};
    if (destinationBusIndex >= destination->getNumberOfInputs())
        return Error{"Could not disconnect node because the destination bus index is out of range."};

    auto& connections = impl_->connections;
    // All four fields must match. At most one record can, because an input bus has a single
    // feeder.
    auto it = std::find_if(connections.begin(), connections.end(), [&](const AudioGraphNodeConnection& c) {
        return c.sourceVertex == sourceVertex && c.sourceBusIndex == sourceBusIndex &&
               c.destinationVertex == destinationVertex && c.destinationBusIndex == destinationBusIndex;
    });
    if (it == connections.end())
        return Error{"Could not disconnect node because the specified connection does not exist."};
    // Unindexing reads the record through the iterator, so it has to happen before erase
    // invalidates it. The erase in turn precedes the pairJoined test, which would otherwise find
    // this very record and keep the edge for good.
    impl_->unindexConnection(*it);
    connections.erase(it);
    // The pair shares one edge: it stays while another record joins them, or the execution order
    // would lose that dependency.
    if (!pairJoined(connections, sourceVertex, destinationVertex))
        impl_->graph.removeEdge(sourceVertex, destinationVertex);
    return {};
}

// Reads the graph's edges, not the records: audio leaves the input node, so an outgoing edge marks
// it as connected. The edge lasts until the last record between its two nodes is removed.
bool AudioGraph::isInputNodeConnected() const {
    const uint32_t vertex = impl_->nodeIndices.at(&impl_->inputNode);
    return impl_->graph.hasOutNodes(vertex);
}

// The mirror case: audio arrives at the output node, so incoming edges are what count.
bool AudioGraph::isOutputNodeConnected() const {
    const uint32_t vertex = impl_->nodeIndices.at(&impl_->outputNode);
    return impl_->graph.hasInNodes(vertex);
}

// Counts bus connections, not edges: two nodes joined on buses 0 and 1 count as two, though they
// share one edge.
size_t AudioGraph::getNumberOfConnections() const {
    return impl_->connections.size();
}

} // namespace zentrova
