#include <zentrova/engines/ZentrovaObjectFactory.h>

#include <zentrova/core/Logger.h>
#include <zentrova/engines/AudioEngineFactory.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/AudioGraphFactory.h>
#include <zentrova/graph/Node.h>
#include <zentrova/graph/NodeFactory.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectRegistry.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include <any>
#include <exception>

namespace zentrova {

namespace {

constexpr const char* kObjectID = "objectID";
constexpr const char* kID = "id";
constexpr const char* kObjectSubtype = "objectSubtype";
constexpr const char* kType = "type";
constexpr const char* kConfiguration = "configuration";
constexpr const char* kConfig = "config";
constexpr const char* kProperties = "properties";

// The factory lists live for the whole process and are never destroyed, so nothing created late
// in shut-down finds them gone.
std::vector<std::shared_ptr<NodeFactory>>& nodeFactories() {
    static auto* factories = new std::vector<std::shared_ptr<NodeFactory>>();
    return *factories;
}

std::vector<std::shared_ptr<AudioEngineFactory>>& engineFactories() {
    static auto* factories = new std::vector<std::shared_ptr<AudioEngineFactory>>();
    return *factories;
}

// Splits a qualified type at its first dot: ("Zentrova", "Gain"); ("", type) without a dot.
std::pair<std::string, std::string> splitQualifiedType(const std::string& qualifiedType) {
    const auto dot = qualifiedType.find('.');
    if (dot == std::string::npos)
        return {std::string(), qualifiedType};
    return {qualifiedType.substr(0, dot), qualifiedType.substr(dot + 1)};
}

// Reads a text under `key`, falling back to `synonym` only when `key` is absent. A value that is
// not text-like logs `warning` and reads as absent, without trying the synonym.
std::optional<std::string> readText(const ZVAnyMap& config, const char* key, const char* synonym,
                                    const char* warning, bool emptyIsAbsent) {
    for (const char* name : {key, synonym}) {
        if (!config.hasKey(name))
            continue;
        std::string text;
        try {
            text = ZVAny::convert<std::string>(config.at(name));
        } catch (const std::bad_any_cast&) {
            Logger::warning(warning);
            return std::nullopt;
        }
        if (emptyIsAbsent && text.empty())
            continue;
        return text;
    }
    return std::nullopt;
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

} // namespace

std::optional<std::string> ZentrovaObjectFactory::getObjectIDFromConfig(const ZVAnyMap& config) {
    // An empty ID would keep the object out of the store (it could never be addressed), so it
    // counts as no ID and one is allocated.
    return readText(config, kObjectID, kID, "[ZentrovaObjectFactory] Could not cast object ID to string.",
                    true);
}

std::optional<std::string> ZentrovaObjectFactory::getObjectSubtypeFromConfig(const ZVAnyMap& config) {
    return readText(config, kObjectSubtype, kType,
                    "[ZentrovaObjectFactory] Could not cast object subtype to string.", false);
}

std::optional<ZVAnyMap> ZentrovaObjectFactory::getObjectConfigurationFromConfig(const ZVAnyMap& config) {
    const char* key =
        config.hasKey(kConfiguration) ? kConfiguration : (config.hasKey(kConfig) ? kConfig : nullptr);
    if (key == nullptr)
        return ZVAnyMap();
    try {
        return ZVAny::convert<ZVAnyMap>(config.at(key));
    } catch (const std::bad_any_cast&) {
        Logger::error(key == kConfiguration ? "Could not cast node configuration to map."
                                            : "Could not cast node config to map.");
        return std::nullopt;
    }
}

std::optional<ZVAnyMap> ZentrovaObjectFactory::getObjectPropertiesFromConfig(const ZVAnyMap& config) {
    if (!config.hasKey(kProperties))
        return std::nullopt;
    try {
        return ZVAny::convert<ZVAnyMap>(config.at(kProperties));
    } catch (const std::bad_any_cast&) {
        Logger::error("[ZentrovaObjectFactory] Could not cast object properties to map.");
        return std::nullopt;
    }
}

void ZentrovaObjectFactory::addNodeFactory(std::shared_ptr<NodeFactory> factory) {
    if (!factory)
        return;
    const std::string prefix = factory->getNodeTypePrefix();
    for (const auto& existing : nodeFactories()) {
        if (existing->getNodeTypePrefix() == prefix) {
            Logger::warning("[ZentrovaObjectFactory] Node factory with " + prefix +
                            " prefix has been already added.");
            return;
        }
    }
    nodeFactories().push_back(std::move(factory));
}

std::vector<NodeTypeInfo> ZentrovaObjectFactory::getNodeTypes() {
    std::vector<NodeTypeInfo> types;
    for (const ZVAnyMap& map : ZentrovaObjectRegistry::getInstance().getObjectTypesForType("node")) {
        NodeTypeInfo info;
        const auto [nodeNamespace, type] =
            splitQualifiedType(map.get<std::string>(OBJECT_TYPE_FIELD_SUBTYPE));
        info.nodeNamespace = nodeNamespace;
        info.type = type;
        info.displayName = map.get<std::string>(OBJECT_TYPE_FIELD_DISPLAY_NAME);
        info.description = map.get<std::string>(OBJECT_TYPE_FIELD_DESCRIPTION);
        for (const ZVAny& category : map.get<ZVAnyVector>(OBJECT_TYPE_FIELD_CATEGORIES))
            info.categories.push_back(ZVAny::convert<std::string>(category));
        info.configuration = map.get<ZVAnyMap>(OBJECT_TYPE_FIELD_CONFIGURATION);
        types.push_back(std::move(info));
    }
    return types;
}

std::unique_ptr<ZentrovaObject> ZentrovaObjectFactory::createNode(const std::string& objectID,
                                                                  const std::string& qualifiedType,
                                                                  const ZVAnyMap& configuration) {
    const auto [prefix, type] = splitQualifiedType(qualifiedType);
    for (const auto& factory : nodeFactories()) {
        const std::string factoryPrefix = factory->getNodeTypePrefix();
        if (!prefix.empty() && prefix != factoryPrefix)
            continue;
        std::unique_ptr<ZentrovaObject> node = factory->createNode(type, configuration);
        if (!node)
            continue;
        // Named only now: while its constructor ran, the node had no ID.
        node->setObjectID(objectID.empty() ? ZentrovaObjectStore::getInstance().getNextNodeID() : objectID);
        node->setObjectSubtype(factoryPrefix + "." + type);
        ZentrovaObjectStore::getInstance().addObject(node.get());
        return node;
    }
    return nullptr;
}

Result<ZentrovaObject*> ZentrovaObjectFactory::createNode(const ZVAnyMap& config, ZentrovaObject* parent) {
    // The ID comes first, so a failed call still uses up a node number.
    const auto givenID = getObjectIDFromConfig(config);
    const std::string objectID = givenID ? *givenID : ZentrovaObjectStore::getInstance().getNextNodeID();
    const auto subtype = getObjectSubtypeFromConfig(config);
    if (!subtype)
        return Error{"Node type not provided in configuration."};
    if (*subtype == INPUT_NODE_TYPE || *subtype == OUTPUT_NODE_TYPE)
        return Error{"Cannot create input or output nodes using this method."};
    const ZVAnyMap configuration = getObjectConfigurationFromConfig(config).value_or(ZVAnyMap());

    std::unique_ptr<ZentrovaObject> node;
    try {
        node = createNode(objectID, *subtype, configuration);
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
    if (!node)
        return Error{"Could not create node with type " + quoted(*subtype) + "."};

    node->setParentObject(parent);
    if (const auto properties = getObjectPropertiesFromConfig(config))
        applyPropertiesToObject(node.get(), *properties);
    return node.release();
}

ZentrovaObject* ZentrovaObjectFactory::createGraph(const ZVAnyMap& config, ZentrovaObject* parent) {
    const auto givenID = getObjectIDFromConfig(config);
    const std::string objectID = givenID ? *givenID : ZentrovaObjectStore::getInstance().getNextGraphID();
    std::unique_ptr<AudioGraph> graph(AudioGraphFactory::createGraph(objectID, config));
    if (!graph)
        return nullptr;
    graph->setObjectID(objectID);
    graph->setParentObject(parent);
    ZentrovaObjectStore::getInstance().addObject(graph.get());
    if (const auto properties = getObjectPropertiesFromConfig(config))
        applyPropertiesToObject(graph.get(), *properties);
    return graph.release();
}

void ZentrovaObjectFactory::applyPropertiesToObject(ZentrovaObject* object, const ZVAnyMap& properties) {
    if (object == nullptr)
        return;
    for (const auto& [key, value] : properties) {
        std::string message;
        try {
            const Result<void> result = object->setValue(key, value);
            if (result.isSuccess())
                continue;
            message = result.error().message;
        } catch (const std::exception& e) {
            message = e.what();
        }
        Logger::warning("[ZentrovaObjectFactory] Could not set property '" + key + "': " + message);
    }
}

void ZentrovaObjectFactory::addAudioEngineFactory(std::shared_ptr<AudioEngineFactory> factory) {
    if (!factory)
        return;
    const std::string prefix = factory->getEngineTypePrefix();
    for (const auto& existing : engineFactories()) {
        if (existing->getEngineTypePrefix() == prefix) {
            Logger::warning("[ZentrovaObjectFactory] Audio engine factory with " + prefix +
                            " prefix has been already added.");
            return;
        }
    }
    engineFactories().push_back(factory);
    for (const ZVAnyMap& info : factory->getEngineObjectTypeInfos())
        ZentrovaObjectRegistry::getInstance().registerObjectType(info);
}

std::vector<std::string> ZentrovaObjectFactory::getEngineTypes() {
    std::vector<std::string> types;
    for (const auto& factory : engineFactories()) {
        const std::string prefix = factory->getEngineTypePrefix();
        for (const std::string& name : factory->getEngineTypes())
            types.push_back(prefix + "." + name);
    }
    return types;
}

Result<ZentrovaObject*> ZentrovaObjectFactory::createEngine(const std::string& objectID,
                                                            const std::string& qualifiedType,
                                                            const ZVAnyMap& configuration) {
    auto& store = ZentrovaObjectStore::getInstance();
    const std::string id = objectID.empty() ? store.getNextEngineID() : objectID;
    if (store.findObjectByID(id))
        return Error{"An engine with ID " + quoted(id) + " already exists."};

    const auto [prefix, type] = splitQualifiedType(qualifiedType);
    for (const auto& factory : engineFactories()) {
        const std::string factoryPrefix = factory->getEngineTypePrefix();
        if (!prefix.empty() && prefix != factoryPrefix)
            continue;
        // An engine constructor's exception reaches the caller (the facade and the JSON-RPC
        // processor turn it into an error there).
        std::unique_ptr<ZentrovaObject> engine = factory->createEngine(id, type, configuration);
        if (!engine)
            continue;
        engine->setObjectID(id);
        engine->setParentObject(&ZentrovaSDK::getInstance());
        engine->setObjectSubtype(factoryPrefix + "." + type);
        store.addObject(engine.get());
        return engine.release();
    }
    return Error{"Could not create engine with type " + quoted(qualifiedType) + "."};
}

Result<ZentrovaObject*> ZentrovaObjectFactory::createEngine(const ZVAnyMap& config) {
    const auto givenID = getObjectIDFromConfig(config);
    const std::string objectID = givenID ? *givenID : ZentrovaObjectStore::getInstance().getNextEngineID();
    const auto subtype = getObjectSubtypeFromConfig(config);
    if (!subtype)
        return Error{"The provided engine config does not contain a type field."};
    const ZVAnyMap configuration = getObjectConfigurationFromConfig(config).value_or(ZVAnyMap());

    Result<ZentrovaObject*> result = createEngine(objectID, *subtype, configuration);
    if (result.isSuccess()) {
        ZentrovaObject* engine = result.value();
        if (const auto properties = getObjectPropertiesFromConfig(configuration))
            applyPropertiesToObject(engine, *properties);
        // Hosts also send initial values beside "configuration"; applied after the ones inside it
        // rather than dropped without a word.
        if (const auto properties = getObjectPropertiesFromConfig(config))
            applyPropertiesToObject(engine, *properties);
    }
    return result;
}

} // namespace zentrova
