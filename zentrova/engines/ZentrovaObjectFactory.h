#pragma once

#include <zentrova/core/Result.h>
#include <zentrova/core/ZVAny.h>
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/graph/NodeFactoryRegistry.h>
#include <zentrova/objects/NodeTypeInfo.h>
#include <zentrova/objects/ObjectCreationMap.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <vector>

namespace zentrova {

class AudioEngineFactory;
class NodeFactory;
class ZentrovaObject;

// Creates nodes and engines from creation maps and keeps the process-wide lists of node and engine
// factories, at most one per type prefix. A qualified type ("Zentrova.Gain") selects the factory
// by the text before its first dot and names the type by the rest; a type without a dot asks every
// factory in the order they were added.
//
// A creation map carries "objectID" (else "id"), "objectSubtype" (else "type"), "configuration"
// (else "config") and "properties"; nodes take "properties" at the top level, engines inside their
// configuration (and, after those, at the top level too). An empty ID counts as no ID: every
// created object gets an ID, a subtype, its parent and a place in the object store before it is
// returned. What it returns belongs to the caller; the store only indexes it.
//
// Node creation and the node-factory list live with the graph (`NodeFactoryRegistry`, which the
// graph's "addNode" uses) and the creation-map readers with the object model
// (`ObjectCreationMap`); the functions of the same names here answer from there, so hosts have one
// factory for every kind of object.
//
// Control thread, no lock: factories are added while the SDK and its extensions start, and
// creations from several threads must not overlap with that.
class ZentrovaObjectFactory {
public:
    ZentrovaObjectFactory() = delete;

    // Appends the factory unless one with the same prefix is already there (logged, dropped).
    static void addNodeFactory(std::shared_ptr<NodeFactory> factory) {
        NodeFactoryRegistry::addNodeFactory(std::move(factory));
    }

    // Every published node type, in publication order, without properties, actions and events.
    static std::vector<NodeTypeInfo> getNodeTypes() { return NodeFactoryRegistry::getNodeTypes(); }

    // Creates, names, files and configures a node. Errors: no type, a refused type, no factory
    // making that type, and any exception of the node's construction (its message).
    static Result<ZentrovaObject*> createNode(const ZVAnyMap& config, ZentrovaObject* parent) {
        return NodeFactoryRegistry::createNode(config, parent);
    }

    // The lower step of createNode: the node made by the first matching factory, with its ID and
    // subtype set and filed (no parent yet), or null when no factory makes the type. Exceptions of
    // the node's construction pass to the caller.
    static std::unique_ptr<ZentrovaObject>
    createNode(const std::string& objectID, const std::string& qualifiedType, const ZVAnyMap& configuration) {
        return NodeFactoryRegistry::createNode(objectID, qualifiedType, configuration);
    }

    // setValue for each entry in key order; failures are logged as warnings and skipped.
    static void applyPropertiesToObject(ZentrovaObject* object, const ZVAnyMap& properties) {
        ObjectCreationMap::applyPropertiesToObject(object, properties);
    }

    // Creates an audio graph from a creation map ("configuration"/"config" holds the graph's own
    // configuration; without either the whole map is), names it, gives it `parent`, files it and
    // applies "properties". Null when the graph factory makes none; exceptions of the graph's
    // construction pass to the caller. The caller owns the graph.
    static ZentrovaObject* createGraph(const ZVAnyMap& config, ZentrovaObject* parent);

    // Appends the factory unless its prefix is taken, then publishes its engine types.
    static void addAudioEngineFactory(std::shared_ptr<AudioEngineFactory> factory);

    // Qualified engine type names of every engine factory, in order.
    static std::vector<std::string> getEngineTypes();

    // Creates an engine below the SDK root object. Errors: no type, an ID already in use, no
    // factory making the type, and a "graph" in the configuration that cannot be built (the
    // engine's error for it, which carries the graph's own; no engine is left behind). The graph
    // is set after the engine is built from the rest of the configuration. An exception of the
    // engine's construction propagates.
    static Result<ZentrovaObject*> createEngine(const ZVAnyMap& config);

    // An engine creation map read strictly (what createEngine refuses while the SDK reads
    // strictly): keys the creation map or the engine type's configuration does not take, values of
    // the wrong type, objects of its arrays with keys or values their factory's
    // getEngineEntryKeys does not take, and the faults of its "graph" (GraphDescriptionCheck).
    // Nothing when there is none, or when no published engine type matches "type" (createEngine
    // refuses that itself).
    // Numbers outside a "min" and "max" are taken (the node's own setter refuses what it cannot
    // take); with `warnings`, one line each is added there.
    static std::optional<Error> checkEngineDescription(const ZVAnyMap& config,
                                                       std::vector<std::string>* warnings = nullptr);
    static Result<ZentrovaObject*> createEngine(const std::string& objectID, const std::string& qualifiedType,
                                                const ZVAnyMap& configuration);

    // Creation-map readers. A value of the wrong kind is logged and reads as absent (the synonym is
    // not tried then); an empty ID reads as absent, so the synonym is tried. The configuration reader
    // answers an empty map when neither key is there.
    static std::optional<std::string> getObjectIDFromConfig(const ZVAnyMap& config) {
        return ObjectCreationMap::getObjectIDFromConfig(config);
    }
    static std::optional<std::string> getObjectSubtypeFromConfig(const ZVAnyMap& config) {
        return ObjectCreationMap::getObjectSubtypeFromConfig(config);
    }
    static std::optional<ZVAnyMap> getObjectConfigurationFromConfig(const ZVAnyMap& config) {
        return ObjectCreationMap::getObjectConfigurationFromConfig(config);
    }
    static std::optional<ZVAnyMap> getObjectPropertiesFromConfig(const ZVAnyMap& config) {
        return ObjectCreationMap::getObjectPropertiesFromConfig(config);
    }
};

} // namespace zentrova
