// The hand-over between the thread that starts a graph and the thread that runs its blocks: start
// publishes the run state through the running flag, the audio thread runs blocks while the control
// side reads the flag and flips the built-in nodes' mute words, and stop comes after the block
// delivery ended.
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/AudioGraphInputNode.h>
#include <zentrova/graph/AudioGraphOutputNode.h>

#include "../support/CapturingLogDestination.h"
#include "../support/TestProcessorNode.h"
#include "GraphBlocks.h"
#include "GraphTestSetup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace zentrova;
using namespace zentrova::test;

TEST(AudioGraphProcessingThreads, BlocksOnAnotherThreadSeeTheRunStateStartBuilt) {
    prepareGraphTests();
    TestProcessorNode gain; // outlives the graph that borrows it
    gain.setObjectID("gain");
    AudioGraph graph("threads", ZVAnyMap());
    ASSERT_TRUE(graph.addNode(gain, false).isSuccess());
    ASSERT_TRUE(graph.connect(graph.getInputNode(), std::nullopt, gain, std::nullopt).isSuccess());
    ASSERT_TRUE(graph.connect(gain, std::nullopt, graph.getOutputNode(), std::nullopt).isSuccess());

    std::atomic<bool> go{ false };
    std::atomic<int> blocksRun{ 0 };
    std::atomic<int> failures{ 0 };
    std::thread audio([&] {
        CallerBlock input(2, 128, 48000), output(2, 128, 48000);
        input.fill(0.5f);
        while (!go.load())
            std::this_thread::yield();
        for (int b = 0; b < 2000; ++b) {
            if (!graph.processBuffer(&input.buffer, &output.buffer))
                failures.fetch_add(1);
            const float s = output.storage[1][127];
            if (s != 0.5f && s != 0.0f)
                failures.fetch_add(1);
            blocksRun.fetch_add(1);
        }
    });

    ASSERT_TRUE(graph.start().isSuccess());
    go.store(true);
    bool muted = false;
    while (blocksRun.load() < 2000) {
        EXPECT_TRUE(graph.isRunning());
        muted = !muted;
        graph.getOutputNode().setValue("isMuted", ZVAny(muted));
        std::this_thread::yield();
    }
    audio.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_TRUE(graph.stop().isSuccess());
    EXPECT_GE(gain.getProcessCalls(), 2000u);
}

// The causes of failed blocks cross from the thread that runs the blocks to a watcher: streak
// after streak is told while the watcher takes them, and every cause it takes is whole, never one
// half written; the count of failed blocks only grows and ends at the blocks that failed.
TEST(AudioGraphProcessingThreads, FailureCausesReachAWatcherWhole) {
    prepareGraphTests();
    TestProcessorNode gain; // outlives the graph that borrows it
    gain.setObjectID("gain");
    gain.setRefusalLog("[TestProcessorNode] Input number of channels must be 3.");
    AudioGraph graph("threads", ZVAnyMap());
    ASSERT_TRUE(graph.addNode(gain, false).isSuccess());
    ASSERT_TRUE(graph.connect(graph.getInputNode(), std::nullopt, gain, std::nullopt).isSuccess());
    ASSERT_TRUE(graph.connect(gain, std::nullopt, graph.getOutputNode(), std::nullopt).isSuccess());
    ASSERT_TRUE(graph.start().isSuccess());
    CapturingLogDestination log(LogLevel::Error);

    const std::string expected = "node 'gain ()' refused the formats it was given: Input number of channels must be 3.";
    constexpr int kStreaks = 500;
    std::atomic<bool> done{false};
    std::atomic<int> taken{0};
    std::atomic<int> torn{0};
    std::atomic<int> shrank{0};
    // One look more once the blocks are done: a loaded machine may not run the watcher at all while
    // they go, and the last streak's cause is still there to take.
    std::thread watcher([&] {
        uint64_t last = 0;
        bool finished = false;
        do {
            finished = done.load();
            const uint64_t failed = graph.getFailedBlockCount();
            if (failed < last)
                shrank.fetch_add(1);
            last = failed;
            const std::string cause = graph.takeBlockFailure();
            if (!cause.empty())
                (cause == expected ? taken : torn).fetch_add(1);
        } while (!finished);
    });
    int failedBlocks = 0;
    {
        CallerBlock good(1, 64, 48000), bad(1, 32, 48000);
        for (int s = 0; s < kStreaks; ++s) {
            // A good block ends the streak; the refused formats start the next one at once.
            gain.setBehaviour(FormatBehaviour::Accept);
            EXPECT_TRUE(graph.processBuffer(&good.buffer, &good.buffer));
            gain.setBehaviour(FormatBehaviour::Refuse);
            for (int b = 0; b < 3; ++b, ++failedBlocks)
                EXPECT_FALSE(graph.processBuffer(&bad.buffer, &bad.buffer));
        }
    }
    done.store(true);
    watcher.join();
    graph.stop();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(shrank.load(), 0);
    EXPECT_GE(taken.load(), 1);
    EXPECT_LE(taken.load(), kStreaks);
    EXPECT_EQ(graph.getFailedBlockCount(), uint64_t(failedBlocks));
}
