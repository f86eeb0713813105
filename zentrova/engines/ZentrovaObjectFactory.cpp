#include <zentrova/engines/ZentrovaObjectFactory.h>

#include <zentrova/core/Logger.h>
#include <zentrova/engines/AudioEngineFactory.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/AudioGraphFactory.h>
#include <zentrova/objects/QualifiedType.h>
#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectRegistry.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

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
            return;
        }
    }
    engineFactories().push_back(factory);
    ZentrovaObjectRegistry& registry = ZentrovaObjectRegistry::getInstance();
    const std::vector<AudioEngineFactory::EngineTypeBuilder> builders = factory->getEngineTypeBuilders();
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
    const std::string id = objectID.empty() ? store.getNextEngineID() : objectID;
    if (auto reserved = ZentrovaObject::checkReservedObjectID(id))
        return *reserved;
    if (store.findObjectByID(id))
        return Error{"An engine with ID " + quoted(id) + " already exists."};

    const auto [prefix, type] = QualifiedType::split(qualifiedType);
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
    // The nested configuration read in place when it is a map (it holds the whole graph
    // description); anything else goes the logged way and leaves an empty one.
    const ZVAny* nested = config.hasKey("configuration") ? config.find("configuration") : config.find("config");
    const ZVAnyMap* held = nested != nullptr ? nested->asMap() : nullptr;
    const ZVAnyMap copied = held != nullptr ? ZVAnyMap() : getObjectConfigurationFromConfig(config).value_or(ZVAnyMap());
    const ZVAnyMap& configuration = held != nullptr ? *held : copied;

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
