#pragma once

#include <zentrova/core/ZVAnyMap.h>

#include <cstdint>
#include <string>
#include <utility>

namespace zentrova {

class Node;

// One data connection of an audio graph: whenever the source node emits an event, the graph's
// listener calls an action of the destination node with the event's data.
//
// `source` reads "<nodeID>/events/<event>" and `destination` "<nodeID>/actions/<action>", as they
// were when the connection was made. `sourceNode` is the node whose emitter holds the listener
// (under `listenerID`); the record keeps both nodes so that the listener can be detached, and the
// record dropped with either node, even after a node was renamed. Not an object of the object model: the ID
// is not filed anywhere.
class Connection {
public:
    Connection(std::string id, std::string source, std::string destination, uint32_t listenerID,
               Node* sourceNode, Node* destinationNode)
        : id_(std::move(id)), source_(std::move(source)), destination_(std::move(destination)),
          listenerID_(listenerID), sourceNode_(sourceNode), destinationNode_(destinationNode) {}

    const std::string& getID() const { return id_; }
    const std::string& getSource() const { return source_; }
    const std::string& getDestination() const { return destination_; }
    uint32_t getListenerID() const { return listenerID_; }
    Node* getSourceNode() const { return sourceNode_; }
    Node* getDestinationNode() const { return destinationNode_; }

    // {"id", "source", "destination"}; the listener stays private to the graph.
    ZVAnyMap toMap() const;

private:
    std::string id_;
    std::string source_;
    std::string destination_;
    uint32_t listenerID_;
    Node* sourceNode_;
    Node* destinationNode_;
};

} // namespace zentrova
