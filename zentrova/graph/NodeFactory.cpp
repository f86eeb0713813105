/*
 * Forwards registration, lookup and creation to a NodeRegistry that each factory owns for itself.
 * Subclasses fill it through registerNode, and NodeFactoryRegistry later asks for nodes and keys
 * by short type.
 */
#include <zentrova/graph/NodeFactory.h>

#include <zentrova/graph/Node.h>
#include <zentrova/objects/ZentrovaObjectRegistry.h>

namespace zentrova {

struct NodeFactory::Impl {
    NodeRegistry registry;
};

NodeFactory::NodeFactory() : impl_(std::make_unique<Impl>()) {
    // Listings complete every node type with the members of Node; the object layer cannot name
    // Node itself, so whoever can create nodes hands it the builder.
    ZentrovaObjectRegistry::getInstance().setBaseTypeInfoBuilder("Node", &Node::getObjectTypeInfo);
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
NodeFactory::~NodeFactory() = default;

std::vector<NodeTypeInfo> NodeFactory::getNodeTypes() const {
    return impl_->registry.getNodeTypes();
}

// A null result is no error to NodeFactoryRegistry::createNode: for a type without a prefix, such
// as "Gain", it goes on to the next factory.
std::unique_ptr<Node> NodeFactory::createNode(const std::string& type, const ZVAnyMap& configuration) const {
    return impl_->registry.createNode(type, configuration);
}

void NodeFactory::registerNode(const NodeTypeInfo& nodeTypeInfo, NodeCreationFunction creationFunction) {
    impl_->registry.registerNode(nodeTypeInfo, std::move(creationFunction));
}

void NodeFactory::registerNode(const std::string& nodeNamespace, const std::string& type, NodeTypeInfoBuilder builder,
                               NodeCreationFunction creationFunction, std::optional<NodeKeys> keys) {
    impl_->registry.registerNode(nodeNamespace, type, builder, std::move(creationFunction), std::move(keys));
}

// The result is a pointer, not a copy, so callers use it briefly or copy the keys, as
// NodeFactoryRegistry::getNodeKeys does.
const NodeKeys* NodeFactory::getNodeKeys(const std::string& type) const {
    return impl_->registry.getNodeKeys(type);
}

bool NodeFactory::hasNodeType(const std::string& type) const {
    return impl_->registry.hasNodeType(type);
}

size_t NodeFactory::getNumberOfNodeTypes() const {
    return impl_->registry.getNumberOfNodeTypes();
}

} // namespace zentrova
