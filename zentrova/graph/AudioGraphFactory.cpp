/*
 * Turns creation maps and JSON text into heap-allocated graphs. Both the filed route and the JSON
 * route go through createGraph, which settles the configuration map first and then constructs the
 * graph. The filed route surrounds that with an ID check beforehand and naming, parenting, store
 * entry and properties afterwards.
 */
#include <zentrova/graph/AudioGraphFactory.h>

#include <zentrova/core/Logger.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/objects/ObjectCreationMap.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include <any>
#include <memory>
#include <exception>
#include <stdexcept>

namespace zentrova {

ZVAnyMap getObjectConfig(const ZVAnyMap& config) {
    // "configuration" wins when both keys are present; the value under "config" is then ignored.
    if (config.hasKey("configuration"))
        return ZVAny::convert<ZVAnyMap>(config.at("configuration"));
    if (config.hasKey("config"))
        return ZVAny::convert<ZVAnyMap>(config.at("config"));
    return config;
}

AudioGraph* AudioGraphFactory::createGraph(const std::string& objectID, const ZVAnyMap& config) {
    Logger::debug("[AudioGraphFactory] createGraph");
    // A map without a nested configuration is the configuration: read as it is, not copied.
    if (!config.hasKey("configuration") && !config.hasKey("config"))
        return new AudioGraph(objectID, config);
    ZVAnyMap graphConfig;
    try {
        graphConfig = getObjectConfig(config);
    } catch (const std::bad_any_cast&) {
        Logger::error("[AudioGraphFactory] Could not cast graph config to map.");
        return nullptr;
    }
    // The creation map's own keys (the ID and the properties, which createFiledGraph applies) are
    // none of the graph's configuration.
    if (config.hasKey("config") || config.hasKey("configuration")) {
        // The outer level wins a clash: {"config": {"bufferSize": 256}, "bufferSize": 512} gives a
        // graph configuration with bufferSize 512.
        for (const auto& [key, value] : config)
            if (key != "config" && key != "configuration" && key != "id" && key != "objectID" && key != "properties")
                graphConfig.set(key, value);
    }
    return new AudioGraph(objectID, graphConfig);
}

AudioGraph* AudioGraphFactory::createFiledGraph(const ZVAnyMap& config, ZentrovaObject* parent) {
    const auto givenID = ObjectCreationMap::getObjectIDFromConfig(config);
    const std::string objectID = givenID ? *givenID : ZentrovaObjectStore::getInstance().getNextGraphID();
    // Checked before anything is built, so a reserved ID throws with no graph constructed or
    // filed.
    if (auto reserved = ZentrovaObject::checkReservedObjectID(objectID))
        throw std::invalid_argument(reserved->message);
    // Held here until release, so an exception from filing or from applying properties deletes the
    // graph instead of leaking it.
    std::unique_ptr<AudioGraph> graph(createGraph(objectID, config));
    if (!graph)
        return nullptr;
    graph->setObjectID(objectID);
    graph->setParentObject(parent);
    ZentrovaObjectStore::getInstance().addObject(graph.get());
    if (const auto properties = ObjectCreationMap::getObjectPropertiesFromConfig(config))
        ObjectCreationMap::applyPropertiesToObject(graph.get(), *properties);
    return graph.release();
}

AudioGraph* AudioGraphFactory::parseJSON(const char* json) {
    // A std::string must not be built from a null pointer, so null becomes empty text.
    return parseJSON(std::string(json == nullptr ? "" : json));
}

AudioGraph* AudioGraphFactory::parseJSON(const std::string& json) {
    try {
        return createGraph("", ZVAnyMap(json));
    } catch (...) {
        // Reached for unreadable text and for exceptions from the graph's construction alike.
        Logger::error("[AudioGraphFactory] Could not parse JSON config.");
        return nullptr;
    }
}

} // namespace zentrova
