/*
 * Turns creation maps into engines and keeps the engine factories in a process-wide list, asked in
 * the order they were added. The map form of createEngine runs checkEngineDescription when strict
 * reading is on, picks out ID, type and configuration, hands them to the three-argument form and
 * then applies the initial properties to the engine it gets back. Adding a factory also publishes
 * its types in the object registry, where checkEngineDescription finds what a type accepts.
 * Factories must therefore be added before engines are described or created.
 */
#include <zentrova/engines/ZentrovaObjectFactory.h>

#include <zentrova/core/Logger.h>
#include <zentrova/engines/AudioEngineFactory.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/AudioGraphFactory.h>
#include <zentrova/graph/GraphDescriptionCheck.h>
#include <zentrova/objects/ObjectCreationMap.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/QualifiedType.h>
#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectRegistry.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace zentrova {

namespace {

// The factory list lives for the whole process and is never destroyed, so nothing created late in
// shut-down finds it gone.
std::vector<std::shared_ptr<AudioEngineFactory>>& engineFactories() {
    static auto* factories = new std::vector<std::shared_ptr<AudioEngineFactory>>();
    return *factories;
}

constexpr const char* KEY_GRAPH = "graph";

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

} // namespace

ZentrovaObject* ZentrovaObjectFactory::createGraph(const ZVAnyMap& config, ZentrovaObject* parent) {
    return AudioGraphFactory::createFiledGraph(config, parent);
}

void ZentrovaObjectFactory::addAudioEngineFactory(std::shared_ptr<AudioEngineFactory> factory) {
    if (!factory)
        return;
    const std::string prefix = factory->getEngineTypePrefix();
    for (const auto& existing : engineFactories()) {
        if (existing->getEngineTypePrefix() == prefix) {
            Logger::warning("[ZentrovaObjectFactory] Audio engine factory with " + prefix +
                            " prefix has been already added.");
            // Leaving here, before the registry is touched, means a second factory with a taken
            // prefix publishes no types either.
            return;
        }
    }
    // The position in this list decides who is asked first for a type given without a prefix.
    engineFactories().push_back(factory);
    ZentrovaObjectRegistry& registry = ZentrovaObjectRegistry::getInstance();
    const std::vector<AudioEngineFactory::EngineTypeBuilder> builders = factory->getEngineTypeBuilders();
    // A factory publishes in one of two ways, never both: finished type maps when it has no
    // builders, else a builder for each type, registered under its qualified name so that the map
    // need not be made now.
    if (builders.empty()) {
        for (const ZVAnyMap& info : factory->getEngineObjectTypeInfos())
            registry.registerObjectType(info);
    }
    for (const AudioEngineFactory::EngineTypeBuilder& builder : builders)
        registry.registerObjectType("engine", prefix + "." + builder.type, builder.build);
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
    // Settled before the two checks below, so that a generated ID passes through them just as a
    // given one does.
    const std::string id = objectID.empty() ? store.getNextEngineID() : objectID;
    if (auto reserved = ZentrovaObject::checkReservedObjectID(id))
        return *reserved;
    if (store.findObjectByID(id))
        return Error{"An engine with ID " + quoted(id) + " already exists."};

    // The graph is attached once the engine is named and filed (its nodes' addresses begin with the
    // engine's), and a graph that cannot be built fails the creation with its own error: an engine
    // left without the graph it was asked for would answer success for a request that failed.
    const ZVAny* graph = configuration.find(KEY_GRAPH);
    // Filled only when there is a graph to hold back; otherwise the engine is built from the
    // caller's map and nothing is copied.
    ZVAnyMap withoutGraph;
    if (graph != nullptr) {
        for (const auto& [key, value] : configuration)
            if (key != KEY_GRAPH)
                withoutGraph.set(key, value);
    }

    // Without a dot the prefix comes back empty and the test in the loop passes every factory;
    // with one, only the factory of that prefix is asked.
    const auto [prefix, type] = QualifiedType::split(qualifiedType);
    for (const auto& factory : engineFactories()) {
        const std::string factoryPrefix = factory->getEngineTypePrefix();
        if (!prefix.empty() && prefix != factoryPrefix)
            continue;
        // An engine constructor's exception reaches the caller (the facade and the JSON-RPC
        // processor turn it into an error there).
        std::unique_ptr<ZentrovaObject> engine =
            factory->createEngine(id, type, graph != nullptr ? withoutGraph : configuration);
        // Null means only that this factory does not make the type, so the search goes on. The
        // error at the end is reached when none of them did.
        if (!engine)
            continue;
        engine->setObjectID(id);
        engine->setParentObject(&ZentrovaSDK::getInstance());
        // The subtype is recorded with the prefix of the factory that made the engine, not as it
        // was asked for: type "X" requested without a prefix and made by the factory "P" is filed
        // as "P.X".
        engine->setObjectSubtype(factoryPrefix + "." + type);
        // The store gets a plain pointer while `engine` still owns the object, so each early
        // return below destroys it.
        store.addObject(engine.get());
        if (graph != nullptr) {
            std::string failure;
            // An error answer and an exception from attaching the graph both end as an Error here,
            // unlike an exception from the engine's constructor, which passes through.
            try {
                const Result<void> attached = engine->setValue(KEY_GRAPH, *graph);
                if (attached.isError())
                    failure = attached.error().message;
            } catch (const std::exception& e) {
                failure = std::string("Could not create audio graph. ") + e.what();
            }
            // The engine leaves the object store as it goes.
            if (!failure.empty())
                return Error{failure};
        }
        // Ownership goes to the caller only now, when no step that can fail is left.
        return engine.release();
    }
    return Error{"Could not create engine with type " + quoted(qualifiedType) + "."};
}

std::optional<Error> ZentrovaObjectFactory::checkEngineDescription(const ZVAnyMap& config,
                                                                  std::vector<std::string>* warnings) {
    static const std::vector<std::string> kCreationKeys{"config", "configuration", "id", "objectID",
                                                        "objectSubtype", "properties", "type"};
    // Unknown keys are refused before the type is read, so a map with "typ" in place of "type" is
    // told about "typ" and not about a missing type.
    for (const auto& [key, value] : config) {
        if (std::find(kCreationKeys.begin(), kCreationKeys.end(), key) == kCreationKeys.end())
            return Error{"Unknown key '" + key + "' in the engine description (it takes " +
                         GraphDescriptionCheck::listNames(kCreationKeys) + ")."};
    }
    const std::optional<std::string> requested = getObjectSubtypeFromConfig(config);
    if (!requested)
        return std::nullopt;
    // Only the engine type asked for has its map built.
    std::shared_ptr<const ZVAnyMap> info;
    std::string found;
    const ZentrovaObjectRegistry& registry = ZentrovaObjectRegistry::getInstance();
    // The first match that has type information wins. A request with a dot must equal the whole
    // name; one without is compared with the text after the first dot, so "Y" matches "P.Y" (dot
    // at 1, the rest from 2), while "Q.Y" does not.
    for (const std::string& subtype : registry.getSubtypes("engine")) {
        const size_t dot = subtype.find('.');
        if (subtype == *requested ||
            (requested->find('.') == std::string::npos && dot != std::string::npos && subtype.substr(dot + 1) == *requested)) {
            if ((info = registry.getMergedObjectType("engine", subtype))) {
                found = subtype;
                break;
            }
        }
    }
    if (!info)
        return std::nullopt;
    // The keys the objects of its arrays take, which its factory tells strict reading alone.
    ZVAnyMap entryKeys;
    // Splits the name that was found, not the one requested: it has its prefix even when the
    // request had none, so the entry keys come from the factory whose type information is used.
    const auto [prefix, type] = QualifiedType::split(found);
    for (const auto& factory : engineFactories())
        if (factory->getEngineTypePrefix() == prefix) {
            entryKeys = factory->getEngineEntryKeys(type);
            break;
        }
    const std::string owner = "Engine type " + info->get<std::string>(OBJECT_TYPE_FIELD_SUBTYPE, "");
    // "configuration" wins when both keys are present, and "config" is then not looked into. The
    // map form of createEngine chooses the same way, and the two must agree, or one map would be
    // checked and another used.
    const char* nestedKey = config.hasKey("configuration") ? "configuration" : (config.hasKey("config") ? "config" : nullptr);
    ZVAnyMap configuration;
    if (nestedKey != nullptr) {
        const ZVAnyMap* nested = config.find(nestedKey)->asMap();
        if (nested == nullptr)
            return Error{owner + ": Value for '" + std::string(nestedKey) + "' must be an object."};
        // "properties" may come inside the configuration as well as beside it.
        for (const auto& [key, value] : *nested)
            if (key != "properties")
                configuration.set(key, value);
        if (const ZVAny* properties = nested->find("properties")) {
            if (properties->asMap() == nullptr)
                return Error{owner + ": Value for 'properties' must be an object."};
            if (std::optional<Error> fault = GraphDescriptionCheck::checkValues(
                    owner, *info, OBJECT_TYPE_FIELD_PROPERTIES, *properties->asMap(), nullptr, warnings))
                return fault;
        }
    }
    if (std::optional<Error> fault = GraphDescriptionCheck::checkValues(owner, *info, OBJECT_TYPE_FIELD_CONFIGURATION,
                                                                        configuration, nullptr, warnings))
        return fault;
    // Each entry pairs a configuration key with the map of keys that the objects in its array
    // take. Keys the configuration does not contain are passed over.
    for (const auto& [key, keys] : entryKeys) {
        const ZVAny* value = configuration.find(key);
        if (value != nullptr && keys.asMap() != nullptr)
            if (std::optional<Error> fault = GraphDescriptionCheck::checkEntries(owner, key, *value, *keys.asMap(), warnings))
                return fault;
    }
    if (const ZVAny* properties = config.find("properties")) {
        if (properties->asMap() == nullptr)
            return Error{owner + ": Value for 'properties' must be an object."};
        if (std::optional<Error> fault =
                GraphDescriptionCheck::checkValues(owner, *info, OBJECT_TYPE_FIELD_PROPERTIES, *properties->asMap(),
                                                   nullptr, warnings))
            return fault;
    }
    // The graph comes last, so a fault in the engine's own keys is reported before one inside its
    // graph.
    if (const ZVAny* graph = configuration.find(KEY_GRAPH); graph != nullptr && graph->asMap() != nullptr)
        return GraphDescriptionCheck::check(*graph->asMap(), warnings);
    return std::nullopt;
}

Result<ZentrovaObject*> ZentrovaObjectFactory::createEngine(const ZVAnyMap& config) {
    // Runs before an ID is drawn or anything is built, so a refused description leaves nothing to
    // undo. No warnings list is passed, so numbers outside their range go unmentioned here. The
    // three-argument form does not make this check.
    if (ObjectCreationMap::isStrictReading()) {
        if (const std::optional<Error> fault = checkEngineDescription(config))
            return *fault;
    }
    const auto givenID = getObjectIDFromConfig(config);
    const std::string objectID = givenID ? *givenID : ZentrovaObjectStore::getInstance().getNextEngineID();
    const auto subtype = getObjectSubtypeFromConfig(config);
    if (!subtype)
        return Error{"The provided engine config does not contain a type field."};
    // The nested configuration read in place when it is a map (it holds the whole graph
    // description); anything else goes the logged way and leaves an empty one.
    const ZVAny* nested = config.hasKey("configuration") ? config.find("configuration") : config.find("config");
    // Points into `config`, so the map must stay unchanged until the properties have been applied
    // below.
    const ZVAnyMap* held = nested != nullptr ? nested->asMap() : nullptr;
    const ZVAnyMap copied = held != nullptr ? ZVAnyMap() : getObjectConfigurationFromConfig(config).value_or(ZVAnyMap());
    const ZVAnyMap& configuration = held != nullptr ? *held : copied;

    Result<ZentrovaObject*> result = createEngine(objectID, *subtype, configuration);
    if (result.isSuccess()) {
        // Properties need a living engine, and its graph is already attached when they are set. A
        // key given as 0.5 inside the configuration and 0.8 beside it is set twice, with 0.8 last.
        // A property that fails does not change the result.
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
