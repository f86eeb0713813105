#pragma once

#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/graph/NodeKeys.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zentrova {

class Node;

// Builds one node from its configuration map. Returns null when it makes none; whatever the node's
// constructor throws passes through.
using NodeCreationFunction = std::function<std::unique_ptr<Node>(const ZVAnyMap& configuration)>;

// A node class's static getNodeTypeInfo.
using NodeTypeInfoBuilder = NodeTypeInfo (*)();

// Maps short node type names ("Gain") to their creation functions, and publishes each registered
// type as an object type "node" so tools can list it with its schema.
//
// Control thread. Filled while the SDK or an extension starts; no lock.
class NodeRegistry {
public:
    // Stores the function under the info's short type (replacing an earlier one) and publishes the
    // type information under its qualified name. A second registration of one qualified name keeps
    // the first published information (the object-type registry warns and drops the second).
    void registerNode(const NodeTypeInfo& nodeTypeInfo, NodeCreationFunction creationFunction);

    // The same for a class whose type information is built only when a listing first includes it
    // (building every class's at start-up cost most of a short process's start). `nodeNamespace`
    // and `type` are the ones the built information carries. `keys`, when given, are what the
    // type takes beyond its published information, kept for strict reading only.
    void registerNode(const std::string& nodeNamespace, const std::string& type, NodeTypeInfoBuilder builder,
                      NodeCreationFunction creationFunction, std::optional<NodeKeys> keys = std::nullopt);

    // The keys registered with `type` (short name), or null when its registration gave none.
    const NodeKeys* getNodeKeys(const std::string& type) const;

    // The node built by the function registered under `type` (exact match), or null when there is
    // none. Exceptions of the node's constructor pass to the caller.
    std::unique_ptr<Node> createNode(const std::string& type, const ZVAnyMap& configuration) const;

    // Every published node type of every registry, in publication order (not only this registry's).
    // Throws the map's missing-key exception for a published node map without one of the keys that
    // registerNode writes.
    std::vector<NodeTypeInfo> getNodeTypes() const;

    // One published node type read back: namespace and type from its subtype, the texts, the
    // categories and the configuration entries. Properties, actions and events stay empty, for
    // listings that leave them out.
    static NodeTypeInfo summarizeType(const ZVAnyMap& publishedType);

    bool hasNodeType(const std::string& type) const { return creationFunctions_.count(type) > 0; }
    size_t getNumberOfNodeTypes() const { return creationFunctions_.size(); }

private:
    std::unordered_map<std::string, NodeCreationFunction> creationFunctions_;
    std::unordered_map<std::string, NodeKeys> keys_;
};

} // namespace zentrova
