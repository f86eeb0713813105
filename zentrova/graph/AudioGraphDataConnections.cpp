// Data connections of AudioGraph: an event of one node calls an action of another.
//
// The records live on the control thread; the listeners live in the source nodes' emitters and run
// on whichever thread emits (for events emitted while processing, the audio thread). The emitter is
// safe to change while another thread emits, so connections may be made and removed while the graph
// runs. A listener captures only the destination node and two names, never the graph, and nothing
// may escape it: its caller may be a node in the middle of a block.

#include <zentrova/graph/AudioGraph.h>

#include <zentrova/core/Logger.h>
#include <zentrova/graph/AudioGraphImpl.h>
#include <zentrova/graph/Node.h>
#include <zentrova/objects/ActionParameterMapper.h>
#include <zentrova/objects/URIParser.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include <algorithm>
#include <exception>

namespace zentrova {

namespace {

constexpr const char* EVENTS_SEGMENT = "events";
constexpr const char* ACTIONS_SEGMENT = "actions";

void callDestinationAction(Node* destination, const std::string& eventName, const std::string& actionName,
                           const ZVAny& data) noexcept {
    try {
        if (Logger::isEnabled(LogLevel::Debug))
            Logger::debug("[AudioGraph] Data connection triggered: event '" + eventName + "' -> action '" +
                          actionName + "'");
        ZVAnyMap parameters;
        if (data.type() == ZVAnyType::Map)
            parameters = ZVAny::convert<ZVAnyMap>(data);
        else
            parameters.set("data", data);
        const ZVAnyMap declared = getActionParametersForObject(*destination, actionName);
        const Result<ZVAny> result =
            destination->callAction(actionName, mapActionParameters(declared, parameters));
        if (result.isError())
            Logger::error("[AudioGraph] Could not call action on audio node. " + result.error().message);
    } catch (const std::exception& e) {
        Logger::error(std::string("[AudioGraph] Could not call action on audio node. ") + e.what());
    } catch (...) {
        Logger::error("[AudioGraph] Could not call action on audio node. Unknown failure.");
    }
}

} // namespace

Result<std::string> AudioGraph::addConnection(const ZVAnyMap& parameters) {
    std::string source;
    std::string destination;
    try {
        source = parameters.get<std::string>("source");
    } catch (const std::exception&) {
        return Error{"Could not read 'source' field from connection configuration"};
    }
    try {
        destination = parameters.get<std::string>("destination");
    } catch (const std::exception&) {
        return Error{"Could not read 'destination' field from connection configuration"};
    }
    return addConnection(source, destination);
}

Result<std::string> AudioGraph::addConnection(const std::string& source, const std::string& destination) {
    const std::string sourceNodeID = URIParser::getResource(source);
    const std::string destinationNodeID = URIParser::getResource(destination);
    if (URIParser::getPathSegment(source, 0) != EVENTS_SEGMENT ||
        URIParser::getPathSegment(destination, 0) != ACTIONS_SEGMENT)
        return Error{"Source must be of type 'events' and destination of type 'actions'."};
    const std::string eventName = URIParser::getPathSegment(source, 1);
    const std::string actionName = URIParser::getPathSegment(destination, 1);
    return addConnection(sourceNodeID, destinationNodeID, eventName, actionName);
}

Result<std::string> AudioGraph::addConnection(const std::string& sourceNodeID,
                                              const std::string& destinationNodeID,
                                              const std::string& eventName, const std::string& actionName) {
    const std::string source = sourceNodeID + "/" + EVENTS_SEGMENT + "/" + eventName;
    const std::string destination = destinationNodeID + "/" + ACTIONS_SEGMENT + "/" + actionName;
    Logger::debug("[AudioGraph] Adding data connection: " + source + " -> " + destination);

    auto& records = impl_->dataConnections;
    if (std::any_of(records.begin(), records.end(), [&](const Connection& c) {
            return c.getSource() == source && c.getDestination() == destination;
        }))
        return Error{"A data connection with the same source and destination already exists."};

    Node* sourceNode = getNodeByID(sourceNodeID);
    if (sourceNode == nullptr)
        return Error{"Could not find source node with ID: " + sourceNodeID};
    Node* destinationNode = getNodeByID(destinationNodeID);
    if (destinationNode == nullptr)
        return Error{"Could not find destination node with ID: " + destinationNodeID};

    const uint32_t listenerID = sourceNode->addEventListener(
        eventName, [destinationNode, eventName, actionName](const std::string&, const ZVAny& data) {
            callDestinationAction(destinationNode, eventName, actionName, data);
        });
    std::string id = ZentrovaObjectStore::getInstance().getNextConnectionID();
    records.emplace_back(id, source, destination, listenerID, sourceNode, destinationNode);
    setConfigurationValue("dataConnections", ZVAny(getConnectionsConfig()));
    Logger::debug("[AudioGraph] Data connection created with ID: " + id);
    return id;
}

Result<void> AudioGraph::removeConnection(const std::string& id) {
    const std::ptrdiff_t index = impl_->findDataConnection(id);
    if (index < 0)
        return Error{"Could not find connection with ID: " + id};
    auto& records = impl_->dataConnections;
    const Connection& record = records[static_cast<size_t>(index)];
    // The record's own handle, not a lookup by the ID in its text: the node may have been renamed
    // since, and the listener must go either way.
    record.getSourceNode()->removeEventListener(record.getListenerID());
    records.erase(records.begin() + index);
    return {};
}

ZVAnyVector AudioGraph::getConnectionsConfig() const {
    ZVAnyVector list;
    for (const Connection& connection : impl_->dataConnections)
        list.push_back(ZVAny(connection.toMap()));
    return list;
}

void AudioGraph::dropDataConnectionsOf(const Node& node) {
    auto& records = impl_->dataConnections;
    for (const Connection& c : records)
        if (c.getSourceNode() == &node || c.getDestinationNode() == &node)
            c.getSourceNode()->removeEventListener(c.getListenerID());
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&node](const Connection& c) {
                                     return c.getSourceNode() == &node || c.getDestinationNode() == &node;
                                 }),
                  records.end());
}

} // namespace zentrova
