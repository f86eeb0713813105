// Control values that the audio thread reads once per block (selected buses, normalize, mute
// flags, pan, crossfade, timer settings) changed from a control thread while another thread runs
// blocks. Each block must come out as one of the settings would make it, never a mixture.
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/nodes/BusSelectNode.h>
#include <zentrova/nodes/BusSwitchNode.h>
#include <zentrova/nodes/AdvancedMuteNode.h>
#include <zentrova/nodes/CrossfaderNode.h>
#include <zentrova/nodes/MultiChannelToMonoNode.h>
#include <zentrova/nodes/MuteNode.h>
#include <zentrova/nodes/StereoPannerNode.h>
#include <zentrova/nodes/TimerNode.h>
#include <zentrova/nodes/VUMeterNode.h>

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
// one; `valid` judges each output block. Answers the number of blocks judged invalid. A graph whose
// output node is not connected gets no output buffer.
int runWhileChanging(AudioGraph& graph, Block& input, Block& output, const std::function<void(int)>& change,
                     const std::function<bool(const Block&)>& valid) {
    AudioBuffer<float>* out = graph.isOutputNodeConnected() ? &output.buffer : nullptr;
    std::atomic<int> done{0};
    std::atomic<int> invalid{0};
    std::thread audio([&] {
        for (int b = 0; b < kBlocks; ++b) {
            if (!graph.processBuffer(&input.buffer, out) || !valid(output))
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

// Each channel uniform, the pair (left, right) one of the candidates.
bool channelsOneOf(const Block& block, std::initializer_list<std::pair<float, float>> candidates) {
    for (const auto& [left, right] : candidates)
        if (block.channelEquals(0, left) && block.channelEquals(1, right))
            return true;
    return false;
}

ZVAnyMap chain(std::initializer_list<ZVAny> nodes, std::initializer_list<ZVAny> connections) {
    return ZVAnyMap{{"nodes", ZVAny(ZVAnyVector(nodes))}, {"connections", ZVAny(ZVAnyVector(connections))}};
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

TEST_F(ControlValuesThreadsTest, MuteFlagChangesBetweenBlocks) {
    AudioGraph graph("threads-mute", chain({nodeEntry("Zentrova.Mute", "t-mute")},
                                           {connection("inputNode", 0, "t-mute", 0),
                                            connection("t-mute", 0, "outputNode", 0)}));
    ASSERT_TRUE(graph.start().isSuccess());
    auto& mute = storedNode<MuteNode>("t-mute");
    Block input(2, 128, 48000, 0.25f), output(2, 128);
    const int invalid = runWhileChanging(
        graph, input, output,
        [&](int step) {
            if (step % 3 == 0)
                (void)mute.setValue("isMuted", ZVAny((step & 1) != 0));
            else
                (void)mute.callAction((step & 1) != 0 ? "mute" : "unmute", {});
        },
        [](const Block& out) {
            return uniformlyOneOf(out, {0.25f, 0.0f});
        });
    EXPECT_EQ(invalid, 0);
    ASSERT_TRUE(graph.stop().isSuccess());
}

TEST_F(ControlValuesThreadsTest, PanChangesBetweenBlocks) {
    AudioGraph graph("threads-pan", chain({nodeEntry("Zentrova.StereoPanner", "t-pan")},
                                          {connection("inputNode", 0, "t-pan", 0),
                                           connection("t-pan", 0, "outputNode", 0)}));
    ASSERT_TRUE(graph.start().isSuccess());
    auto& panner = storedNode<StereoPannerNode>("t-pan");
    Block input(2, 128, 48000, 0.25f), output(2, 128);
    const float pans[] = {0.0f, 0.5f, -1.0f};
    const int invalid = runWhileChanging(
        graph, input, output, [&](int step) { panner.setPan(pans[step % 3]); },
        [](const Block& out) {
            return channelsOneOf(out, {{0.25f, 0.25f}, {0.125f, 0.25f}, {0.25f, 0.0f}});
        });
    EXPECT_EQ(invalid, 0);
    ASSERT_TRUE(graph.stop().isSuccess());
}

TEST_F(ControlValuesThreadsTest, CrossfadeAndAdvancedMuteChangeBetweenBlocks) {
    // input -> splitter; splitter 0 -> crossfader 0; splitter 1 -> doubler -> crossfader 1;
    // crossfader -> advanced mute -> output
    CrossfaderNode crossfader;
    AdvancedMuteNode mutes(ZVAnyMap{{"numberOfBuses", ZVAny(1)}});
    crossfader.setObjectID("t-fade");
    crossfader.setCrossfadeRatio(0.0); // the first blocks may run before the first change
    mutes.setObjectID("t-mutes");
    AudioGraph graph(
        "threads-fade",
        chain({nodeEntry("Zentrova.BusSplitter", "t-split", {{"numberOfOutputs", ZVAny(2)}}),
               nodeEntry("Test.Processor", "t-twice", {{"gain", ZVAny(2.0f)}})},
              {connection("inputNode", 0, "t-split", 0), connection("t-split", 1, "t-twice", 0)}));
    ASSERT_TRUE(graph.addNode(crossfader, false).isSuccess());
    ASSERT_TRUE(graph.addNode(mutes, false).isSuccess());
    ASSERT_TRUE(graph.connect(*graph.getAudioNodeByID("t-split"), 0u, crossfader, 0u).isSuccess());
    ASSERT_TRUE(graph.connect(*graph.getAudioNodeByID("t-twice"), 0u, crossfader, 1u).isSuccess());
    ASSERT_TRUE(graph.connect(crossfader, 0u, mutes, 0u).isSuccess());
    ASSERT_TRUE(graph.connect(mutes, 0u, graph.getOutputNode(), 0u).isSuccess());
    ASSERT_TRUE(graph.start().isSuccess());
    Block input(2, 128, 48000, 0.25f), output(2, 128);
    const int invalid = runWhileChanging(
        graph, input, output,
        [&](int step) {
            crossfader.setCrossfadeRatio((step & 1) != 0 ? 1.0 : 0.0);
            mutes.setIsMuted(0, (step & 2) != 0);
            if ((step & 4) != 0)
                mutes.setSolo(0);
            else
                mutes.clearSolo();
        },
        [](const Block& out) {
            return uniformlyOneOf(out, {0.25f, 0.5f, 0.0f});
        });
    EXPECT_EQ(invalid, 0);
    ASSERT_TRUE(graph.stop().isSuccess());
    ASSERT_TRUE(graph.removeNode(mutes).isSuccess());
    ASSERT_TRUE(graph.removeNode(crossfader).isSuccess());
}

TEST_F(ControlValuesThreadsTest, TimerSettingsChangeBetweenBlocks) {
    AudioGraph graph("threads-timer",
                     chain({nodeEntry("Zentrova.Timer", "t-timer", {{"interval", ZVAny(5)}})},
                           {connection("inputNode", 0, "t-timer", 0)}));
    ASSERT_TRUE(graph.start().isSuccess());
    auto& timer = storedNode<TimerNode>("t-timer");
    // The listener runs on the audio thread; only that thread touches these.
    int ticks = 0;
    int blocks = 0;
    timer.addEventListener("tick", [&](const std::string&, const ZVAny&) { ++ticks; });
    Block input(1, 480), output(1, 480);
    const int invalid = runWhileChanging(
        graph, input, output,
        [&](int step) {
            (void)timer.setValue("interval", ZVAny(1 + step % 20));
            (void)timer.setValue("startDelay", ZVAny(step % 3));
            (void)timer.setValue("fireOnStart", ZVAny((step & 1) != 0));
        },
        [&](const Block&) { return ++blocks >= ticks; }); // at most one tick per block
    EXPECT_EQ(invalid, 0);
    EXPECT_GT(ticks, 0);
    ASSERT_TRUE(graph.stop().isSuccess());
}

TEST_F(ControlValuesThreadsTest, MeterReadingsWhileBlocksRun) {
    AudioGraph graph("threads-meter", chain({nodeEntry("Zentrova.VUMeter", "t-meter")},
                                            {connection("inputNode", 0, "t-meter", 0)}));
    ASSERT_TRUE(graph.start().isSuccess());
    auto& meter = storedNode<VUMeterNode>("t-meter");
    Block input(1, 256, 48000, 0.5f), output(1, 256);
    int outOfRange = 0;
    const int invalid = runWhileChanging(
        graph, input, output,
        [&](int) {
            const float level = ZVAny::convert<float>(meter.getValue("level").value());
            const float dB = meter.getLevelDBFS();
            if (level < 0.0f || level > 0.5f || dB < -160.0f || dB > -3.0f)
                ++outOfRange;
        },
        [](const Block&) { return true; });
    EXPECT_EQ(invalid, 0);
    EXPECT_EQ(outOfRange, 0);
    EXPECT_NEAR(meter.getLevel(), 0.499616, 1e-5);
    ASSERT_TRUE(graph.stop().isSuccess());
}

// The meter's window is reserved from both sides at once: by its duration set on this thread and
// by the negotiation each block of a new length makes on the audio thread. Whatever the order, the
// count stays within the budget, the meter never stops the graph, and what it reported is a
// duration it was given or the span of the window it holds.
TEST_F(ControlValuesThreadsTest, MeterWindowsReservedFromBothThreadsStayWithinTheBudget) {
    AudioGraph graph("threads-meter-budget", chain({nodeEntry("Zentrova.VUMeter", "t-budget-meter")},
                                                   {connection("inputNode", 0, "t-budget-meter", 0)}));
    ASSERT_TRUE(graph.start().isSuccess());
    auto& meter = storedNode<VUMeterNode>("t-budget-meter");
    const uint64_t before = ResourceLimits::bufferedAudioBytesHeld();
    ResourceLimits::Settings limits;
    limits.maxBufferedAudioBytes = before + 64 * 1024; // 4,096 readings: some windows are refused
    ResourceLimits::set(limits);
    Block longer(1, 64, 48000, 0.5f), shorter(1, 16, 48000, 0.5f);
    std::atomic<bool> done{false};
    std::atomic<int> stopped{0};
    std::thread audio([&] {
        for (int b = 0; b < kBlocks; ++b)
            if (!graph.processBuffer(&(b % 2 == 0 ? longer : shorter).buffer, nullptr))
                stopped.fetch_add(1);
        done.store(true);
    });
    for (int step = 0; !done.load(); ++step) {
        // Refused or taken: either way the count is checked below.
        (void)meter.setValue("smoothingDurationMs", ZVAny(float(100 + (step * 97) % 3000)));
        EXPECT_LE(ResourceLimits::bufferedAudioBytesHeld(), limits.maxBufferedAudioBytes);
        std::this_thread::yield();
    }
    audio.join();
    EXPECT_EQ(stopped.load(), 0);
    EXPECT_LE(ResourceLimits::bufferedAudioBytesHeld(), limits.maxBufferedAudioBytes);
    const float inEffect = meter.getSmoothingDurationMs();
    EXPECT_GT(inEffect, 0.0f);
    EXPECT_LE(inEffect, 3100.0f);
    ASSERT_TRUE(graph.stop().isSuccess());
    ResourceLimits::set({});
}
