// Data connections: text forms, event data mapped onto action parameters, and listeners that never
// outlive the nodes they name.
#include <zentrova/graph/AudioGraph.h>

#include "../support/CapturingLogDestination.h"
#include "../support/TestEventNode.h"
#include "GraphTestSetup.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// Runs one node's events into another node's actions through a graph that is built fresh for each
// test. The fixture puts two event nodes in the graph. Tests link them with texts such as
// "a/events/tick" and "b/actions/receive", emit on the source, then read the received count and
// last data on the destination. Counts are checked right after the emit with no waiting, so the
// action has to run inside the emitting call. Nodes built from configuration belong to the graph,
// so the raw pointers to them end with their removal or with the graph.
class AudioGraphDataConnectionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        prepareGraphTests();
        graph = std::make_unique<AudioGraph>("g", ZVAnyMap());
        a = addEvents("a");
        b = addEvents("b");
    }

    // Has the graph build the node itself, so the caller only borrows the returned pointer. A
    // failure is recorded with EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    TestEventNode* addEvents(const std::string& id) {
        const Result<std::string> added =
            graph->addNode(ZVAnyMap{{"type", ZVAny("Test.Events")}, {"id", ZVAny(id)}});
        EXPECT_TRUE(added.isSuccess()) << added.error().message;
        return dynamic_cast<TestEventNode*>(graph->getNodeByID(id));
    }

    // Folds both outcomes into one string, so a test can compare an ID or an error text with a
    // single EXPECT_EQ. Exceptions are not caught here, which TextFormErrors relies on.
    std::string connect(const std::string& source, const std::string& destination) {
        const Result<std::string> result = graph->addConnection(source, destination);
        return result.isSuccess() ? result.value() : "error: " + result.error().message;
    }

    // Resetting this in the middle of a test leaves a and b dangling.
    std::unique_ptr<AudioGraph> graph;
    TestEventNode* a = nullptr;
    TestEventNode* b = nullptr;
};

} // namespace

TEST_F(AudioGraphDataConnectionsTest, AnEventCallsTheActionWithItsData) {
    // Has to exist before connect(), whose messages are checked below.
    CapturingLogDestination log(LogLevel::Debug);
    const std::string id = connect("a/events/tick", "b/actions/receive");
    // rfind with position 0 can match only at the very start, so this is a prefix test; the rest
    // of the ID is left open.
    EXPECT_EQ(id.rfind("connection", 0), 0u) << id;
    EXPECT_TRUE(log.contains("[AudioGraph] Adding data connection: a/events/tick -> b/actions/receive"));
    EXPECT_TRUE(log.contains("[AudioGraph] Data connection created with ID: " + id));

    a->emitTick(5);
    EXPECT_EQ(b->getReceivedCount(), 1u);
    EXPECT_EQ(b->getLastReceived().get<int>("value"), 5);
    EXPECT_TRUE(log.contains("[AudioGraph] Data connection triggered: event 'tick' -> action 'receive'"));

    // Map data is fitted onto the declared parameters, converting where it can.
    a->emitEvent("tick", ZVAny(ZVAnyMap{{"value", ZVAny("12")}, {"extra", ZVAny(1)}}));
    EXPECT_EQ(b->getReceivedCount(), 2u);
    EXPECT_EQ(b->getLastReceived().get<int>("value"), 12);
    // A key the action does not declare is dropped and does not fail the call: the count still
    // rose to 2.
    EXPECT_FALSE(b->getLastReceived().hasKey("extra"));

    // Other data arrives as "data", which fills no optional parameter.
    a->emitEvent("tick", ZVAny(7));
    EXPECT_EQ(b->getReceivedCount(), 3u);
    // The previous call left 12 under "value", so its absence also shows that each call replaces
    // the received data and does not merge into it.
    EXPECT_FALSE(b->getLastReceived().hasKey("value"));

    EXPECT_EQ(connect("a/events/tick", "b/actions/receive"),
              "error: A data connection with the same source and destination already exists.");
}

TEST_F(AudioGraphDataConnectionsTest, TextFormErrors) {
    EXPECT_EQ(connect("a/event/tick", "b/actions/receive"),
              "error: Source must be of type 'events' and destination of type 'actions'.");
    EXPECT_EQ(connect("a/events/tick", "b/events/receive"),
              "error: Source must be of type 'events' and destination of type 'actions'.");
    // Text with too few parts throws where other bad input returns a failed Result: one part gives
    // invalid_argument, two parts give out_of_range.
    EXPECT_THROW(connect("a", "b/actions/receive"), std::invalid_argument);
    EXPECT_THROW(connect("a/events", "b/actions/receive"), std::out_of_range);
    EXPECT_EQ(connect("ghost/events/tick", "b/actions/receive"),
              "error: Could not find source node with ID: ghost");
    EXPECT_EQ(connect("a/events/tick", "ghost/actions/receive"),
              "error: Could not find destination node with ID: ghost");
    // An object of the store that is not a node of this graph is not found either.
    EXPECT_EQ(connect("g/events/tick", "b/actions/receive"), "error: Could not find source node with ID: g");

    EXPECT_EQ(graph->addConnection(ZVAnyMap{{"destination", ZVAny("b/actions/receive")}}).error().message,
              "Could not read 'source' field from connection configuration");
    // A key that is present but holds a map is reported in the same way as a missing one.
    EXPECT_EQ(
        graph->addConnection(ZVAnyMap{{"source", ZVAny("a/events/tick")}, {"destination", ZVAny(ZVAnyMap())}})
            .error()
            .message,
        "Could not read 'destination' field from connection configuration");
}

TEST_F(AudioGraphDataConnectionsTest, RemovedConnectionsStopCalling) {
    const std::string id = connect("a/events/tick", "b/actions/receive");
    ASSERT_TRUE(graph->callAction("removeConnection", ZVAnyMap{{"id", ZVAny(id)}}).isSuccess());
    a->emitTick(1);
    EXPECT_EQ(b->getReceivedCount(), 0u);
    // Removing the same ID a second time is an ordinary failure, not an exception.
    EXPECT_EQ(graph->removeConnection(id).error().message, "Could not find connection with ID: " + id);
    EXPECT_EQ(graph->getConnectionsConfig().size(), 0u);
}

TEST_F(AudioGraphDataConnectionsTest, RemovingAfterTheSourceWasRenamedStillDetaches) {
    const std::string id = connect("a/events/tick", "b/actions/receive");
    // From here "a/events/tick" names no node, so removal cannot depend on finding the source by
    // its old ID.
    a->setObjectID("renamed");
    ASSERT_TRUE(graph->removeConnection(id).isSuccess());
    a->emitTick(1);
    EXPECT_EQ(b->getReceivedCount(), 0u);
}

TEST_F(AudioGraphDataConnectionsTest, TheActionsIDParameterIsIgnored) {
    const Result<ZVAny> result =
        graph->callAction("addConnection", ZVAnyMap{{"source", ZVAny("a/events/tick")},
                                                    {"destination", ZVAny("b/actions/receive")},
                                                    {"id", ZVAny("mine")}});
    ASSERT_TRUE(result.isSuccess()) << result.error().message;
    const std::string id = ZVAny::convert<std::string>(result.value());
    EXPECT_NE(id, "mine");
    EXPECT_EQ(id.rfind("connection", 0), 0u);
}

TEST_F(AudioGraphDataConnectionsTest, FailingActionsAreLoggedAndNeverReachTheEmitter) {
    CapturingLogDestination log(LogLevel::Error);
    // The unknown action name does not stop the connection from being made; it shows up only when
    // the event fires.
    connect("a/events/tick", "b/actions/notListed");
    EXPECT_NO_THROW(a->emitTick(1));
    EXPECT_TRUE(log.contains("[AudioGraph] Could not call action on audio node. "));
    EXPECT_EQ(b->getReceivedCount(), 0u);
}

TEST_F(AudioGraphDataConnectionsTest, RemovingADestinationNodeDropsItsConnections) {
    TestEventNode* c = addEvents("c");
    // Node c is the destination of the first connection and the source of the second, so its
    // removal has to drop both. The third bypasses c and accounts for the single call counted at
    // the end.
    connect("a/events/tick", "c/actions/receive");
    connect("c/events/tick", "b/actions/receive");
    connect("a/events/tick", "b/actions/receive");
    ASSERT_TRUE(graph->callAction("removeNode", ZVAnyMap{{"id", ZVAny("c")}}).isSuccess());
    (void)c; // deleted with its removal
    // Only the connection that names neither end survives, and emitting reaches nothing deleted.
    ASSERT_EQ(graph->getConnectionsConfig().size(), 1u);
    a->emitTick(3);
    EXPECT_EQ(b->getReceivedCount(), 1u);
}

TEST_F(AudioGraphDataConnectionsTest, ASourceAddedByReferenceOutlivesTheGraphWithoutCallingIntoIt) {
    TestEventNode outside;
    outside.setObjectID("outside");
    ASSERT_TRUE(graph->addNode(outside, false).isSuccess());
    connect("outside/events/tick", "b/actions/receive");
    outside.emitTick(1);
    EXPECT_EQ(b->getReceivedCount(), 1u);

    graph.reset();       // b is deleted with the graph
    outside.emitTick(2); // must call nothing (ASan would report a use after free)

    // A by-reference source removed from a living graph is detached as well.
    graph = std::make_unique<AudioGraph>("g2", ZVAnyMap());
    // The fixture's a and b went with the first graph, so this one needs a destination of its own.
    TestEventNode* d = addEvents("d");
    ASSERT_TRUE(graph->addNode(outside, false).isSuccess());
    connect("outside/events/tick", "d/actions/receive");
    // Also needed for lifetime: the node is a local that dies with the test body, while the
    // fixture's graph lives on past it.
    ASSERT_TRUE(graph->removeNode(outside).isSuccess());
    outside.emitTick(3);
    EXPECT_EQ(d->getReceivedCount(), 0u);
    EXPECT_EQ(graph->getConnectionsConfig().size(), 0u);
}

TEST_F(AudioGraphDataConnectionsTest, TheConfigurationValueFollowsAdditionsButNotRemovals) {
    const std::string id = connect("a/events/tick", "b/actions/receive");
    // The "dataConnections" entry is itself a map that keeps the list under "value", hence the two
    // conversions before the size can be read.
    auto configured = [this] {
        const ZVAnyMap values = ZVAny::convert<ZVAnyMap>(graph->callAction("getConfiguration", {}).value());
        return ZVAny::convert<ZVAnyMap>(values.at("dataConnections")).get<ZVAnyVector>("value").size();
    };
    EXPECT_EQ(configured(), 1u);
    ASSERT_TRUE(graph->removeConnection(id).isSuccess());
    // The connection is already gone, yet the stored list still holds it, because a removal does
    // not refresh that value.
    EXPECT_EQ(configured(), 1u);
    // Asking for the state brings the stored list up to date, so the same query drops from 1 to 0.
    ASSERT_TRUE(graph->callAction("getState", {}).isSuccess());
    EXPECT_EQ(configured(), 0u);
}

TEST_F(AudioGraphDataConnectionsTest, ConnectionsAreBuiltFromTheDataConnectionsList) {
    // Created before the graph, since the connections are made and logged during its construction.
    CapturingLogDestination log(LogLevel::Debug);
    ZVAnyVector nodes;
    nodes.push_back(ZVAny(ZVAnyMap{{"type", ZVAny("Test.Events")}, {"id", ZVAny("x")}}));
    nodes.push_back(ZVAny(ZVAnyMap{{"type", ZVAny("Test.Events")}, {"id", ZVAny("y")}}));
    ZVAnyVector data;
    data.push_back(
        ZVAny(ZVAnyMap{{"source", ZVAny("x/events/tick")}, {"destination", ZVAny("y/actions/receive")}}));
    AudioGraph built("built", ZVAnyMap{{"nodes", ZVAny(nodes)}, {"dataConnections", ZVAny(data)}});
    EXPECT_TRUE(log.contains("[AudioGraphFactory] Creating 1 data connections"));
    EXPECT_TRUE(
        log.contains("[AudioGraphFactory] Processing data connection: x/events/tick -> y/actions/receive"));
    // Emitting shows that the connection really works and was not merely logged: the 9 has to
    // arrive at y as "value".
    dynamic_cast<TestEventNode*>(built.getNodeByID("x"))->emitTick(9);
    EXPECT_EQ(dynamic_cast<TestEventNode*>(built.getNodeByID("y"))->getLastReceived().get<int>("value"), 9);
}
