// Graphs from creation maps and from JSON text.
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/AudioGraphFactory.h>

#include "../support/CapturingLogDestination.h"
#include "../support/TestEventNode.h"
#include "GraphTestSetup.h"

#include <gtest/gtest.h>

#include <memory>

using namespace zentrova;
using namespace zentrova::test;

namespace {

class AudioGraphFactoryTest : public ::testing::Test {
protected:
    void SetUp() override { prepareGraphTests(); }
};

} // namespace

TEST_F(AudioGraphFactoryTest, TopLevelKeysWinOverTheNestedConfiguration) {
    // bufferSize is given twice, 128 in the nested map and 256 beside it, and the graph reports
    // 256. sampleRate stands only in the nested map and still arrives, so the two levels are
    // merged key by key.
    std::unique_ptr<AudioGraph> graph(AudioGraphFactory::createGraph(
        "g", ZVAnyMap{{"config", ZVAny(ZVAnyMap{{"sampleRate", ZVAny(48000)}, {"bufferSize", ZVAny(128)}})},
                      {"bufferSize", ZVAny(256)}}));
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->getObjectID(), "g");
    EXPECT_EQ(graph->getSampleRate(), 48000u);
    EXPECT_EQ(graph->getBufferSize(), 256u);
    EXPECT_EQ(graph->getParentObject(), nullptr);
    EXPECT_FALSE(isStored("g"));
}

TEST_F(AudioGraphFactoryTest, AMapWithoutANestedConfigurationIsTheConfiguration) {
    std::unique_ptr<AudioGraph> graph(
        AudioGraphFactory::createGraph("g", ZVAnyMap{{"maxNumberOfChannels", ZVAny(6)}}));
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->getMaxNumberOfChannels(), 6u);
    // When both spellings are present, the map under "configuration" is used: its key a is found,
    // although "config" holds a map too.
    EXPECT_EQ(getObjectConfig(ZVAnyMap{{"configuration", ZVAny(ZVAnyMap{{"a", ZVAny(1)}})},
                                       {"config", ZVAny(ZVAnyMap{{"b", ZVAny(2)}})}})
                  .hasKey("a"),
              true);
}

TEST_F(AudioGraphFactoryTest, AConfigurationThatIsNotAMapGivesNull) {
    CapturingLogDestination log(LogLevel::Error);
    // The key is present but holds the number 5. The factory does not fall back to reading the
    // outer map as the configuration; it logs an error and returns null.
    EXPECT_EQ(AudioGraphFactory::createGraph("g", ZVAnyMap{{"configuration", ZVAny(5)}}), nullptr);
    EXPECT_TRUE(log.contains("[AudioGraphFactory] Could not cast graph config to map."));
}

TEST_F(AudioGraphFactoryTest, ConstructionFailuresPassThroughCreateGraph) {
    // A caller of createGraph has two kinds of failure to handle: null for a configuration of the
    // wrong type, and an exception when the graph's own construction fails, here on -1 frames.
    // parseJSON turns the second kind into null as well.
    EXPECT_THROW(AudioGraphFactory::createGraph("g", ZVAnyMap{{"maxNumberOfFrames", ZVAny(-1)}}),
                 std::runtime_error);
}

TEST_F(AudioGraphFactoryTest, ParsesAGraphFromJSON) {
    // The connections use inputNode and outputNode without listing them under "nodes", because the
    // graph brings these two itself. Bus indices may be left out.
    const char* json = R"({
        "configuration": { "maxNumberOfChannels": 4 },
        "nodes": [ { "type": "Test.Sink", "id": "jsonSink" },
                   { "type": "Test.Events", "id": "jsonA" },
                   { "type": "Test.Events", "id": "jsonB" } ],
        "connections": [ { "sourceNode": "inputNode", "destinationNode": "jsonSink" },
                         { "sourceNode": "inputNode", "destinationNode": "outputNode", "sourceBusIndex": 0 } ],
        "dataConnections": [ { "source": "jsonA/events/tick", "destination": "jsonB/actions/receive" } ]
    })";
    std::unique_ptr<AudioGraph> graph(AudioGraphFactory::parseJSON(json));
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->getObjectID(), "");
    EXPECT_EQ(graph->getMaxNumberOfChannels(), 4u);
    // Only the two audio connections are counted; the entry under "dataConnections" is not among
    // them.
    EXPECT_EQ(graph->getNumberOfConnections(), 2u);
    EXPECT_TRUE(graph->isOutputNodeConnected());
    // One tick sent by jsonA has to arrive at jsonB's receive action through the parsed data
    // connection. The count is read straight afterwards, so delivery must be finished when
    // emitTick returns.
    dynamic_cast<TestEventNode*>(graph->getNodeByID("jsonA"))->emitTick(4);
    EXPECT_EQ(dynamic_cast<TestEventNode*>(graph->getNodeByID("jsonB"))->getReceivedCount(), 1u);
}

TEST_F(AudioGraphFactoryTest, BadJSONAndFailingGraphsGiveNull) {
    // The texts fail at different stages: one is no JSON, one names an unknown node type, one has
    // a value the graph's construction rejects, and one is valid JSON with an array where a map is
    // needed.
    for (const std::string& text :
         {std::string("not json"), std::string(R"({"nodes": [ {"type": "Nowhere.X"} ]})"),
          std::string(R"({"maxNumberOfChannels": -1})"), std::string("[1, 2]")}) {
        SCOPED_TRACE(text);
        // A new capture for each text, so that a line logged for an earlier text cannot satisfy
        // the check.
        CapturingLogDestination log(LogLevel::Error);
        EXPECT_EQ(AudioGraphFactory::parseJSON(text), nullptr);
        EXPECT_TRUE(log.contains("[AudioGraphFactory] Could not parse JSON config."));
    }
    // The cast makes the argument a const char*, so this passes a null pointer as the text; it
    // gives null like the bad texts.
    EXPECT_EQ(AudioGraphFactory::parseJSON(static_cast<const char*>(nullptr)), nullptr);
}
