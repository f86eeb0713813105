#pragma once

#include <zentrova/core/Error.h>
#include <zentrova/core/ZVAnyMap.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentrova {

// A graph description read strictly, before anything of it is built: what a host that reads graph
// files from people (`zentrova render`, `play`) refuses by name, where the graph itself logs or
// ignores it. It refuses
// - keys the graph, a node or a connection does not take ("propertys", "conections");
// - node types no factory publishes, and properties and configuration keys a node takes not: those
//   its type information publishes, and those its factory registered beside it (NodeKeys: the keys
//   its constructor reads and the names its setValue answers, which a type's information need not
//   show), read-only properties refused;
// - values of another type than the type information gives, or not among its "options", naming the
//   node and the key; values of keys the factory declared (NodeKeys) that their entries refuse, a
//   range included;
// - a node without an ID (no connection could name it), two nodes with one ID, and connections
//   naming a node the graph does not have.
// A number outside the type information's "min" and "max" is no fault: those describe what a key
// is meant for, and the node's own setter refuses what it cannot take. A reader that wants to say
// so passes `warnings`, which gets one line per such value naming the node, the key, the value and
// the range.
// A node's "graph" (subgraph nodes) and "node" (resampled nodes) are read as strictly, at any depth.
// The node types are looked up in the object-type registry, so the SDK must have started.
//
// Control thread; no state.
class GraphDescriptionCheck {
public:
    GraphDescriptionCheck() = delete;

    // The graph's type information with what it inherits, merged once and shared while the base
    // builder the SDK hands in stays the same: a process that renders one graph reads it several
    // times (the host's check, the engine's, the graph's own set-up), and each merge copies a few
    // hundred maps.
    static std::shared_ptr<const ZVAnyMap> graphTypeInfo();

    // The first fault of a graph creation map (its "config"/"configuration" read as the graph
    // factory reads it) or of a configuration as AudioGraph takes it; nothing when there is none.
    static std::optional<Error> check(const ZVAnyMap& description, std::vector<std::string>* warnings = nullptr);

    // The first fault of `values` against the section ("properties" or "configuration") of a type
    // information map: an unknown key, a read-only property, a value of the wrong type (values out
    // of range go to `warnings`, when given). Keys of `unpublished` (a NodeKeys section), when
    // given, are taken as well: held to their declared entries (their ranges refused), or a
    // configuration key to the property of its name; other keys the section does not list are
    // refused. `owner` begins each message ("Node 'g' (Zentrova.Gain)").
    static std::optional<Error> checkValues(const std::string& owner, const ZVAnyMap& typeInfo, const char* section,
                                            const ZVAnyMap& values, const ZVAnyMap* unpublished = nullptr,
                                            std::vector<std::string>* warnings = nullptr);

    // The first fault of an array of objects (an engine's "inputFiles") whose objects take the keys
    // of `entryKeys`, each a configuration entry: an entry that is no object, a key it does not
    // list, a value of the wrong type (out of range: to `warnings`). `key` names the array in the
    // message.
    static std::optional<Error> checkEntries(const std::string& owner, const std::string& key, const ZVAny& value,
                                             const ZVAnyMap& entryKeys, std::vector<std::string>* warnings = nullptr);

    // One value against its entry: its type and "options" refused, a number outside "min" and
    // "max" only noted in `warnings` (when given). `owner` begins the message.
    static std::optional<Error> checkDescribedValue(const std::string& owner, const std::string& key,
                                                    const ZVAny& value, const ZVAnyMap& entry,
                                                    std::vector<std::string>* warnings);

    // The output buses of a graph description (a creation map or bare) that no connection reaches,
    // in order: what a host warns of, since they give silence. A connection without an index takes
    // the first free bus.
    static std::vector<size_t> unreachedOutputs(const ZVAnyMap& description);

    // The keys a node's description takes ("type", "id", "config", "properties" and their other
    // spellings), sorted.
    static const std::vector<std::string>& nodeKeys();

    // "a, b, c": the keys of a map, for messages that say what would have been taken.
    static std::string listKeys(const ZVAnyMap& map);
    static std::string listNames(const std::vector<std::string>& names);
};

} // namespace zentrova
