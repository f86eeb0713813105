// Routing and layout nodes inside graphs run by a manual engine: negotiation through real
// connections, then blocks checked sample for sample in the caller's memory.
#include <zentrova/nodes/BusSelectNode.h>
#include <zentrova/nodes/BusSwitchNode.h>
#include <zentrova/nodes/MultiChannelToMonoNode.h>

#include "../support/TestSourceNode.h"
#include "NodeTestSupport.h"

#include <gtest/gtest.h>

using namespace zentrova;
using namespace zentrova::test;

namespace {

class RoutingGraphTest : public ::testing::Test {
protected:
    void SetUp() override { prepareNodeTests(); }
};

// Channel c starts at 0.25 * (c + 1) and falls by 0.002 a frame. At any one frame neighbouring
// channels differ by 0.25, so swapped channels show, and the slope makes a shift in time show too.
void fillRamp(Block& block) {
    for (unsigned c = 0; c < block.channels(); ++c)
        for (size_t f = 0; f < block.storage[c].size(); ++f)
            block.storage[c][f] = 0.25f * static_cast<float>(c + 1) - 0.002f * static_cast<float>(f);
}

} // namespace

// Merger input 0 fills output channels 0 and 1, and input 1 fills channels 2 and 3. Nothing is
// connected to the graph's input node; the two sources make the whole signal.
TEST_F(RoutingGraphTest, StereoBusMergerLaysOutL0R0L1R1) {
    ManualRig rig(
        "merge-engine",
        graphOf("merge",
                {constantSource("left-pair", 0.1f, 2, 128), constantSource("right-pair", 0.3f, 2, 128),
                 nodeEntry("Zentrova.StereoBusMerger", "merger")},
                {connection("left-pair", 0, "merger", 0), connection("right-pair", 0, "merger", 1),
                 connection("merger", 0, "outputNode", 0)}),
        4, 128);
    // The step raises a source's second channel by 0.1, giving 0.1 and 0.2 on the left pair, 0.3
    // and 0.4 on the right. Without it both channels of a pair would be equal and a swap inside
    // the pair would pass.
    storedNode<TestSourceNode>("left-pair").setChannelStep(0.1f);
    storedNode<TestSourceNode>("right-pair").setChannelStep(0.1f);
    ASSERT_TRUE(rig.process(false));
    const float expected[] = {0.1f, 0.2f, 0.3f, 0.4f};
    for (unsigned c = 0; c < 4; ++c)
        EXPECT_TRUE(rig.output.channelEquals(c, expected[c])) << "channel " << c;
}

TEST_F(RoutingGraphTest, StereoBusMergerDuplicatesMonoInputs) {
    // The merger's inputs must be settled before its output for mono inputs to reach it: the
    // splitter fixes them from the caller's input (its outputs 1 and 3 stay unconnected).
    ManualRig rig("mono-merge-engine",
                  graphOf("mono-merge",
                          {nodeEntry("Zentrova.ChannelSplitter", "splitter", {{"numberOfOutputs", ZVAny(4)}}),
                           nodeEntry("Zentrova.StereoBusMerger", "merger")},
                          {connection("inputNode", 0, "splitter", 0), connection("splitter", 0, "merger", 0),
                           connection("splitter", 2, "merger", 1), connection("merger", 0, "outputNode", 0)}),
                  4, 64);
    fillRamp(rig.input);
    ASSERT_TRUE(rig.process());
    // Caller channel 0 reaches merger input 0 and appears twice, as does channel 2 through input
    // 1. Channels 1 and 3 hold other values, so taking either by mistake would fail.
    EXPECT_EQ(rig.output.storage[0], rig.input.storage[0]);
    EXPECT_EQ(rig.output.storage[1], rig.input.storage[0]);
    EXPECT_EQ(rig.output.storage[2], rig.input.storage[2]);
    EXPECT_EQ(rig.output.storage[3], rig.input.storage[2]);
}

TEST_F(RoutingGraphTest, ThreeChannelsSplitIntoTwoOutputsDropTheThird) {
    // input (3 channels) -> splitter (2 mono outputs) -> merger (3 inputs, the third unconnected)
    ManualRig rig("split-engine",
                  graphOf("split",
                          {nodeEntry("Zentrova.ChannelSplitter", "splitter"),
                           nodeEntry("Zentrova.MonoBusMerger", "merger", {{"numberOfInputs", ZVAny(3)}})},
                          {connection("inputNode", 0, "splitter", 0), connection("splitter", 0, "merger", 0),
                           connection("splitter", 1, "merger", 1), connection("merger", 0, "outputNode", 0)}),
                  3, 96);
    fillRamp(rig.input);
    // Several blocks, so that the unconnected input is seen to stay silent beyond the first one.
    for (int block = 0; block < 3; ++block) {
        ASSERT_TRUE(rig.process());
        EXPECT_EQ(rig.output.storage[0], rig.input.storage[0]);
        EXPECT_EQ(rig.output.storage[1], rig.input.storage[1]);
        // The caller's third channel starts at 0.75, so it would be noticed if it leaked through
        // to here.
        EXPECT_TRUE(rig.output.channelEquals(2, 0.0f));
    }
}

TEST_F(RoutingGraphTest, MultiChannelToMonoAveragesOrSums) {
    // input (stereo) -> down-mix -> mono to stereo -> output
    ManualRig rig("downmix-engine",
                  graphOf("downmix",
                          {nodeEntry("Zentrova.MultiChannelToMono", "down"),
                           nodeEntry("Zentrova.MonoToMultiChannel", "up")},
                          {connection("inputNode", 0, "down", 0), connection("down", 0, "up", 0),
                           connection("up", 0, "outputNode", 0)}),
                  2, 256);
    // Unequal levels, so that the average (0.375), the sum (0.75) and either channel passed on
    // alone all give different results. These values are exact in binary.
    rig.input.fillChannel(0, 0.5f);
    rig.input.fillChannel(1, 0.25f);
    ASSERT_TRUE(rig.process());
    EXPECT_TRUE(rig.output.allEqual(0.375f));
    // Changed while the graph is running: the very next block must hold the full sum from its
    // first sample on, with no glide from the average.
    storedNode<MultiChannelToMonoNode>("down").setNormalize(false);
    ASSERT_TRUE(rig.process());
    EXPECT_TRUE(rig.output.allEqual(0.75f));
}

TEST_F(RoutingGraphTest, SwitchAndSelectRouteWholeBuses) {
    // input -> switch; switch 0 -> select 0; switch 1 -> doubler -> select 1; select -> output
    ManualRig rig(
        "route-engine",
        graphOf("route",
                {nodeEntry("Zentrova.BusSwitch", "switch"), nodeEntry("Zentrova.BusSelect", "select"),
                 nodeEntry("Test.Processor", "doubler", {{"gain", ZVAny(2.0f)}})},
                {connection("inputNode", 0, "switch", 0), connection("switch", 0, "select", 0),
                 connection("switch", 1, "doubler", 0), connection("doubler", 0, "select", 1),
                 connection("select", 0, "outputNode", 0)}),
        2, 128);
    fillRamp(rig.input);
    // References to the nodes inside the running graph, so values set through them act on the
    // blocks that follow.
    auto& route = storedNode<BusSwitchNode>("switch");
    auto& select = storedNode<BusSelectNode>("select");
    // The factor is 1 on the direct path, 2 through the doubler, and 0 when switch and select
    // disagree, because the selected bus then gets no signal.
    struct Step {
        unsigned switchTo, selectFrom;
        float factor; // of the input
    };
    // Order matters: the silent steps come after ones that carried signal on the bus being read,
    // so audio left over from an earlier block would show up as something other than zero.
    for (const Step& step : {Step{0, 0, 1.0f}, Step{1, 1, 2.0f}, Step{0, 1, 0.0f}, Step{1, 0, 0.0f}}) {
        // Both indices are set before the block is processed, so no block runs with only one of
        // them changed.
        ASSERT_TRUE(route.setValue("selectedBusIndex", ZVAny(step.switchTo)).isSuccess());
        ASSERT_TRUE(select.setValue("selectedBus", ZVAny(step.selectFrom)).isSuccess());
        ASSERT_TRUE(rig.process());
        for (unsigned c = 0; c < 2; ++c)
            for (size_t f = 0; f < 128; ++f)
                ASSERT_EQ(rig.output.storage[c][f], step.factor * rig.input.storage[c][f])
                    << "switch " << step.switchTo << " select " << step.selectFrom << " channel " << c
                    << " frame " << f;
    }
}
