#pragma once

#include <zentrova/core/ZVAnyMap.h>

#include <string>

namespace zentrova {

class AudioGraph;
class ZentrovaObject;

// The configuration map of a graph creation map: "configuration" (else "config") as a map, or the
// whole map when neither is there. A value that is not a map throws std::bad_any_cast.
ZVAnyMap getObjectConfig(const ZVAnyMap& config);

// Builds AudioGraph objects from creation maps and JSON text. The graphs it returns belong to the
// caller and are neither parented nor filed in the object store (the object factory does that for
// the graphs it creates). Control thread; no state.
class AudioGraphFactory {
public:
    AudioGraphFactory() = delete;

    // Top-level keys beside "config"/"configuration" are copied over the nested configuration. Null
    // (logged) when the configuration is not a map; exceptions of the graph's construction pass on.
    static AudioGraph* createGraph(const std::string& objectID, const ZVAnyMap& config);

    // A graph from a creation map as the object factory makes it: named by its "objectID"/"id" (or
    // the store's next graph ID), given `parent`, filed in the object store, its "properties"
    // applied. Null when createGraph makes none; its exceptions pass on. The caller owns the graph.
    // (Nodes that run a graph of their own build it here, below the object factory.)
    static AudioGraph* createFiledGraph(const ZVAnyMap& config, ZentrovaObject* parent);

    // A graph with the empty object ID from a JSON document, or null (logged) when the text is not
    // JSON or the graph cannot be built from it. Never throws.
    static AudioGraph* parseJSON(const char* json);
    static AudioGraph* parseJSON(const std::string& json);
};

} // namespace zentrova
