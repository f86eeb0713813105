// The published vocabulary of the graph object type: its configuration keys and its actions. A
// fixed literal; nothing here depends on a graph instance.

#include <zentrova/graph/AudioGraph.h>

#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

namespace {

// Builds the schema entry for one whole-number setting. The default comes before the minimum and
// both are unsigned int, so swapped arguments still compile: bufferSize passes 512, 1 and so
// publishes a default of 512 and a minimum of 1. There is no field for an upper bound, so a limit
// such as the widest internal bus can only be told in the description.
ZVAnyMap numberEntry(const char* name, unsigned int defaultValue, unsigned int minimum,
                     const char* description) {
    return ZVAnyMap{
        {CONFIGURATION_FIELD_NAME, ZVAny(name)},
        {CONFIGURATION_FIELD_TYPE, ZVAny(CONFIGURATION_TYPE_INT)},
        {CONFIGURATION_FIELD_DESCRIPTION, ZVAny(description)},
        {CONFIGURATION_FIELD_DEFAULT, ZVAny(defaultValue)},
        {CONFIGURATION_FIELD_MIN_VALUE, ZVAny(minimum)},
    };
}

// Array settings carry neither a default nor a minimum. A reader of the schema has to accept
// entries without those two keys, which numberEntry always sets.
ZVAnyMap listEntry(const char* name, const char* description) {
    return ZVAnyMap{
        {CONFIGURATION_FIELD_NAME, ZVAny(name)},
        {CONFIGURATION_FIELD_TYPE, ZVAny(CONFIGURATION_TYPE_ARRAY)},
        {CONFIGURATION_FIELD_DESCRIPTION, ZVAny(description)},
    };
}

// Unlike the two entry builders above, this returns the map already wrapped in a ZVAny, so the
// result can stand directly as a value in an action's parameter map. The isOptional flag is
// written for required parameters too, as false, rather than being left out.
ZVAny parameter(const char* name, const char* type, bool isOptional, const char* description) {
    return ZVAny(ZVAnyMap{
        {ACTION_PARAMETER_FIELD_NAME, ZVAny(name)},
        {ACTION_PARAMETER_FIELD_TYPE, ZVAny(type)},
        {ACTION_PARAMETER_FIELD_DESCRIPTION, ZVAny(description)},
        {ACTION_PARAMETER_FIELD_IS_OPTIONAL, ZVAny(isOptional)},
    });
}

// The entries are set one by one: a brace list would copy the parameters, and the entry, again.
ZVAny action(const char* description, ZVAnyMap parameters) {
    // The elements of a brace list are const and cannot be moved from, whereas set can be handed a
    // temporary. The parameters arrive by value for the same reason: the map belongs to this call
    // and can be given away.
    ZVAnyMap entry;
    entry.set(ACTION_FIELD_DESCRIPTION, ZVAny(description));
    entry.set(ACTION_FIELD_PARAMETERS, ZVAny(std::move(parameters)));
    return ZVAny(std::move(entry));
}

// Same entry as action() builds, plus the two return fields. Actions that return nothing go
// through action() and lack both keys, so their absence is what marks an action without a result.
ZVAny actionWithResult(const char* description, ZVAnyMap parameters, const char* returnType,
                       const char* returnDescription) {
    ZVAnyMap entry;
    entry.set(ACTION_FIELD_DESCRIPTION, ZVAny(description));
    entry.set(ACTION_FIELD_PARAMETERS, ZVAny(std::move(parameters)));
    entry.set(ACTION_FIELD_RETURN_TYPE, ZVAny(returnType));
    entry.set(ACTION_FIELD_RETURN_DESCRIPTION, ZVAny(returnDescription));
    return ZVAny(std::move(entry));
}

// Each setting's name is written twice, as the key here and as the name field inside its entry;
// nothing checks that they agree, so a rename has to change both.
ZVAnyMap configurationEntries() {
    // The numbers are literals, not read from a graph's settings. With the first two defaults, one
    // pool buffer takes 2 channels x 48000 frames x 4 bytes = 384000 bytes, and raising either
    // value grows every buffer in the pool. The sampleRate minimum is 0 rather than 1 because 0 is
    // a meaningful value: initialiseRuntime then returns before it creates a resampler.
    return ZVAnyMap{
        {"maxNumberOfChannels",
         ZVAny(numberEntry(
             "maxNumberOfChannels", 2, 1,
             "Maximum channels per internal audio bus. Sizes the pre-allocated buffer pool; must be >= "
             "the widest internal bus the graph will produce."))},
        {"maxNumberOfFrames",
         ZVAny(numberEntry(
             "maxNumberOfFrames", 48000, 1,
             "Maximum frames per internal audio bus. Sizes the pre-allocated buffer pool; must be >= "
             "the largest per-call frame count the graph will process."))},
        {"sampleRate",
         ZVAny(numberEntry(
             "sampleRate", 0, 0,
             "Fixed processing sample rate of the audio graph. When set to SAMPLE_RATE_UNDEFINED (0), "
             "the graph runs at the dynamic sample rate provided by the caller and no resampler is "
             "created."))},
        {"bufferSize",
         ZVAny(numberEntry("bufferSize", 512, 1,
                           "Fixed processing buffer size of the audio graph. Only used when sampleRate "
                           "is set to a non-zero value."))},
        {"numberOfInputs",
         ZVAny(numberEntry("numberOfInputs", 1, 0,
                           "Number of input audio buses of the audio graph's input node."))},
        {"numberOfOutputs",
         ZVAny(numberEntry("numberOfOutputs", 1, 0,
                           "Number of output audio buses of the audio graph's output node."))},
        {"nodes", ZVAny(listEntry("nodes", "List of nodes in the audio graph."))},
        {"connections",
         ZVAny(
             listEntry("connections", "List of audio connections between audio nodes in the audio graph."))},
        {"dataConnections",
         ZVAny(listEntry("dataConnections", "List of data connections between nodes in the audio graph."))},
    };
}

// Set one by one: a brace list would copy each action's map once more.
ZVAnyMap actionEntries() {
    // Both endpoint parameters are built once and used by connect and disconnect, so the two
    // actions describe their nodes in the same words. They are const because each is listed twice
    // and must still be whole the second time.
    const ZVAny sourceNode =
        parameter("sourceNode", ACTION_PARAMETER_TYPE_STRING, false, "The ID of the source node.");
    const ZVAny destinationNode =
        parameter("destinationNode", ACTION_PARAMETER_TYPE_STRING, false, "The ID of the destination node.");
    ZVAnyMap entries;
    // Only the type is required. The returned ID matters most when the caller gave none, as it is
    // then the way to name the node in later actions.
    entries.set(
        "addNode",
        actionWithResult(
            "Adds a node to the audio graph and returns its object ID.",
            ZVAnyMap{
                {"type", parameter("type", ACTION_PARAMETER_TYPE_STRING, false,
                                   "The fully-qualified node type to instantiate.")},
                {"id", parameter("id", ACTION_PARAMETER_TYPE_STRING, true,
                                 "Optional object ID for the new node. Auto-generated if omitted.")},
                {"config", parameter("config", ACTION_PARAMETER_TYPE_OBJECT, true,
                                     "Optional node-specific configuration map.")},
            },
            ACTION_RETURN_TYPE_STRING,
            "Object ID of the created node, for use in connections. Matches the requested `id` when one was "
            "given, otherwise generated."));
    // Takes the same object ID that addNode returns.
    entries.set("removeNode", action("Removes a node from the audio graph by ID.",
                                     ZVAnyMap{{"id", parameter("id", ACTION_PARAMETER_TYPE_STRING, false,
                                                               "The ID of the node to remove.")}}));
    // The bus indices are optional here. No result is published, so a caller that leaves them out
    // is not told through this action which buses were chosen.
    entries.set(
        "connect",
        action(
            "Creates an audio bus connection between two nodes.",
            ZVAnyMap{
                {"sourceNode", sourceNode},
                {"destinationNode", destinationNode},
                {"sourceBusIndex",
                 parameter("sourceBusIndex", ACTION_PARAMETER_TYPE_INT, true,
                           "Output bus index on the source node. First available bus is used if omitted.")},
                {"destinationBusIndex",
                 parameter(
                     "destinationBusIndex", ACTION_PARAMETER_TYPE_INT, true,
                     "Input bus index on the destination node. First available bus is used if omitted.")},
            }));
    // All four values are required, unlike in connect: a bus connection has no ID of its own and
    // is named by its two nodes and two bus indices.
    entries.set(
        "disconnect",
        action("Removes an audio bus connection between two nodes.",
               ZVAnyMap{
                   {"sourceNode", sourceNode},
                   {"destinationNode", destinationNode},
                   {"sourceBusIndex", parameter("sourceBusIndex", ACTION_PARAMETER_TYPE_INT, false,
                                                "Output bus index on the source node.")},
                   {"destinationBusIndex", parameter("destinationBusIndex", ACTION_PARAMETER_TYPE_INT, false,
                                                     "Input bus index on the destination node.")},
               }));
    // Data connections are handled apart from bus connections: each end is one URI instead of a
    // node and a bus index, and the result is an ID by which the connection is later removed.
    entries.set(
        "addConnection",
        actionWithResult(
            "Creates a data connection from a source node event to a destination node action. Returns the "
            "new "
            "connection ID.",
            ZVAnyMap{
                {"source", parameter("source", ACTION_PARAMETER_TYPE_STRING, false,
                                     "Source URI in the form '<nodeID>/events/<eventName>'.")},
                {"destination", parameter("destination", ACTION_PARAMETER_TYPE_STRING, false,
                                          "Destination URI in the form '<nodeID>/actions/<actionName>'.")},
            },
            ACTION_RETURN_TYPE_STRING,
            "Object ID of the created connection, for use with `removeConnection`. Matches the requested "
            "`id` "
            "when one was given, otherwise generated."));
    entries.set("removeConnection",
                action("Removes a data connection by ID.",
                       ZVAnyMap{{"id", parameter("id", ACTION_PARAMETER_TYPE_STRING, false,
                                                 "The ID of the data connection to remove.")}}));
    return entries;
}

} // namespace

// Returns by value, so callers such as a merge can change their map without touching the shared
// one. The language runs the initialiser of a local static once, even when several threads make
// the first call together; if it throws, the next call tries again.
ZVAnyMap AudioGraph::getObjectTypeInfo() {
    // Fixed text, built once (and never destroyed, so that it outlives every caller): a copy of the
    // built map costs a fraction of building it, and a merge asks for it twice (the graph's own
    // and, as the base the SDK hands in, what it inherits).
    // The two sections are moved in rather than listed: a brace list copies them whole once more.
    static const ZVAnyMap* const info = [] {
        auto* built = new ZVAnyMap{
            {OBJECT_TYPE_FIELD_TYPE, ZVAny(OBJECT_TYPE)},
            {OBJECT_TYPE_FIELD_SUBTYPE, ZVAny(OBJECT_SUBTYPE)},
            {OBJECT_TYPE_FIELD_DESCRIPTION,
             ZVAny("A directed graph of audio nodes connected by buses, the core Zentrova processing unit.")},
        };
        // Both sections are set before the pointer is returned, and from then on the map is
        // reachable only through a pointer to const, so no caller can see it half built or alter
        // it.
        built->set(OBJECT_TYPE_FIELD_CONFIGURATION, ZVAny(configurationEntries()));
        built->set(OBJECT_TYPE_FIELD_ACTIONS, ZVAny(actionEntries()));
        return built;
    }();
    return *info;
}

} // namespace zentrova
