#pragma once

#include <zentrova/core/Result.h>
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/graph/NodeKeys.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentrova {

class NodeFactory;
class ZentrovaObject;

// The node types that createNode refuses (compared exactly with a creation map's type). The graph's
// own "Zentrova.GraphInput" and "Zentrova.GraphOutput" are different texts.
inline constexpr const char* INPUT_NODE_TYPE = "Zentrova.InputNode";
inline constexpr const char* OUTPUT_NODE_TYPE = "Zentrova.OutputNode";

// The process-wide node factories, at most one per type prefix, and node creation from creation
// maps (`ObjectCreationMap`). A qualified type ("Zentrova.Gain") selects the factory by the text
// before its first dot and names the type by the rest; a type without a dot asks every factory in
// the order they were added. (Each factory's own table of types is its `NodeRegistry`.)
//
// It lives with the graph because graphs create their nodes here; hosts and the start-up reach it
// through `ZentrovaObjectFactory` (engines/), whose node functions answer from here.
//
// Control thread, no lock: factories are added while the SDK and its extensions start, and
// creations from several threads must not overlap with that.
class NodeFactoryRegistry {
public:
    NodeFactoryRegistry() = delete;

    // Appends the factory unless one with the same prefix is already there (logged, dropped).
    static void addNodeFactory(std::shared_ptr<NodeFactory> factory);

    // Every published node type, in publication order, without properties, actions and events.
    static std::vector<NodeTypeInfo> getNodeTypes();

    // The keys a qualified type ("Zentrova.Timeline") takes beyond its published information, as its
    // factory registered them; nothing for a type registered without them or not registered at all.
    static std::optional<NodeKeys> getNodeKeys(const std::string& qualifiedType);

    // The refusal of a value for a property name the node's type declares (NodeKeys), naming the
    // node: "Node 't' (Zentrova.Timeline): Value for 'bpm' must be a whole number between 0 and
    // 1000, not -5."; nothing for a value it takes, a name it does not declare or an object that
    // is no node. Every setValue the SDK passes on asks this first.
    static std::optional<Error> checkValue(const ZentrovaObject& node, const std::string& key, const ZVAny& value);

    // Creates, names, files and configures a node. Errors: no type, a refused type, no factory
    // making that type, and any exception of the node's construction (its message).
    static Result<ZentrovaObject*> createNode(const ZVAnyMap& config, ZentrovaObject* parent);

    // The lower step of createNode: the node made by the first matching factory, with its ID and
    // subtype set and filed (no parent yet), or null when no factory makes the type. Exceptions of
    // the node's construction pass to the caller; a value the type's declared keys refuse throws
    // ValueTypeError naming the node, the key, the value and what it takes.
    static std::unique_ptr<ZentrovaObject>
    createNode(const std::string& objectID, const std::string& qualifiedType, const ZVAnyMap& configuration);
};

} // namespace zentrova
