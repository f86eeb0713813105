#pragma once

#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/graph/NodeRegistry.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <memory>
#include <string>
#include <vector>

namespace zentrova {

class Node;

// Creates nodes by short type name. The object factory keeps node factories by their type prefix
// ("Zentrova"), picks one by the part of a qualified type before the first dot and asks it for the
// rest. Subclasses name their prefix and register their types with registerNode.
//
// Control thread; no lock. Registration happens while the SDK or an extension starts.
class NodeFactory {
public:
    NodeFactory();
    virtual ~NodeFactory();

    NodeFactory(const NodeFactory&) = delete;
    NodeFactory& operator=(const NodeFactory&) = delete;

    // The namespace under which the object factory files this factory; constant for its life.
    virtual std::string getNodeTypePrefix() const = 0;

    // Every published node type of every factory (see NodeRegistry::getNodeTypes).
    virtual std::vector<NodeTypeInfo> getNodeTypes() const;

    // A new node of the short type, or null when this factory has no such type. Exceptions of the
    // node's constructor pass to the caller.
    virtual std::unique_ptr<Node> createNode(const std::string& type, const ZVAnyMap& configuration) const;

    void registerNode(const NodeTypeInfo& nodeTypeInfo, NodeCreationFunction creationFunction);
    // Its type information built only when first listed, and the keys it takes beyond that
    // information kept for strict reading (see NodeRegistry).
    void registerNode(const std::string& nodeNamespace, const std::string& type, NodeTypeInfoBuilder builder,
                      NodeCreationFunction creationFunction, std::optional<NodeKeys> keys = std::nullopt);

    // The keys registered with the short type, or null when its registration gave none.
    const NodeKeys* getNodeKeys(const std::string& type) const;

    // For listings and tests: the types this factory itself can create.
    bool hasNodeType(const std::string& type) const;
    size_t getNumberOfNodeTypes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zentrova
