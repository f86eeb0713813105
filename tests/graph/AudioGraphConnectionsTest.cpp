// Bus connections: first free bus, fan-out, refusals that leave the graph as it was, and the edge
// that two nodes share while any connection still joins them.
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/AudioGraphInputNode.h>
#include <zentrova/graph/AudioGraphOutputNode.h>

#include "../support/TestProcessorNode.h"
#include "../support/TestSinkNode.h"
#include "GraphTestSetup.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

class AudioGraphConnectionsTest : public ::testing::Test {
protected:
    PreparedGraphTests prepared_;

    // Adds a fixture node by type and returns it.
    AudioNode& add(const std::string& type, const std::string& id, const ZVAnyMap& configuration = {}) {
        const Result<std::string> added = graph.addNode(
            ZVAnyMap{{"type", ZVAny(type)}, {"id", ZVAny(id)}, {"config", ZVAny(configuration)}});
        EXPECT_TRUE(added.isSuccess()) << added.error().message;
        return *graph.getAudioNodeByID(id);
    }

    static ZVAnyMap link(const std::string& source, const std::string& destination) {
        return ZVAnyMap{{"sourceNode", ZVAny(source)}, {"destinationNode", ZVAny(destination)}};
    }

    std::string connectError(AudioNode& source, std::optional<uint32_t> sourceBus, AudioNode& destination,
                             std::optional<uint32_t> destinationBus) {
        const Result<void> result = graph.connect(source, sourceBus, destination, destinationBus);
        return result.isError() ? result.error().message : "";
    }

    AudioGraph graph{"g", ZVAnyMap()};
};

const char* const kCyclic =
    "Could not connect node because the connection would make the audio graph cyclic.";

} // namespace

TEST_F(AudioGraphConnectionsTest, InputToOutputTakesTheFirstFreeBuses) {
    EXPECT_FALSE(graph.isInputNodeConnected());
    EXPECT_FALSE(graph.isOutputNodeConnected());
    ASSERT_TRUE(graph.connect(link("inputNode", "outputNode")).isSuccess());
    EXPECT_TRUE(graph.isInputNodeConnected());
    EXPECT_TRUE(graph.isOutputNodeConnected());
    EXPECT_EQ(graph.getNumberOfConnections(), 1u);

    EXPECT_EQ(graph.connect(link("inputNode", "outputNode")).error().message,
              "Could not connect node because the source node has no available output buses. "
              "(connection inputNode -> outputNode)");
    // The node form answers the text alone.
    EXPECT_EQ(graph.connect(*graph.getAudioNodeByID("inputNode"), std::nullopt, *graph.getAudioNodeByID("outputNode"),
                            std::nullopt)
                  .error()
                  .message,
              "Could not connect node because the source node has no available output buses.");

    // An output may feed several inputs, when its index is given.
    add("Test.Sink", "second");
    ZVAnyMap fanOut = link("inputNode", "second");
    fanOut.set("sourceBusIndex", ZVAny(0));
    EXPECT_TRUE(graph.connect(fanOut).isSuccess());
    EXPECT_EQ(graph.getNumberOfConnections(), 2u);
}

TEST_F(AudioGraphConnectionsTest, AutomaticChoiceSkipsUsedBuses) {
    AudioNode& mixer = add("Test.Processor", "mixer", ZVAnyMap{{"numberOfInputs", ZVAny(3)}});
    AudioNode& a = add("Test.Processor", "a");
    AudioNode& b = add("Test.Processor", "b");
    ASSERT_TRUE(graph.connect(a, std::nullopt, mixer, std::nullopt).isSuccess());
    ASSERT_TRUE(graph.connect(b, std::nullopt, mixer, std::nullopt).isSuccess());
    // Bus 2 is the one left: giving bus 1 explicitly is refused as taken.
    AudioNode& c = add("Test.Processor", "c");
    EXPECT_EQ(connectError(c, std::nullopt, mixer, 1u),
              "Could not connect node because the destination bus is already connected.");
    EXPECT_EQ(connectError(c, std::nullopt, mixer, std::nullopt), "");
    AudioNode& d = add("Test.Processor", "d");
    EXPECT_EQ(connectError(d, std::nullopt, mixer, std::nullopt),
              "Could not connect node because the destination node has no available input buses.");
}

TEST_F(AudioGraphConnectionsTest, CyclesAreRefusedAndLeaveNoEdge) {
    AudioNode& a = add("Test.Processor", "a");
    AudioNode& b = add("Test.Processor", "b");
    EXPECT_EQ(connectError(a, std::nullopt, a, std::nullopt), kCyclic);
    EXPECT_EQ(graph.getNumberOfConnections(), 0u);

    ASSERT_EQ(connectError(a, std::nullopt, b, std::nullopt), "");
    EXPECT_EQ(connectError(b, std::nullopt, a, std::nullopt), kCyclic);
    EXPECT_EQ(graph.getNumberOfConnections(), 1u);
    // The refused edge is gone, and the kept one still holds: b -> a -> b would be a cycle, a -> b
    // again only finds the destination bus taken.
    EXPECT_EQ(connectError(a, 0u, b, 0u),
              "Could not connect node because the destination bus is already connected.");
    ASSERT_TRUE(graph.disconnect(a, 0, b, 0).isSuccess());
    EXPECT_EQ(connectError(b, std::nullopt, a, std::nullopt), "");
}

TEST_F(AudioGraphConnectionsTest, DisconnectingLeavesTheEdgeNodesUnconnected) {
    AudioNode& p = add("Test.Processor", "p");
    ASSERT_EQ(connectError(graph.getInputNode(), std::nullopt, p, std::nullopt), "");
    ASSERT_EQ(connectError(p, std::nullopt, graph.getOutputNode(), std::nullopt), "");
    EXPECT_TRUE(graph.isInputNodeConnected());
    EXPECT_TRUE(graph.isOutputNodeConnected());
    ASSERT_TRUE(graph.disconnect(p, 0, graph.getOutputNode(), 0).isSuccess());
    EXPECT_TRUE(graph.isInputNodeConnected());
    EXPECT_FALSE(graph.isOutputNodeConnected());
    ASSERT_TRUE(graph.disconnect(graph.getInputNode(), 0, p, 0).isSuccess());
    EXPECT_FALSE(graph.isInputNodeConnected());
    EXPECT_FALSE(graph.isOutputNodeConnected());
}

TEST_F(AudioGraphConnectionsTest, ARefusedConnectionKeepsTheInputNodeUnconnected) {
    AudioNode& a = add("Test.Processor", "a");
    AudioNode& b = add("Test.Processor", "b");
    ASSERT_EQ(connectError(a, std::nullopt, b, std::nullopt), "");
    EXPECT_EQ(connectError(graph.getInputNode(), std::nullopt, b, 0u),
              "Could not connect node because the destination bus is already connected.");
    EXPECT_FALSE(graph.isInputNodeConnected());
}

TEST_F(AudioGraphConnectionsTest, RangeAndMembershipErrors) {
    AudioNode& p = add("Test.Processor", "p");
    EXPECT_EQ(connectError(p, 1u, graph.getOutputNode(), std::nullopt),
              "Could not connect node because the source bus index is out of range.");
    EXPECT_EQ(connectError(p, std::nullopt, graph.getOutputNode(), 1u),
              "Could not connect node because the destination bus index is out of range.");
    EXPECT_EQ(connectError(graph.getOutputNode(), std::nullopt, p, std::nullopt),
              "Could not connect node because the source node has no output buses.");
    EXPECT_EQ(connectError(p, std::nullopt, graph.getInputNode(), std::nullopt),
              "Could not connect node because the destination node has no input buses.");

    TestSinkNode outsider;
    EXPECT_EQ(connectError(p, std::nullopt, outsider, std::nullopt),
              "Could not connect node because the destination node is not added to the graph.");
    EXPECT_EQ(graph.connectAudioBuses(0, 0, 99, 0).error().message,
              "Could not connect node because the destination node does not exist.");
    EXPECT_EQ(graph.connectAudioBuses(99, 0, 1, 0).error().message,
              "Could not connect node because the source node does not exist.");
    EXPECT_EQ(graph.connect(link("p", "ghost")).error().message,
              "Could not find source or destination node. (connection p -> ghost)");
    EXPECT_THROW(graph.connect(ZVAnyMap{{"sourceNode", ZVAny("p")}}), std::out_of_range);
}

TEST_F(AudioGraphConnectionsTest, WhileRunningConnectionsAreRefusedAfterTheMembershipChecks) {
    AudioNode& p = add("Test.Processor", "p");
    TestProcessorNode outsider;
    ASSERT_TRUE(graph.start().isSuccess());
    EXPECT_EQ(connectError(p, std::nullopt, graph.getOutputNode(), std::nullopt),
              "Could not connect node because the audio graph is started.");
    EXPECT_EQ(connectError(outsider, std::nullopt, graph.getOutputNode(), std::nullopt),
              "Could not connect node because the source node is not added to the graph.");
    ASSERT_TRUE(graph.stop().isSuccess());
    ASSERT_EQ(connectError(p, std::nullopt, graph.getOutputNode(), std::nullopt), "");
    ASSERT_TRUE(graph.start().isSuccess());
    EXPECT_EQ(graph.disconnect(p, 0, graph.getOutputNode(), 0).error().message,
              "Could not disconnect node because the audio graph is started.");
    ASSERT_TRUE(graph.stop().isSuccess());
}

TEST_F(AudioGraphConnectionsTest, DisconnectErrors) {
    AudioNode& p = add("Test.Processor", "p");
    EXPECT_EQ(graph.disconnect(p, 0, graph.getOutputNode(), 0).error().message,
              "Could not disconnect node because the specified connection does not exist.");
    EXPECT_EQ(graph.disconnect(p, 1, graph.getOutputNode(), 0).error().message,
              "Could not disconnect node because the source bus index is out of range.");
    TestSinkNode outsider;
    EXPECT_EQ(graph.disconnect(p, 0, outsider, 0).error().message,
              "Could not disconnect node because the destination node is not added to the graph.");
    EXPECT_EQ(graph
                  .callAction("disconnect", ZVAnyMap{{"sourceNode", ZVAny("p")},
                                                     {"destinationNode", ZVAny("ghost")},
                                                     {"sourceBusIndex", ZVAny(0)},
                                                     {"destinationBusIndex", ZVAny(0)}})
                  .error()
                  .message,
              "Could not find source or destination node. (connection p:0 -> ghost:0)");
    // Named as connect names them: the whole text, then the connection as given.
    EXPECT_EQ(graph
                  .callAction("disconnect", ZVAnyMap{{"sourceNode", ZVAny("p")},
                                                     {"destinationNode", ZVAny("outputNode")},
                                                     {"sourceBusIndex", ZVAny(1)},
                                                     {"destinationBusIndex", ZVAny(0)}})
                  .error()
                  .message,
              "Could not disconnect node because the source bus index is out of range. (connection p:1 -> "
              "outputNode:0)");
    EXPECT_THROW(graph.callAction("disconnect", link("p", "outputNode")), std::out_of_range);
}

TEST_F(AudioGraphConnectionsTest, DisconnectingOneOfTwoConnectionsKeepsTheSharedEdge) {
    const ZVAnyMap twoWide{{"numberOfInputs", ZVAny(2)}, {"numberOfOutputs", ZVAny(2)}};
    AudioNode& a = add("Test.Processor", "a", twoWide);
    AudioNode& b = add("Test.Processor", "b", twoWide);
    ASSERT_EQ(connectError(a, 0u, b, 0u), "");
    ASSERT_EQ(connectError(a, 1u, b, 1u), "");
    ASSERT_TRUE(graph
                    .callAction("disconnect", ZVAnyMap{{"sourceNode", ZVAny("a")},
                                                       {"destinationNode", ZVAny("b")},
                                                       {"sourceBusIndex", ZVAny(0)},
                                                       {"destinationBusIndex", ZVAny(0)}})
                    .isSuccess());
    // a still feeds b, so b must not be able to feed a.
    EXPECT_EQ(connectError(b, 0u, a, 0u), kCyclic);
    ASSERT_TRUE(graph.disconnect(a, 1, b, 1).isSuccess());
    EXPECT_EQ(connectError(b, 0u, a, 0u), "");
}

TEST_F(AudioGraphConnectionsTest, RemovingANodeRemovesItsConnections) {
    AudioNode& p = add("Test.Processor", "p");
    ASSERT_EQ(connectError(graph.getInputNode(), std::nullopt, p, std::nullopt), "");
    ASSERT_EQ(connectError(p, std::nullopt, graph.getOutputNode(), std::nullopt), "");
    ASSERT_EQ(graph.getNumberOfConnections(), 2u);
    ASSERT_TRUE(graph.removeNode(p).isSuccess());
    EXPECT_EQ(graph.getNumberOfConnections(), 0u);
    EXPECT_FALSE(graph.isInputNodeConnected());
    EXPECT_FALSE(graph.isOutputNodeConnected());
    EXPECT_TRUE(graph.connect(link("inputNode", "outputNode")).isSuccess());
}

// The configured connections find their nodes as the lookups by ID always have (the first node
// added under an ID); vertices name their nodes; after construction the lookups follow renames and
// removals.
TEST_F(AudioGraphConnectionsTest, ConfiguredConnectionsFindTheirNodesAndTwinIDsAreRefused) {
    ZVAnyVector nodes;
    for (int i = 0; i < 2; ++i)
        nodes.push_back(ZVAny(ZVAnyMap{{"type", ZVAny("Test.Processor")}, {"id", ZVAny("twin")}}));
    ZVAnyVector connections;
    connections.push_back(ZVAny(link("inputNode", "twin")));
    connections.push_back(ZVAny(link("twin", "outputNode")));
    // Two nodes of one ID: the second would be shadowed wherever the ID is used.
    try {
        AudioGraph twins("t", ZVAnyMap{{"nodes", ZVAny(nodes)}, {"connections", ZVAny(connections)}});
        ADD_FAILURE() << "two nodes of one ID were taken";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Could not add node to the audio graph: Duplicate node ID 'twin': each node "
                                         "of a graph needs an ID of its own.");
    }
    nodes[1] = ZVAny(ZVAnyMap{{"type", ZVAny("Test.Processor")}, {"id", ZVAny("sibling")}});
    AudioGraph configured("c", ZVAnyMap{{"nodes", ZVAny(nodes)}, {"connections", ZVAny(connections)}});
    const std::vector<AudioNode*> all = configured.getNodes();
    ASSERT_EQ(all.size(), 4u);
    AudioNode* first = all[2];
    AudioNode* second = all[3];
    EXPECT_EQ(configured.getAudioNodeByID("twin"), first);
    EXPECT_EQ(configured.getNodeByID("twin"), first);
    for (AudioNode* node : all)
        EXPECT_EQ(configured.getNode(configured.getVertex(*node).value()), node);
    EXPECT_TRUE(configured.disconnect(configured.getInputNode(), 0, *first, 0).isSuccess());
    EXPECT_TRUE(configured.disconnect(*first, 0, configured.getOutputNode(), 0).isSuccess());

    ASSERT_TRUE(second->setValue("objectID", ZVAny("twinRenamed")).isSuccess());
    EXPECT_EQ(configured.getAudioNodeByID("twinRenamed"), second);
    EXPECT_EQ(configured.getNodeByID("twinRenamed"), second);
    EXPECT_TRUE(configured.connect(link("twinRenamed", "outputNode")).isSuccess());
    const uint32_t vertex = configured.getVertex(*second).value();
    ASSERT_TRUE(configured.disconnect(*second, 0, configured.getOutputNode(), 0).isSuccess());
    ASSERT_TRUE(configured.removeNode(*second).isSuccess());
    EXPECT_EQ(configured.getNode(vertex), nullptr);
    EXPECT_EQ(configured.getAudioNodeByID("twinRenamed"), nullptr);
}

TEST_F(AudioGraphConnectionsTest, TypedConnectOverloadsReportSuccessAsABool) {
    auto& source = dynamic_cast<AudioProcessorNode&>(add("Test.Processor", "p"));
    TestSinkNode sink;
    ASSERT_TRUE(graph.addNode(sink, false).isSuccess());
    EXPECT_TRUE(graph.connect(source, sink));
    EXPECT_FALSE(graph.connect(source, sink));
    ASSERT_TRUE(graph.removeNode(sink).isSuccess());
}

TEST_F(AudioGraphConnectionsTest, DottedEntriesOfTheConnectionsListAreDataConnections) {
    ZVAnyVector nodes;
    nodes.push_back(ZVAny(ZVAnyMap{{"type", ZVAny("Test.Events")}, {"id", ZVAny("a")}}));
    nodes.push_back(ZVAny(ZVAnyMap{{"type", ZVAny("Test.Events")}, {"id", ZVAny("b")}}));
    ZVAnyVector connections;
    connections.push_back(ZVAny(link("a.tick", "b.receive")));
    AudioGraph withData("d", ZVAnyMap{{"nodes", ZVAny(nodes)}, {"connections", ZVAny(connections)}});
    const ZVAnyVector records = withData.getConnectionsConfig();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(ZVAny::convert<ZVAnyMap>(records[0]).get<std::string>("source"), "a/events/tick");
    EXPECT_EQ(ZVAny::convert<ZVAnyMap>(records[0]).get<std::string>("destination"), "b/actions/receive");

    ZVAnyVector bad;
    bad.push_back(ZVAny(link("a.tick", "ghost.receive")));
    try {
        AudioGraph failing("f", ZVAnyMap{{"nodes", ZVAny(nodes)}, {"connections", ZVAny(bad)}});
        FAIL() << "construction should fail";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Could not create data connection: Could not find destination node with ID: ghost");
    }
}

// A refused connection named by a request names its nodes and the buses given, so that one
// connection among many can be found; the reason comes first, as it did.
TEST_F(AudioGraphConnectionsTest, RefusalsOfARequestNameItsNodesAndBuses) {
    add("Test.Processor", "p");
    add("Test.Processor", "q");
    ASSERT_TRUE(graph.connect(link("inputNode", "q")).isSuccess());
    const auto with = [](ZVAnyMap parameters, const char* key, ZVAny value) {
        parameters.set(key, value);
        return parameters;
    };
    struct Case {
        ZVAnyMap request;
        const char* error;
    };
    const Case cases[] = {
        {with(link("gx", "outputNode"), "sourceBusIndex", ZVAny(0)),
         "Could not find source or destination node. (connection gx:0 -> outputNode)"},
        {with(with(link("p", "out"), "sourceBusIndex", ZVAny(0)), "destinationBusIndex", ZVAny(0)),
         "Could not find source or destination node. (connection p:0 -> out:0)"},
        {with(link("p", "outputNode"), "sourceBusIndex", ZVAny(3)),
         "Could not connect node because the source bus index is out of range. (connection p:3 -> outputNode)"},
        {with(link("p", "q"), "destinationBusIndex", ZVAny(0)),
         "Could not connect node because the destination bus is already connected. (connection p -> q:0)"},
        {with(link("p", "p"), "sourceBusIndex", ZVAny(0)),
         "Could not connect node because the connection would make the audio graph cyclic. (connection p:0 -> p)"},
        {with(link("p", "outputNode"), "sourceBusIndex", ZVAny("first")),
         "Value for 'sourceBusIndex' must be a whole number, at least 0. (connection p:? -> outputNode)"},
        {with(link("p", "outputNode"), "destinationBusIndex", ZVAny(-1)),
         "Value for 'destinationBusIndex' must be a whole number, at least 0. (connection p -> outputNode:-1)"},
        {with(link("p", "outputNode"), "destinationBusIndex", ZVAny(0.5)),
         "Value for 'destinationBusIndex' must be a whole number, at least 0. (connection p -> outputNode:0.5)"},
    };
    for (const Case& c : cases) {
        const Result<void> connected = graph.connect(c.request);
        ASSERT_TRUE(connected.isError()) << c.error;
        EXPECT_EQ(connected.error().message, c.error);
        EXPECT_EQ(graph.callAction("connect", c.request).error().message, c.error);
    }
    EXPECT_EQ(graph.getNumberOfConnections(), 1u);
}
