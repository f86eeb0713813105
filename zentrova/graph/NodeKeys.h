#pragma once

#include <zentrova/core/ZVAny.h>
#include <zentrova/core/ZVAnyMap.h>

#include <optional>
#include <string>
#include <vector>

namespace zentrova {

// What a node type takes that its published type information need not show: the configuration
// keys its constructor reads and the property names its setValue answers itself (beside the
// properties it registers), each to its entry ("type", "min", "max", "default"). An empty entry
// says the type information describes the key (its configuration entry, or the property of that
// name a constructor also reads); any other entry is the one declaration of what the node takes,
// and every reader holds values to it: the node's creation through its factory, a setValue through
// the SDK (JSON-RPC included) and the strict reading of graph descriptions (GraphDescriptionCheck).
// Unlike the type information's ranges, which describe what a key is meant for, a declared range is
// what the node can take: a value outside it is refused. A declared usual range ("usualMin",
// "usualMax") is what the key is meant for: a value outside it is taken, and its node's creation
// warns of it.
//
// Given with the type's registration and never published as type information, so `types` and
// "getTypeInfo" answer that as it is. A test builds every built-in type through a configuration
// that records what it reads, so a list cannot drift from its constructor.
//
// Control thread; read only once registered.
class NodeKeys {
public:
    ZVAnyMap configuration;
    ZVAnyMap properties;
    // What a node made without configuration holds for the keys (of either section) whose type
    // information and declaration give no default: a Gain's "gain" 1, null for a key that holds
    // nothing until it is given (a wrapped node, a URL). Shown to people only (`types --node`).
    ZVAnyMap defaults;

    // The keys of a section, in order.
    static std::vector<std::string> names(const ZVAnyMap& section);

    // The declared entry of `key` in a section, or null when the key is not listed or the type
    // information describes it.
    static const ZVAnyMap* declared(const ZVAnyMap& section, const std::string& key);

    // The default a node holds for `key`: its declared entry's, else the type information's entry
    // (`described`, may be null), else `defaults`; nothing when none of them says it.
    std::optional<ZVAny> defaultOf(const std::string& key, const ZVAnyMap* described) const;

    // The refusal of a value for a declared key ("Value for 'bpm' must be a whole number, at least
    // 0, not -5."), or nothing when it is taken or the key has no declared entry.
    static std::optional<std::string> refusal(const ZVAnyMap& section, const std::string& key, const ZVAny& value);

    // For a value a declared key takes: "'outputSampleRate' is 1000000, outside its usual range
    // (between 0 and 768000)", or nothing when it is within it or the key declares none.
    static std::optional<std::string> unusual(const ZVAnyMap& section, const std::string& key, const ZVAny& value);

    // What a sample rate takes, as a declared entry: a whole number from 0 (not set) to the largest
    // unsigned 32-bit word, usually between 0 and AudioGraph::MAX_SAMPLE_RATE, the highest a graph
    // usually runs at. Readers of a rate the type information describes (a graph's, a recorder's)
    // warn by its usual range too.
    static const ZVAnyMap& rate();
    // What a channel count takes, as a declared entry: a whole number to the largest unsigned
    // 32-bit word, usually at most AudioGraph::USUAL_MAX_CHANNELS (the type information's minimum
    // of 1 is warned of by readers of graph files). Readers of a count the type information
    // describes (a graph's, a recorder's) warn by its usual range; what the count costs in memory
    // is held to the buffered-audio limit where it is allocated.
    static const ZVAnyMap& channels();
};

} // namespace zentrova
