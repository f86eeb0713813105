// Data connections change on the control thread while another thread (standing in for the audio
// thread) emits the source node's events. Run under ThreadSanitizer.
#include <zentrova/graph/AudioGraph.h>

#include "../support/TestEventNode.h"
#include "GraphTestSetup.h"

#include <gtest/gtest.h>

#include <atomic>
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
