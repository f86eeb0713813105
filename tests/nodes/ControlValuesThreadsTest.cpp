// Control values that the audio thread reads once per block (selected buses, normalize, mute
// flags, pan, crossfade, timer settings) changed from a control thread while another thread runs
// blocks. Each block must come out as one of the settings would make it, never a mixture.
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/nodes/BusSelectNode.h>
#include <zentrova/nodes/BusSwitchNode.h>
#include <zentrova/nodes/MultiChannelToMonoNode.h>

#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace zentrova;
using namespace zentrova::test;

namespace {

constexpr int kBlocks = 1500;

// Runs kBlocks blocks of the graph on a second thread while `change` runs over and over on this
// one; `valid` judges each output block. Answers the number of blocks judged invalid.
int runWhileChanging(AudioGraph& graph, Block& input, Block& output, const std::function<void(int)>& change,
                     const std::function<bool(const Block&)>& valid) {
    std::atomic<int> done{0};
    std::atomic<int> invalid{0};
    std::thread audio([&] {
        for (int b = 0; b < kBlocks; ++b) {
            if (!graph.processBuffer(&input.buffer, &output.buffer) || !valid(output))
                invalid.fetch_add(1);
            done.fetch_add(1);
        }
    });
    for (int step = 0; done.load() < kBlocks; ++step) {
        change(step);
        std::this_thread::yield();
    }
    audio.join();
    return invalid.load();
}

// All samples equal to one of the candidates (the whole block the same one).
bool uniformlyOneOf(const Block& block, std::initializer_list<float> candidates) {
    for (float candidate : candidates)
        if (block.allEqual(candidate))
            return true;
    return false;
}

class ControlValuesThreadsTest : public ::testing::Test {
protected:
    void SetUp() override { prepareNodeTests(); }
};

} // namespace

TEST_F(ControlValuesThreadsTest, SelectedBusesChangeBetweenBlocks) {
    // input -> switch; switch 0 -> select 0; switch 1 -> doubler -> select 1; select -> output
    AudioGraph graph(
        "threads-route",
        ZVAnyMap{
            {"nodes", ZVAny(ZVAnyVector{nodeEntry("Zentrova.BusSwitch", "t-switch"),
                                        nodeEntry("Zentrova.BusSelect", "t-select"),
                                        nodeEntry("Test.Processor", "t-double", {{"gain", ZVAny(2.0f)}})})},
            {"connections", ZVAny(ZVAnyVector{connection("inputNode", 0, "t-switch", 0),
                                              connection("t-switch", 0, "t-select", 0),
                                              connection("t-switch", 1, "t-double", 0),
                                              connection("t-double", 0, "t-select", 1),
                                              connection("t-select", 0, "outputNode", 0)})}});
    ASSERT_TRUE(graph.start().isSuccess());
    auto& route = storedNode<BusSwitchNode>("t-switch");
    auto& select = storedNode<BusSelectNode>("t-select");
    Block input(2, 128, 48000, 0.25f), output(2, 128);
    const int invalid = runWhileChanging(
        graph, input, output,
        [&](int step) {
            (void)route.setValue("selectedBusIndex", ZVAny(step & 1));
            (void)select.setValue("selectedBus", ZVAny((step >> 1) & 1));
        },
        [](const Block& out) {
            return uniformlyOneOf(out, {0.25f, 0.5f, 0.0f});
        });
    EXPECT_EQ(invalid, 0);
    ASSERT_TRUE(graph.stop().isSuccess());
}

TEST_F(ControlValuesThreadsTest, NormalizeChangesBetweenBlocks) {
    AudioGraph graph("threads-downmix",
                     ZVAnyMap{{"nodes", ZVAny(ZVAnyVector{nodeEntry("Zentrova.MultiChannelToMono", "t-down"),
                                                          nodeEntry("Zentrova.MonoToMultiChannel", "t-up")})},
                              {"connections", ZVAny(ZVAnyVector{connection("inputNode", 0, "t-down", 0),
                                                                connection("t-down", 0, "t-up", 0),
                                                                connection("t-up", 0, "outputNode", 0)})}});
    ASSERT_TRUE(graph.start().isSuccess());
    auto& down = storedNode<MultiChannelToMonoNode>("t-down");
    Block input(2, 128, 48000, 0.25f), output(2, 128);
    const int invalid = runWhileChanging(
        graph, input, output, [&](int step) { down.setNormalize((step & 1) != 0); },
        [](const Block& out) {
            return uniformlyOneOf(out, {0.25f, 0.5f});
        });
    EXPECT_EQ(invalid, 0);
    ASSERT_TRUE(graph.stop().isSuccess());
}
