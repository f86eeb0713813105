// ChannelSplitter, the bus mergers, MonoToMultiChannel and MultiChannelToMono: blocks called
// directly, sample for sample.
#include <zentrova/core/AudioBusVector.h>
#include <zentrova/nodes/ChannelSplitterNode.h>
#include <zentrova/nodes/MonoBusMergerNode.h>
#include <zentrova/nodes/MonoToMultiChannelNode.h>
#include <zentrova/nodes/MultiChannelToMonoNode.h>
#include <zentrova/nodes/StereoBusMergerNode.h>

#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// Runs the node preparation before each test, as the nodes below are constructed inside the test
// bodies.
class ChannelLayoutNodesTest : public ::testing::Test {
protected:
    void SetUp() override { prepareNodeTests(); }
};

// Channel c of the block holds (c + 1) / 10 plus a small ramp, so channels and frames are told apart.
void fillDistinct(Block& block) {
    // Channel 1 at frame 5 holds 0.2 + 0.005 = 0.205. Up to 100 frames the ramp stays below the
    // 0.1 step between channels, so no two channels share a value; longer blocks would overlap.
    for (unsigned c = 0; c < block.channels(); ++c)
        for (size_t f = 0; f < block.storage[c].size(); ++f)
            block.storage[c][f] = 0.1f * static_cast<float>(c + 1) + 0.001f * static_cast<float>(f);
}

} // namespace

TEST_F(ChannelLayoutNodesTest, ChannelSplitterGivesEachOutputItsChannelAndSilenceBeyondTheInput) {
    ChannelSplitterNode two(ZVAnyMap{});
    Block three(3, 32);
    fillDistinct(three);
    // The outputs start at 7.0, a level the source never holds, so a channel that the node fails
    // to write is caught.
    Block o0(1, 32, 48000, 7.0f), o1(1, 32, 48000, 7.0f);
    AudioBusVector in = busesOver({&three});
    AudioBusVector outs = busesOver({&o0, &o1});
    EXPECT_TRUE(two.process(in, outs));
    EXPECT_EQ(o0.storage[0], three.storage[0]);
    EXPECT_EQ(o1.storage[0], three.storage[1]); // channel 2 is dropped

    ChannelSplitterNode four(ZVAnyMap{{"numberOfOutputs", ZVAny(4)}});
    Block stereo(2, 32);
    fillDistinct(stereo);
    Block o2(1, 32, 48000, 7.0f), o3(1, 32, 48000, 7.0f);
    AudioBusVector in2 = busesOver({&stereo});
    // Outputs keep their own channel numbers across the gap. If the null entry were skipped in the
    // count, o2 would receive channel 1 of the stereo input instead of silence.
    AudioBusVector outs4 = busesOver({&o0, nullptr, &o2, &o3});
    EXPECT_TRUE(four.process(in2, outs4));
    EXPECT_EQ(o0.storage[0], stereo.storage[0]);
    EXPECT_TRUE(o2.allEqual(0.0f)) << "an output beyond the input's channels carries silence";
    EXPECT_TRUE(o3.allEqual(0.0f));

    AudioBusVector none = busesOver({nullptr});
    // Put a level back first, so that the silence checked below can only come from this call.
    o0.fill(7.0f);
    EXPECT_TRUE(four.process(none, outs4));
    EXPECT_TRUE(o0.allEqual(0.0f));
}

// Input i supplies output channel i. The three inputs have different levels, so a wrong order
// shows up as a wrong level.
TEST_F(ChannelLayoutNodesTest, MonoBusMergerGathersChannelZeroOfEachInput) {
    MonoBusMergerNode node(ZVAnyMap{{"numberOfInputs", ZVAny(3)}});
    Block a(1, 16, 48000, 0.1f), b(1, 16, 48000, 0.2f), c(2, 16, 48000, 0.3f);
    c.fillChannel(1, 0.9f); // a wider input gives only its channel 0
    Block out(3, 16, 48000, 5.0f);
    AudioBusVector outs = busesOver({&out});
    AudioBusVector all = busesOver({&a, &b, &c});
    EXPECT_TRUE(node.process(all, outs));
    EXPECT_TRUE(out.channelEquals(0, 0.1f));
    EXPECT_TRUE(out.channelEquals(1, 0.2f));
    EXPECT_TRUE(out.channelEquals(2, 0.3f));

    // Channel 1 held 0.2 after the previous call. A missing input has to clear its channel, not
    // leave old samples there.
    AudioBusVector gap = busesOver({&a, nullptr, &c});
    EXPECT_TRUE(node.process(gap, outs));
    EXPECT_TRUE(out.channelEquals(1, 0.0f));

    // An output wider than the inputs: the channels without an input are silent.
    Block wide(5, 16, 48000, 5.0f);
    AudioBusVector wideOut = busesOver({&wide});
    EXPECT_TRUE(node.process(all, wideOut));
    EXPECT_TRUE(wide.channelEquals(2, 0.3f));
    EXPECT_TRUE(wide.channelEquals(3, 0.0f) && wide.channelEquals(4, 0.0f));
}

// Input i supplies output channels 2i and 2i + 1, whatever its own width.
TEST_F(ChannelLayoutNodesTest, StereoBusMergerInterleavesPairsAndDuplicatesMonoInputs) {
    StereoBusMergerNode node(ZVAnyMap{{"numberOfInputs", ZVAny(3)}});
    Block first(2, 16), mono(1, 16, 48000, 0.6f), wide(3, 16);
    first.fillChannel(0, 0.1f);
    first.fillChannel(1, 0.2f);
    wide.fillChannel(0, 0.3f);
    wide.fillChannel(1, 0.4f);
    wide.fillChannel(2, 0.5f);
    Block out(6, 16, 48000, 5.0f);
    AudioBusVector inputs = busesOver({&first, &mono, &wide});
    AudioBusVector outs = busesOver({&out});
    EXPECT_TRUE(node.process(inputs, outs));
    // Traced by input: first gives 0.1 and 0.2, mono gives 0.6 to both of its channels, and wide
    // gives 0.3 and 0.4 while its third channel, 0.5, is dropped.
    const float expected[] = {0.1f, 0.2f, 0.6f, 0.6f, 0.3f, 0.4f};
    for (unsigned c = 0; c < 6; ++c)
        EXPECT_TRUE(out.channelEquals(c, expected[c])) << "channel " << c;

    // Input 1 owns channels 2 and 3, which still hold 0.6 from the previous call and must be
    // cleared.
    AudioBusVector gap = busesOver({&first, nullptr, &wide});
    EXPECT_TRUE(node.process(gap, outs));
    EXPECT_TRUE(out.channelEquals(2, 0.0f) && out.channelEquals(3, 0.0f));

    // Two inputs of two into eight channels: the four without an input are silent.
    StereoBusMergerNode pair(ZVAnyMap{});
    Block eight(8, 16, 48000, 5.0f), odd(3, 16, 48000, 5.0f);
    // The same block serves as both inputs, so channels 0 and 1 are expected again as channels 2
    // and 3.
    AudioBusVector pairInputs = busesOver({&first, &first});
    AudioBusVector eightOut = busesOver({&eight});
    EXPECT_TRUE(pair.process(pairInputs, eightOut));
    for (unsigned c = 4; c < 8; ++c)
        EXPECT_TRUE(eight.channelEquals(c, 0.0f)) << c;
    // An odd output width takes the left channel of the last pair only.
    AudioBusVector oddOut = busesOver({&odd});
    // With three output channels the second input has room only for its left channel: channel 2
    // gets 0.1, and the 0.2 meant for channel 3 must not be written past the end.
    EXPECT_TRUE(pair.process(pairInputs, oddOut));
    EXPECT_TRUE(odd.channelEquals(2, 0.1f));
}

TEST_F(ChannelLayoutNodesTest, MonoToMultiChannelCopiesTheMonoInputEverywhere) {
    MonoToMultiChannelNode node(ZVAnyMap{});
    Block in(1, 20);
    fillDistinct(in);
    Block out(4, 20, 48000, 5.0f);
    // This node takes one bus on each side instead of a vector. A default-constructed bus is the
    // unconnected case, and the buses point at buffers owned by the blocks, which must outlive
    // them.
    AudioBus inBus(&in.buffer), outBus(&out.buffer), unconnected;
    EXPECT_TRUE(node.process(inBus, outBus));
    for (unsigned c = 0; c < 4; ++c)
        EXPECT_EQ(out.storage[c], in.storage[0]) << c;
    EXPECT_TRUE(node.process(unconnected, outBus));
    EXPECT_TRUE(out.allEqual(0.0f));
}

TEST_F(ChannelLayoutNodesTest, MultiChannelToMonoSumsWithOrWithoutNormalising) {
    MultiChannelToMonoNode node(ZVAnyMap{});
    EXPECT_TRUE(node.getNormalize());
    Block in(2, 8), out(1, 8, 48000, 5.0f);
    in.fillChannel(0, 0.5f);
    in.fillChannel(1, 0.25f);
    AudioBus inBus(&in.buffer), outBus(&out.buffer);
    // Normalising divides the sum by the number of channels: (0.5 + 0.25) / 2 = 0.375. Without it
    // the plain sum, 0.75, comes out. These levels are exact in binary, so rounding plays no part.
    EXPECT_TRUE(node.process(inBus, outBus));
    EXPECT_TRUE(out.allEqual(0.375f));
    node.setNormalize(false);
    EXPECT_TRUE(node.process(inBus, outBus));
    EXPECT_TRUE(out.allEqual(0.75f));

    // Interleaved input, the same sums.
    std::vector<float> interleaved{0.5f, 0.25f, 0.5f, 0.25f, 0.5f, 0.25f, 0.5f, 0.25f};
    // Eight samples make four frames of two channels, each frame 0.5 then 0.25. Reading them as
    // planar would mix 0.5 and 0.25 within one channel.
    AudioBuffer<float> view(2, 4, 48000, interleaved.data());
    Block small(1, 4, 48000, 5.0f);
    AudioBus viewBus(&view), smallBus(&small.buffer);
    node.setNormalize(true);
    EXPECT_TRUE(node.process(viewBus, smallBus));
    EXPECT_TRUE(small.allEqual(0.375f));

    // One channel passes unchanged; sums beyond the float range are held to it.
    Block mono(1, 8, 48000, 0.125f);
    AudioBus monoBus(&mono.buffer);
    // Normalising is still on, so the divisor must follow the input's width: a fixed divisor of
    // two would give 0.0625.
    EXPECT_TRUE(node.process(monoBus, outBus));
    EXPECT_TRUE(out.allEqual(0.125f));
    in.fill(FLT_MAX);
    // Normalising is off so that the full sum, twice FLT_MAX, has to be limited. Plain float
    // addition would give infinity.
    node.setNormalize(false);
    EXPECT_TRUE(node.process(inBus, outBus));
    EXPECT_TRUE(out.allEqual(FLT_MAX));
}
