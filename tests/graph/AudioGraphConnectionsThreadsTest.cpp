// The read-only connection queries are asked on other threads than the control thread (an engine's
// network thread asks them for every block, next to other sessions and the control side): several
// readers at once must neither race nor disturb each other's answers.
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/AudioGraphInputNode.h>
#include <zentrova/graph/AudioGraphOutputNode.h>

#include "../support/TestProcessorNode.h"
#include "GraphTestSetup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

TEST(AudioGraphConnectionsThreads, ConnectionQueriesFromSeveralThreadsAtOnce) {
    prepareGraphTests();
    TestProcessorNode gain; // outlives the graph that borrows it
    gain.setObjectID("gain");
    TestProcessorNode spare;
    spare.setObjectID("spare");
    AudioGraph graph("threads", ZVAnyMap());
    ASSERT_TRUE(graph.addNode(gain, false).isSuccess());
    ASSERT_TRUE(graph.addNode(spare, false).isSuccess());
    ASSERT_TRUE(graph.connect(graph.getInputNode(), std::nullopt, gain, std::nullopt).isSuccess());
    ASSERT_TRUE(graph.connect(gain, std::nullopt, spare, std::nullopt).isSuccess());
    ASSERT_TRUE(graph.connect(spare, std::nullopt, graph.getOutputNode(), std::nullopt).isSuccess());

    constexpr int kReaders = 4;
    constexpr int kRounds = 20000;
    std::atomic<int> ready{0};
    std::atomic<int> wrongAnswers{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
        readers.emplace_back([&] {
            ready.fetch_add(1);
            while (ready.load() < kReaders)
                std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i)
                if (!graph.isInputNodeConnected() || !graph.isOutputNodeConnected())
                    wrongAnswers.fetch_add(1);
        });
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(wrongAnswers.load(), 0);
}
