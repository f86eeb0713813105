// Data connections change on the control thread while another thread (standing in for the audio
// thread) emits the source node's events. Run under ThreadSanitizer.
#include <zentrova/graph/AudioGraph.h>

#include "../support/TestEventNode.h"
#include "GraphTestSetup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

using namespace zentrova;
using namespace zentrova::test;

TEST(AudioGraphDataConnectionsThreads, ConnectionsChangeWhileAnotherThreadEmits) {
    prepareGraphTests();
    ZVAnyVector nodes;
    nodes.push_back(ZVAny(ZVAnyMap{{"type", ZVAny("Test.Events")}, {"id", ZVAny("source")}}));
    nodes.push_back(ZVAny(ZVAnyMap{{"type", ZVAny("Test.Events")}, {"id", ZVAny("destination")}}));
    AudioGraph graph("threads", ZVAnyMap{{"nodes", ZVAny(nodes)}});
    auto* source = dynamic_cast<TestEventNode*>(graph.getNodeByID("source"));
    auto* destination = dynamic_cast<TestEventNode*>(graph.getNodeByID("destination"));
    ASSERT_NE(source, nullptr);
    ASSERT_NE(destination, nullptr);
    ASSERT_TRUE(graph.start().isSuccess());

    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    std::thread emitter([&] {
        for (int i = 0; i < 50000000 && !done.load(); ++i) {
            source->emitTick(i);
            started.store(true);
        }
    });
    while (!started.load())
        std::this_thread::yield();

    for (int round = 0; round < 300; ++round) {
        const Result<std::string> added =
            graph.addConnection("source/events/tick", "destination/actions/receive");
        ASSERT_TRUE(added.isSuccess()) << added.error().message;
        ASSERT_TRUE(graph.removeConnection(added.value()).isSuccess());
    }
    // Leave one connection in place and make sure the emitter reaches it.
    const Result<std::string> kept = graph.addConnection("source/events/tick", "destination/actions/receive");
    ASSERT_TRUE(kept.isSuccess());
    done.store(true);
    emitter.join();

    const uint32_t before = destination->getReceivedCount();
    source->emitTick(1);
    EXPECT_EQ(destination->getReceivedCount(), before + 1);
    ASSERT_TRUE(graph.stop().isSuccess());
}

namespace {

// A source node added by reference that emits ticks on its own thread (standing in for the audio
// thread) until it is told to stop.
class EmittingSource {
public:
    EmittingSource() {
        node.setObjectID("emitting-source");
        thread_ = std::thread([this] {
            for (int i = 0; i < 50000000 && !done_.load(); ++i) {
                node.emitTick(i);
                started_.store(true);
            }
        });
        while (!started_.load())
            std::this_thread::yield();
    }
    ~EmittingSource() {
        done_.store(true);
        thread_.join();
    }

    TestEventNode node;

private:
    std::atomic<bool> started_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Each round builds nodes (and, below, a whole graph), which is slow under the sanitizers; before
// removal waited for calls in flight, a few rounds were enough to hit a deleted destination.
constexpr int kRemovalRounds = 30;
constexpr int kGraphRounds = 10;

} // namespace

// The destination of a data connection is deleted while its source goes on emitting on another
// thread: once removeNode returns, no call may reach the deleted node (ASan and TSan both watch).
TEST(AudioGraphDataConnectionsThreads, RemovingTheDestinationWaitsForACallUnderWay) {
    prepareGraphTests();
    AudioGraph graph("teardown-remove", ZVAnyMap());
    EmittingSource source;
    ASSERT_TRUE(graph.addNode(source.node, false).isSuccess());
    for (int round = 0; round < kRemovalRounds; ++round) {
        const Result<std::string> id =
            graph.addNode(ZVAnyMap{{"type", ZVAny("Test.Events")}, {"id", ZVAny("doomed")}});
        ASSERT_TRUE(id.isSuccess()) << id.error().message;
        ASSERT_TRUE(graph.addConnection("emitting-source/events/tick", "doomed/actions/receive").isSuccess());
        Node* doomed = graph.getNodeByID("doomed");
        ASSERT_NE(doomed, nullptr);
        ASSERT_TRUE(graph.removeNode(*doomed).isSuccess());
    }
    EXPECT_EQ(graph.getConnectionsConfig().size(), 0u);
}

// The same when the whole graph goes, taking its owned destination with it.
TEST(AudioGraphDataConnectionsThreads, DestroyingTheGraphWaitsForACallUnderWay) {
    prepareGraphTests();
    EmittingSource source;
    for (int round = 0; round < kGraphRounds; ++round) {
        auto graph = std::make_unique<AudioGraph>(
            "teardown-graph",
            ZVAnyMap{{"nodes", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"type", ZVAny("Test.Events")},
                                                                {"id", ZVAny("doomed")}})})}});
        ASSERT_TRUE(graph->addNode(source.node, false).isSuccess());
        ASSERT_TRUE(graph->addConnection("emitting-source/events/tick", "doomed/actions/receive").isSuccess());
        graph.reset();
    }
}

// removeConnection stops the calls at once: after it returns the destination counts no more.
TEST(AudioGraphDataConnectionsThreads, NoCallArrivesAfterRemoveConnectionReturns) {
    prepareGraphTests();
    AudioGraph graph("teardown-connection",
                     ZVAnyMap{{"nodes", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"type", ZVAny("Test.Events")},
                                                                         {"id", ZVAny("counted")}})})}});
    auto* counted = dynamic_cast<TestEventNode*>(graph.getNodeByID("counted"));
    ASSERT_NE(counted, nullptr);
    EmittingSource source;
    ASSERT_TRUE(graph.addNode(source.node, false).isSuccess());
    for (int round = 0; round < 200; ++round) {
        const Result<std::string> id = graph.addConnection("emitting-source/events/tick", "counted/actions/receive");
        ASSERT_TRUE(id.isSuccess());
        ASSERT_TRUE(graph.removeConnection(id.value()).isSuccess());
        const uint32_t after = counted->getReceivedCount();
        std::this_thread::yield();
        ASSERT_EQ(counted->getReceivedCount(), after) << "round " << round;
    }
}
