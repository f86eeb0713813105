/*
 * Turns a node description into a node the caller owns, in three steps: conversion to a map,
 * creation through the registry, and a checked cast from the general object type to Node. A
 * failure in either of the last two is logged and answers null.
 */
#include <zentrova/nodes/WrappedNode.h>

#include <zentrova/core/Logger.h>
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/graph/Node.h>
#include <zentrova/graph/NodeFactoryRegistry.h>
#include <zentrova/objects/ZentrovaObject.h>

namespace zentrova {

std::unique_ptr<Node> createWrappedNode(const ZVAny& description, ZentrovaObject* parent,
                                        const std::string& className) {
    const ZVAnyMap map = ZVAny::convert<ZVAnyMap>(description);
    Result<ZentrovaObject*> created = NodeFactoryRegistry::createNode(map, parent);
    if (created.isError()) {
        Logger::error("[" + className + "] Could not create node: " + created.error().message);
        return nullptr;
    }
    // Owned from here on, so an object that turns out not to be a node is deleted on the early
    // return.
    std::unique_ptr<ZentrovaObject> object(created.value());
    auto* node = dynamic_cast<Node*>(object.get());
    if (node == nullptr) {
        Logger::error("[" + className + "] Could not create node.");
        return nullptr;
    }
    // Given up only once the cast has succeeded; both pointers lead to the same object, and two
    // owners would delete it twice.
    object.release();
    return std::unique_ptr<Node>(node);
}

} // namespace zentrova
