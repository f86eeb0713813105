// The graph's published type information.
#include <zentrova/graph/AudioGraph.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace zentrova;

namespace {

// The names go into a sorted set, so a comparison ignores the order in which the map yields its
// entries, while a missing or an extra key still fails it.
std::set<std::string> keys(const ZVAnyMap& map) {
    std::set<std::string> result;
    for (const auto& [key, value] : map)
        result.insert(key);
    return result;
}

// Asks the graph type for its information anew on each call and hands back one nested map by
// value, so a test can keep the section without holding the top-level map.
ZVAnyMap section(const char* name) {
    return AudioGraph::getObjectTypeInfo().get<ZVAnyMap>(name);
}

} // namespace

TEST(AudioGraphTypeInfo, TopLevelIsTheGraphType) {
    const ZVAnyMap info = AudioGraph::getObjectTypeInfo();
    EXPECT_EQ(keys(info),
              (std::set<std::string>{"type", "subtype", "description", "configuration", "actions"}));
    EXPECT_EQ(info.get<std::string>("type"), "graph");
    EXPECT_EQ(info.get<std::string>("subtype"), "Zentrova.AudioGraph");
    // Two separate calls are compared as JSON text, which covers the nested entries too: asking
    // again must give the same content.
    EXPECT_EQ(ZVAnyMap::mapToJson(info), ZVAnyMap::mapToJson(AudioGraph::getObjectTypeInfo()));
}

TEST(AudioGraphTypeInfo, ConfigurationEntries) {
    const ZVAnyMap configuration = section("configuration");
    EXPECT_EQ(keys(configuration),
              (std::set<std::string>{"maxNumberOfChannels", "maxNumberOfFrames", "sampleRate", "bufferSize",
                                     "numberOfInputs", "numberOfOutputs", "nodes", "connections",
                                     "dataConnections"}));
    // One expected numeric entry. The bounds are unsigned because the test reads them with
    // get<unsigned int>, although the entry's own "type" text is "int".
    struct Number {
        const char* name;
        unsigned int defaultValue;
        unsigned int minimum;
    };
    // A minimum of 0 marks values that may be zero: sampleRate, whose default is 0 as well, and
    // the two bus counts, which default to 1. The other three must be at least 1.
    for (const Number& n : {Number{"maxNumberOfChannels", 2, 1}, Number{"maxNumberOfFrames", 48000, 1},
                            Number{"sampleRate", 0, 0}, Number{"bufferSize", 512, 1},
                            Number{"numberOfInputs", 1, 0}, Number{"numberOfOutputs", 1, 0}}) {
        SCOPED_TRACE(n.name);
        const ZVAnyMap entry = configuration.get<ZVAnyMap>(n.name);
        // The key set is compared whole, so a numeric entry that gains a "max", say, fails here
        // until the expectation is changed with it.
        EXPECT_EQ(keys(entry), (std::set<std::string>{"name", "type", "description", "default", "min"}));
        EXPECT_EQ(entry.get<std::string>("name"), n.name);
        EXPECT_EQ(entry.get<std::string>("type"), "int");
        EXPECT_EQ(entry.get<unsigned int>("default"), n.defaultValue);
        EXPECT_EQ(entry.get<unsigned int>("min"), n.minimum);
    }
    // The list entries carry neither "default" nor "min"; the exact key set would show either one.
    for (const char* name : {"nodes", "connections", "dataConnections"}) {
        const ZVAnyMap entry = configuration.get<ZVAnyMap>(name);
        EXPECT_EQ(keys(entry), (std::set<std::string>{"name", "type", "description"}));
        EXPECT_EQ(entry.get<std::string>("type"), "array");
    }
}

TEST(AudioGraphTypeInfo, ActionEntries) {
    const ZVAnyMap actions = section("actions");
    EXPECT_EQ(keys(actions), (std::set<std::string>{"addNode", "removeNode", "connect", "disconnect",
                                                    "addConnection", "removeConnection"}));
    // For an action that returns nothing the key must be absent, not present with an empty value.
    for (const char* name : {"removeNode", "connect", "disconnect", "removeConnection"})
        EXPECT_FALSE(actions.get<ZVAnyMap>(name).hasKey("returnType")) << name;
    for (const char* name : {"addNode", "addConnection"})
        EXPECT_EQ(actions.get<ZVAnyMap>(name).get<std::string>("returnType"), "string") << name;

    const ZVAnyMap connect = actions.get<ZVAnyMap>("connect").get<ZVAnyMap>("parameters");
    EXPECT_EQ(keys(connect), (std::set<std::string>{"sourceNode", "destinationNode", "sourceBusIndex",
                                                    "destinationBusIndex"}));
    // The same parameter differs between the two actions: connect may leave out the source bus
    // index, while disconnect has to be given it.
    EXPECT_TRUE(connect.get<ZVAnyMap>("sourceBusIndex").get<bool>("isOptional"));
    const ZVAnyMap disconnect = actions.get<ZVAnyMap>("disconnect").get<ZVAnyMap>("parameters");
    EXPECT_FALSE(disconnect.get<ZVAnyMap>("sourceBusIndex").get<bool>("isOptional"));
    const ZVAnyMap addNode = actions.get<ZVAnyMap>("addNode").get<ZVAnyMap>("parameters");
    EXPECT_EQ(keys(addNode), (std::set<std::string>{"type", "id", "config"}));
    EXPECT_EQ(addNode.get<ZVAnyMap>("config").get<std::string>("type"), "object");
    // An action is identified only by its key in the map, unlike a configuration entry, which
    // repeats its key under "name".
    EXPECT_FALSE(actions.get<ZVAnyMap>("addNode").hasKey("name"));
}
