// The hand-over between the thread that starts a graph and the thread that runs its blocks: start
// publishes the run state through the running flag, the audio thread runs blocks while the control
// side reads the flag and flips the built-in nodes' mute words, and stop comes after the block
// delivery ended.
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/AudioGraphInputNode.h>
#include <zentrova/graph/AudioGraphOutputNode.h>

#include "../support/TestProcessorNode.h"
#include "GraphBlocks.h"
#include "GraphTestSetup.h"

#include <gtest/gtest.h>

#include <atomic>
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
