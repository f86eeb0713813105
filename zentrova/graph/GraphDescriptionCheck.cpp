/*
 * Checks the map that describes an audio graph against the published type information and returns
 * the first fault found, or nothing. check() first lays a nested configuration flat, then tests
 * the graph's own keys and values, the nodes, the connections and the data connections. The nodes
 * have to come before the connections, because checking them collects the IDs that connections may
 * name. Graphs held inside a node go back through check(), and wrapped nodes through checkNode,
 * with the outer node's name put before the message. Values out of range do not stop the check:
 * they are added to the caller's warning list, if there is one.
 */
#include <zentrova/graph/GraphDescriptionCheck.h>

#include <zentrova/core/ZVAnyVector.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/NodeFactoryRegistry.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/SchemaValueCheck.h>
#include <zentrova/objects/ZentrovaObjectRegistry.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

namespace zentrova {

namespace {

// Nodes of these two types are passed by checkNode after the key and type tests, without a type
// lookup.
constexpr const char* kInputType = "Zentrova.GraphInput";
constexpr const char* kOutputType = "Zentrova.GraphOutput";

// Keys a creation map carries beside an object's own configuration.
const std::vector<std::string> kGraphCreationKeys{"id", "objectID", "properties"};
// Several keys come in pairs for the same thing: "objectID" or "id", "objectSubtype" or "type",
// "configuration" or "config". checkNode decides which one counts when both are there.
const std::vector<std::string> kNodeKeys{"config", "configuration", "id", "objectID", "objectSubtype", "properties",
                                         "type"};
const std::vector<std::string> kConnectionKeys{"destinationBusIndex", "destinationNode", "sourceBusIndex",
                                               "sourceNode"};
const std::vector<std::string> kDataConnectionKeys{"destination", "source"};

bool contains(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& each : names)
        if (each == name)
            return true;
    return false;
}

// Null both when the section is missing and when it is not a map, so callers treat the two alike.
const ZVAnyMap* sectionOf(const ZVAnyMap& info, const char* section) {
    const ZVAny* found = info.find(section);
    return found != nullptr ? found->asMap() : nullptr;
}

// A value that is not a string counts as missing: a node with the number 7 as its "id" has no ID
// here. An empty string is still returned, so callers that need a name test for that themselves.
std::optional<std::string> textOf(const ZVAnyMap& map, const char* key) {
    const ZVAny* value = map.find(key);
    if (value == nullptr || value->type() != ZVAnyType::String)
        return std::nullopt;
    return ZVAny::convert<std::string>(*value);
}

// The published node types a check meets, by subtype, their inherited entries merged in, with the
// keys their factories registered beside them: each looked up (and its map built) once per check,
// the types the graph does not name never.
class NodeTypes {
public:
    struct Type {
        std::shared_ptr<const ZVAnyMap> info;
        // Empty when the registry has no keys for this subtype; then only the published entries
        // are accepted.
        std::optional<NodeKeys> keys;
    };

    const Type* find(const std::string& type) {
        auto known = byName_.find(type);
        // A failed lookup is stored as a null entry, so an unknown name is not looked up twice
        // either.
        if (known == byName_.end())
            known = byName_.emplace(type, lookUp(type)).first;
        return known->second;
    }

private:
    const Type* lookUp(const std::string& type) {
        const ZentrovaObjectRegistry& registry = ZentrovaObjectRegistry::getInstance();
        std::string subtype = type;
        std::shared_ptr<const ZVAnyMap> info = registry.getMergedObjectType("node", subtype);
        // A type without its namespace is offered to every factory: of the published types of that
        // name, the first by subtype.
        if (!info && type.find('.') == std::string::npos) {
            std::vector<std::string> named;
            for (const std::string& each : registry.getSubtypes("node")) {
                // The name is compared with what follows the first dot, up to the end. "Gain"
                // therefore matches "Acme.Gain", but not "Acme.Mix.Gain", whose remainder is
                // "Mix.Gain".
                const size_t dot = each.find('.');
                if (dot != std::string::npos && each.compare(dot + 1, std::string::npos, type) == 0)
                    named.push_back(each);
            }
            // Sorting makes the choice independent of the order in which the registry lists its
            // subtypes.
            std::sort(named.begin(), named.end());
            for (auto each = named.begin(); each != named.end() && !info; ++each)
                if ((info = registry.getMergedObjectType("node", *each)))
                    subtype = *each;
        }
        if (!info)
            return nullptr;
        // Filed under the full subtype, so a short name and the full one share a single entry and
        // the keys are fetched once.
        auto merged = merged_.find(subtype);
        if (merged == merged_.end())
            merged = merged_
                         .emplace(subtype, Type{std::move(info), NodeFactoryRegistry::getNodeKeys(subtype)})
                         .first;
        // Elements of a std::map stay where they are when others are added, so the pointers kept
        // in byName_ remain valid as merged_ grows.
        return &merged->second;
    }

    // By subtype; the names a graph used, to their entry there (null for an unknown type).
    std::map<std::string, Type> merged_;
    std::map<std::string, const Type*> byName_;
};

Error unknownKey(const std::string& key, const std::string& where, const std::vector<std::string>& known) {
    return Error{"Unknown key '" + key + "' in " + where + " (it takes " + GraphDescriptionCheck::listNames(known) + ")."};
}

// Checks one node and files its ID in `ids`, which the connection check reads later. `index`
// counts from 0 and only serves to name a node without an ID. `needsID` is false for a wrapped
// node, which no connection can name.
std::optional<Error> checkNode(const ZVAnyMap& node, size_t index, NodeTypes& types, std::set<std::string>& ids,
                               bool needsID, std::vector<std::string>* warnings) {
    // "objectID" wins when it holds text, even empty text; "id" is read only otherwise.
    const std::optional<std::string> id = textOf(node, "objectID") ? textOf(node, "objectID") : textOf(node, "id");
    // The name always begins with "node ", so the substr(5) calls below can drop those five
    // characters and put a capital "Node " in front. A nameless node at index 2 reads "node 3",
    // then "Node 3".
    std::string name = id && !id->empty() ? "node '" + *id + "'" : "node " + std::to_string(index + 1);
    for (const auto& [key, value] : node)
        if (!contains(kNodeKeys, key))
            return unknownKey(key, name, kNodeKeys);
    const std::optional<std::string> type = textOf(node, "objectSubtype") ? textOf(node, "objectSubtype")
                                                                          : textOf(node, "type");
    if (!type)
        return Error{"Node " + name.substr(5) + " has no \"type\" text."};
    // The graph's endpoints leave here before their ID is filed; connections reach them under the
    // fixed names that check() adds.
    if (*type == kInputType || *type == kOutputType)
        return std::nullopt;
    // Connections name their nodes by ID: a node of a graph without one could never be joined to
    // anything, and a connection meant for it would be refused as naming no node.
    if (needsID && (!id || id->empty()))
        return Error{"Node " + name.substr(5) + " (" + *type + ") has no \"id\": connections name nodes by it."};
    // insert() both files the ID and tells whether it was already there, so the second node with
    // the same ID is the one reported.
    if (id && !id->empty() && !ids.insert(*id).second)
        return Error{"Duplicate node ID '" + *id + "': each node of a graph needs an ID of its own."};
    const NodeTypes::Type* found = types.find(*type);
    if (found == nullptr)
        return Error{"Node " + name.substr(5) + ": no node type '" + *type + "' is published."};
    const ZVAnyMap& info = *found->info;
    // Names the full subtype from the type information, so a type written without its namespace
    // shows in messages as the type it was resolved to.
    const std::string owner = "Node " + name.substr(5) + " (" + textOf(info, OBJECT_TYPE_FIELD_SUBTYPE).value_or(*type) + ")";
    // "configuration" is preferred over "config"; the pointer stays null when the node has
    // neither, and the loop below then skips that section.
    const char* configKey = node.hasKey("configuration") ? "configuration" : (node.hasKey("config") ? "config" : nullptr);
    // Pairs the key used in the description with the section of the type information that
    // describes it, so both go through the same check.
    for (const auto& [key, section] : {std::pair{configKey, OBJECT_TYPE_FIELD_CONFIGURATION},
                                       std::pair<const char*, const char*>{"properties", OBJECT_TYPE_FIELD_PROPERTIES}}) {
        if (key == nullptr || !node.hasKey(key))
            continue;
        const ZVAnyMap* values = node.find(key)->asMap();
        if (values == nullptr)
            return Error{owner + ": Value for '" + key + "' must be an object."};
        // What the node reads beyond its published information, as its factory registered it.
        const ZVAnyMap* unpublished = nullptr;
        // Comparing through string_view compares the characters; two const char* would compare
        // addresses.
        if (found->keys)
            unpublished = std::string_view(section) == OBJECT_TYPE_FIELD_PROPERTIES ? &found->keys->properties
                                                                                    : &found->keys->configuration;
        if (std::optional<Error> fault =
                GraphDescriptionCheck::checkValues(owner, info, section, *values, unpublished, warnings))
            return fault;
    }
    // A node that holds a graph of its own (the subgraph nodes' "graph") or wraps a node (the
    // resampled nodes' "node") has them read as strictly as the graph around it.
    const ZVAnyMap* configuration = configKey != nullptr ? node.find(configKey)->asMap() : nullptr;
    if (configuration == nullptr)
        return std::nullopt;
    // An inner graph that is not a map is not followed here; its value has already been through
    // checkValues with the rest of the configuration.
    if (const ZVAny* inner = configuration->find("graph"); inner != nullptr && inner->asMap() != nullptr) {
        // Inner warnings go to a list of their own first, so that each can be given this node's
        // name before it joins the caller's list. Without a caller's list none are collected at
        // any depth.
        std::vector<std::string> innerWarnings;
        if (std::optional<Error> fault = GraphDescriptionCheck::check(*inner->asMap(), warnings ? &innerWarnings : nullptr))
            return Error{owner + ", in its graph: " + fault->message};
        if (warnings != nullptr) {
            // Said as a host says it of the graph it renders: the node's output gets silence there.
            for (const size_t bus : GraphDescriptionCheck::unreachedOutputs(*inner->asMap()))
                warnings->push_back(owner + ", in its graph: output bus " + std::to_string(bus) +
                                    " receives no connection: the node's output " + std::to_string(bus) +
                                    " gets silence");
            for (const std::string& warning : innerWarnings)
                warnings->push_back(owner + ", in its graph: " + warning);
        }
    }
    if (const ZVAny* inner = configuration->find("node"); inner != nullptr && inner->asMap() != nullptr) {
        // A fresh set, so the wrapped node may carry the same ID as a node of the surrounding
        // graph. The type cache is shared, and index 0 makes a nameless wrapped node "node 1" in
        // messages.
        std::set<std::string> innerIDs;
        if (std::optional<Error> fault = checkNode(*inner->asMap(), 0, types, innerIDs, false, warnings))
            return Error{owner + ", its node: " + fault->message};
    }
    return std::nullopt;
}

std::optional<Error> checkConnection(const ZVAnyMap& connection, size_t index, const std::set<std::string>& nodes) {
    const std::optional<std::string> source = textOf(connection, "sourceNode");
    const std::optional<std::string> destination = textOf(connection, "destinationNode");
    // Built before any test so that each message can use it. A missing end shows as a question
    // mark: the first connection with only a source "osc" reads "connection 1 (osc -> ?)".
    const std::string name = "connection " + std::to_string(index + 1) + " (" + source.value_or("?") + " -> " +
                             destination.value_or("?") + ")";
    for (const auto& [key, value] : connection)
        if (!contains(kConnectionKeys, key))
            return unknownKey(key, name, kConnectionKeys);
    if (!source || !destination)
        return Error{"The " + name + " needs a \"sourceNode\" and a \"destinationNode\" text."};
    for (const std::string& end : {*source, *destination}) {
        // "node.events/x" joins an event of a node to an action of another: the node is what
        // comes before the dot.
        const std::string node = end.substr(0, end.find('.'));
        if (nodes.count(node) == 0)
            return Error{"The " + name + " names no node of the graph: '" + node + "'."};
    }
    for (const char* key : {"sourceBusIndex", "destinationBusIndex"}) {
        // A bus index has no published entry to be checked against, so one is made here: an
        // integer with a minimum of 0. A missing index passes.
        const ZVAnyMap entry{{PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_INT)}, {PROPERTY_FIELD_MIN_VALUE, ZVAny(0)}};
        if (const ZVAny* bus = connection.find(key))
            if (std::optional<std::string> fault = SchemaValueCheck::check(key, *bus, entry))
                return Error{"The " + name + ": " + *fault};
    }
    return std::nullopt;
}

// The maps of a list, or the fault of a list that is none.
std::optional<Error> readList(const ZVAnyMap& configuration, const char* key, std::vector<const ZVAnyMap*>& maps) {
    const ZVAny* list = configuration.find(key);
    if (list == nullptr)
        return std::nullopt;
    if (list->asVector() == nullptr)
        return Error{"Value for '" + std::string(key) + "' must be an array."};
    for (const ZVAny& entry : *list->asVector()) {
        if (entry.asMap() == nullptr)
            return Error{"Each entry of '" + std::string(key) + "' must be an object."};
        maps.push_back(entry.asMap());
    }
    return std::nullopt;
}

} // namespace

const std::vector<std::string>& GraphDescriptionCheck::nodeKeys() {
    return kNodeKeys;
}

// Joins the names with commas for a message, such as "id, type"; an empty list reads "none" so
// that the sentence stays complete.
std::string GraphDescriptionCheck::listNames(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "none" : text;
}

std::string GraphDescriptionCheck::listKeys(const ZVAnyMap& map) {
    std::vector<std::string> names;
    for (const auto& [key, value] : map)
        names.push_back(key);
    return listNames(names);
}

// Checks each given value against its entry in one section of the type information and stops at
// the first fault. Keys that were declared but not given are not reported. `unpublished` holds
// further keys the node reads and may be null, as may `warnings`.
std::optional<Error> GraphDescriptionCheck::checkValues(const std::string& owner, const ZVAnyMap& typeInfo,
                                                        const char* section, const ZVAnyMap& values,
                                                        const ZVAnyMap* unpublished,
                                                        std::vector<std::string>* warnings) {
    const bool properties = std::string(section) == OBJECT_TYPE_FIELD_PROPERTIES;
    const ZVAnyMap* declared = sectionOf(typeInfo, section);
    const ZVAnyMap none;
    // A type without this section is treated as declaring nothing, so a key then passes only if it
    // is among the unpublished ones.
    const ZVAnyMap& entries = declared != nullptr ? *declared : none;
    for (const auto& [key, value] : values) {
        const ZVAny* found = entries.find(key);
        const ZVAnyMap* entry = found != nullptr ? found->asMap() : nullptr;
        if (entry == nullptr) {
            // The node reads it, its type information does not describe it: held to its declared
            // entry. One a property of that name describes is not held to that property's type: a
            // constructor may take more than the property's setter (a timer's event data, stored
            // as given), and the node's own reading names what it refuses.
            if (unpublished != nullptr && unpublished->hasKey(key)) {
                // The key's own declaration decides here, and an accepted value skips the
                // read-only, option and range tests below, which need a published entry.
                if (std::optional<std::string> refused = NodeKeys::refusal(*unpublished, key, value))
                    return Error{owner + ": " + *refused};
                continue;
            }
            // The set merges the published and unpublished names for the message, in sorted order
            // and without repeating a name found in both.
            std::set<std::string> taken;
            for (const auto& [name, each] : entries)
                taken.insert(name);
            if (unpublished != nullptr)
                for (const auto& [name, each] : *unpublished)
                    taken.insert(name);
            return Error{owner + " has no " + (properties ? "property" : "configuration key") + " '" + key + "' (its " +
                         (properties ? "properties: " : "configuration keys: ") +
                         listNames(std::vector<std::string>(taken.begin(), taken.end())) + ")."};
        }
        // The type is tested before the conversion, so only a real true marks a property as
        // read-only. The flag is ignored for configuration keys.
        const ZVAny* readOnly = entry->find(PROPERTY_FIELD_READ_ONLY);
        if (properties && readOnly != nullptr && readOnly->type() == ZVAnyType::Bool && ZVAny::convert<bool>(*readOnly))
            return Error{owner + ": property '" + key + "' is read-only."};
        if (std::optional<Error> fault = checkDescribedValue(owner, key, value, *entry, warnings))
            return fault;
    }
    return std::nullopt;
}

std::optional<Error> GraphDescriptionCheck::checkEntries(const std::string& owner, const std::string& key,
                                                         const ZVAny& value, const ZVAnyMap& entryKeys,
                                                         std::vector<std::string>* warnings) {
    const ZVAnyVector* list = value.asVector();
    // A value that is not a list passes here, since this only looks at the entries of a list.
    if (list == nullptr)
        return std::nullopt;
    for (size_t i = 0; i < list->size(); ++i) {
        const std::string where = owner + ": entry " + std::to_string(i + 1) + " of '" + key + "'";
        const ZVAnyMap* object = (*list)[i].asMap();
        if (object == nullptr)
            return Error{where + " must be an object."};
        // Each key present must be described in `entryKeys`; keys left out are not reported.
        // `where` carries the position counted from 1, so index 0 reads "entry 1 of".
        for (const auto& [name, each] : *object) {
            const ZVAny* found = entryKeys.find(name);
            if (found == nullptr || found->asMap() == nullptr)
                return Error{where + " has no key '" + name + "' (it takes " + listKeys(entryKeys) + ")."};
            if (std::optional<Error> fault = checkDescribedValue(where, name, each, *found->asMap(), warnings))
                return fault;
        }
    }
    return std::nullopt;
}

std::optional<Error> GraphDescriptionCheck::checkDescribedValue(const std::string& owner, const std::string& key,
                                                                const ZVAny& value, const ZVAnyMap& entry,
                                                                std::vector<std::string>* warnings) {
    // The type is tested first, then the options; either one refuses the value. A value outside
    // its range is only a warning and is accepted, and the range is not tested at all when no
    // warnings are wanted.
    if (std::optional<std::string> fault = SchemaValueCheck::checkType(key, value, entry))
        return Error{owner + ": " + *fault};
    if (std::optional<std::string> fault = SchemaValueCheck::checkOptions(key, value, entry))
        return Error{owner + ": " + *fault};
    if (warnings != nullptr)
        if (std::optional<std::string> outside = SchemaValueCheck::outsideRange(key, value, entry))
            warnings->push_back(owner + ": " + *outside + "; it is used as given.");
    return std::nullopt;
}

// What the merge reads is fixed text and the base builder that the SDK hands in, so one merge
// serves until that builder changes.
std::shared_ptr<const ZVAnyMap> GraphDescriptionCheck::graphTypeInfo() {
    static std::mutex mutex;
    static ZentrovaObjectRegistry::BaseTypeInfoBuilder mergedWith = nullptr;
    static std::shared_ptr<const ZVAnyMap> merged;
    // Fetched before the lock is taken, so the registry is not called for it while this mutex is
    // held.
    const ZentrovaObjectRegistry::BaseTypeInfoBuilder builder =
        ZentrovaObjectRegistry::getInstance().getBaseTypeInfoBuilder("AudioGraph");
    std::lock_guard lock(mutex);
    // Merged on first use and again when the builder differs from the one used last. Replacing the
    // pointer leaves earlier callers their map, because they hold a share in it.
    if (merged == nullptr || mergedWith != builder) {
        merged = std::make_shared<const ZVAnyMap>(mergeInheritedObjectTypeInfo(AudioGraph::getObjectTypeInfo()));
        mergedWith = builder;
    }
    return merged;
}

std::optional<Error> GraphDescriptionCheck::check(const ZVAnyMap& description, std::vector<std::string>* warnings) {
    // A creation map with its configuration nested is read as the graph factory reads it: the
    // keys beside the nested map laid over it.
    const char* nestedKey =
        description.hasKey("configuration") ? "configuration" : (description.hasKey("config") ? "config" : nullptr);
    // Declared at function level because the node and connection pointers gathered below may point
    // into it until the function ends.
    ZVAnyMap merged;
    if (nestedKey != nullptr) {
        const ZVAnyMap* nested = description.find(nestedKey)->asMap();
        if (nested == nullptr)
            return Error{"The graph: Value for '" + std::string(nestedKey) + "' must be an object."};
        // The nested map is copied first and the outer keys are set over it, so the outer value
        // wins: nested "numberOfOutputs" 2 beside an outer 1 gives 1. The nesting keys themselves
        // are left out, or the key check below would meet them again.
        merged = *nested;
        for (const auto& [key, value] : description)
            if (key != "config" && key != "configuration")
                merged.set(key, value);
    }
    const ZVAnyMap& configuration = nestedKey != nullptr ? merged : description;
    // Holding the shared pointer keeps the map alive for `graphInfo` and `settings`, even if
    // another thread has a new one merged meanwhile.
    const std::shared_ptr<const ZVAnyMap> graphInfoHeld = GraphDescriptionCheck::graphTypeInfo();
    const ZVAnyMap& graphInfo = *graphInfoHeld;
    const ZVAnyMap* settings = sectionOf(graphInfo, OBJECT_TYPE_FIELD_CONFIGURATION);
    std::vector<std::string> graphKeys = kGraphCreationKeys;
    if (settings != nullptr)
        for (const auto& [key, entry] : *settings)
            graphKeys.push_back(key);
    // The order matters only for the message, which lists the accepted keys.
    std::sort(graphKeys.begin(), graphKeys.end());
    for (const auto& [key, value] : configuration) {
        if (!contains(graphKeys, key))
            return unknownKey(key, "the graph", graphKeys);
        // Creation keys such as "id" may have no entry among the settings; such a key is accepted
        // without a test of its value here.
        const ZVAny* found = settings != nullptr ? settings->find(key) : nullptr;
        if (found != nullptr && found->asMap() != nullptr)
            if (std::optional<Error> fault = checkDescribedValue("The graph", key, value, *found->asMap(), warnings))
                return fault;
    }
    if (const ZVAny* properties = configuration.find("properties")) {
        if (properties->asMap() == nullptr)
            return Error{"The graph: Value for 'properties' must be an object."};
        if (std::optional<Error> fault = checkValues("The graph", graphInfo, OBJECT_TYPE_FIELD_PROPERTIES,
                                                     *properties->asMap(), nullptr, warnings))
            return fault;
    }

    std::vector<const ZVAnyMap*> nodes;
    std::vector<const ZVAnyMap*> connections;
    std::vector<const ZVAnyMap*> dataConnections;
    // The three lists are read before any node is checked, so a malformed "connections" value is
    // reported ahead of a fault inside a node.
    for (const auto& [key, list] : {std::pair{"nodes", &nodes}, std::pair{"connections", &connections},
                                    std::pair{"dataConnections", &dataConnections}})
        if (std::optional<Error> fault = readList(configuration, key, *list))
            return fault;

    // One cache for the nodes of this graph; a graph nested in one of them builds its own in its
    // own check().
    NodeTypes types;
    std::set<std::string> ids;
    for (size_t i = 0; i < nodes.size(); ++i)
        if (std::optional<Error> fault = checkNode(*nodes[i], i, types, ids, true, warnings))
            return fault;
    // Connections may name the graph's two endpoints without the node list containing them, so
    // both names are added before the connections are checked.
    ids.insert("inputNode");
    ids.insert("outputNode");
    for (size_t i = 0; i < connections.size(); ++i)
        if (std::optional<Error> fault = checkConnection(*connections[i], i, ids))
            return fault;
    // Data connections are held to their keys only; their values are not read here.
    for (size_t i = 0; i < dataConnections.size(); ++i) {
        for (const auto& [key, value] : *dataConnections[i])
            if (!contains(kDataConnectionKeys, key))
                return unknownKey(key, "data connection " + std::to_string(i + 1), kDataConnectionKeys);
    }
    return std::nullopt;
}

// Lists the output buses that no connection feeds, counted from 0. It reports no faults: entries
// it cannot read are passed over, so it gives an answer even for a map that check() would refuse.
std::vector<size_t> GraphDescriptionCheck::unreachedOutputs(const ZVAnyMap& description) {
    const ZVAny* nestedValue = description.hasKey("configuration") ? description.find("configuration")
                                                                   : description.find("config");
    const ZVAnyMap* nested = nestedValue != nullptr ? nestedValue->asMap() : nullptr;
    // Looks beside the nested map first and inside it second, which gives outer keys the same
    // precedence as in check() without copying the map.
    auto find = [&](const char* key) {
        const ZVAny* found = description.find(key);
        return found != nullptr || nested == nullptr ? found : nested->find(key);
    };
    const ZVAny* count = find("numberOfOutputs");
    // A missing count means one output. A count that is not a number leaves this empty, and the
    // loop below then reports nothing.
    const std::optional<double> outputs = count != nullptr ? count->asNumber() : std::optional<double>(1.0);
    std::set<double> fed;
    size_t unindexed = 0;
    const ZVAny* connections = find("connections");
    if (connections != nullptr && connections->asVector() != nullptr)
        for (const ZVAny& each : *connections->asVector()) {
            const ZVAnyMap* connection = each.asMap();
            if (connection == nullptr || textOf(*connection, "destinationNode").value_or("") != "outputNode")
                continue;
            const ZVAny* bus = connection->find("destinationBusIndex");
            if (bus != nullptr && bus->asNumber())
                fed.insert(*bus->asNumber());
            else
                ++unindexed;
        }
    std::vector<size_t> unreached;
    // The MAX_BUSES bound keeps a huge count in the description from turning into a huge loop.
    for (double bus = 0; outputs && bus < *outputs && bus <= AudioGraph::MAX_BUSES; ++bus) {
        if (fed.count(bus) != 0)
            continue;
        // Each connection without an index takes the lowest bus that is still free. With four
        // outputs, one connection to bus 1 and one without an index, bus 0 goes to the latter, bus
        // 1 is fed, and the answer is 2 and 3.
        if (unindexed > 0) {
            --unindexed;
            continue;
        }
        unreached.push_back(static_cast<size_t>(bus));
    }
    return unreached;
}

} // namespace zentrova
