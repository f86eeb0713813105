// Mixer, StereoPanner, Passthrough, Discard, Silence and the application nodes Crossfader, Invert,
// Offset and TapAudio: their settings and their blocks, called directly.
#include <zentrova/core/AudioBusVector.h>
#include <zentrova/core/AudioBusFormatVector.h>
#include <zentrova/nodes/CrossfaderNode.h>
#include <zentrova/nodes/DiscardNode.h>
#include <zentrova/nodes/Invert.h>
#include <zentrova/nodes/InvertNode.h>
#include <zentrova/nodes/MixerNode.h>
#include <zentrova/nodes/Offset.h>
#include <zentrova/nodes/OffsetNode.h>
#include <zentrova/nodes/PassthroughNode.h>
#include <zentrova/nodes/SilenceNode.h>
#include <zentrova/nodes/StereoPannerNode.h>
#include <zentrova/nodes/TapAudioNode.h>

#include "../support/AllocationCounter.h"
#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zentrova;
using namespace zentrova::test;

namespace {

class MixingNodesTest : public ::testing::Test {
protected:
    void SetUp() override { prepareNodeTests(); }
};

constexpr float kMixNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

} // namespace

TEST_F(MixingNodesTest, MixerSumsConnectedInputsWithoutScalingOrLimiting) {
    MixerNode node(ZVAnyMap{});
    // Without configuration the mixer has four inputs. The key replaces that number, and text that
    // is not a number makes the constructor throw.
    EXPECT_EQ(node.getNumberOfInputs(), 4u);
    EXPECT_EQ(MixerNode(ZVAnyMap{{"numberOfInputs", ZVAny(8)}}).getNumberOfInputs(), 8u);
    EXPECT_THROW(MixerNode(ZVAnyMap{{"numberOfInputs", ZVAny("some")}}), std::invalid_argument);

    // The output starts at 9.0, a value no sum here gives, so a sample the node did not write
    // would stand out.
    Block a(2, 32, 48000, 0.5f), b(2, 32, 48000, 0.75f), c(2, 32, 48000, 1.0f), out(2, 32, 48000, 9.0f);
    // One deviating sample shows that the sum is taken sample by sample: -0.5 + 0.75 = 0.25.
    a.storage[1][5] = -0.5f;
    AudioBusVector outs = busesOver({&out});
    // Null leaves an input unconnected. The gaps lie before and between the connected inputs, so
    // the mixer cannot count on input 0 being present.
    AudioBusVector two = busesOver({nullptr, &a, nullptr, &b});
    EXPECT_TRUE(node.process(two, outs));
    EXPECT_TRUE(out.channelEquals(0, 1.25f));
    EXPECT_EQ(out.storage[1][5], 0.25f);
    AudioBusVector three = busesOver({&a, &b, &c, nullptr});
    EXPECT_TRUE(node.process(three, outs));
    EXPECT_TRUE(out.channelEquals(0, 2.25f)) << "no clipping";
    // The output still holds the sums of the last call; with nothing connected it must be
    // overwritten with silence, not left alone.
    AudioBusVector none = busesOver({nullptr, nullptr, nullptr, nullptr});
    EXPECT_TRUE(node.process(none, outs));
    EXPECT_TRUE(out.allEqual(0.0f));
    // A mono input among stereo outputs feeds only channel 0; the other channel comes from the rest.
    Block mono(1, 32, 48000, 0.25f);
    // Channel 0 gets 0.25 + 0.75 = 1.0, channel 1 only the 0.75 of b.
    AudioBusVector mixed = busesOver({&mono, &b, nullptr, nullptr});
    EXPECT_TRUE(node.process(mixed, outs));
    EXPECT_TRUE(out.channelEquals(0, 1.0f));
    EXPECT_TRUE(out.channelEquals(1, 0.75f));
}

TEST_F(MixingNodesTest, StereoPannerScalesOneSideByThePan) {
    struct PanCase {
        float pan, leftGain, rightGain;
    };
    // A pan p above 0 scales the left by 1 - p, one below 0 scales the right by 1 + p, so -0.25
    // gives 0.75. The pan is not limited to ±1: 2.0 gives a left gain of 1 - 2 = -1, which turns
    // the polarity round.
    const PanCase cases[] = {{0.0f, 1.0f, 1.0f}, {0.5f, 0.5f, 1.0f},    {-1.0f, 1.0f, 0.0f},
                             {1.0f, 0.0f, 1.0f}, {-0.25f, 1.0f, 0.75f}, {2.0f, -1.0f, 1.0f}};
    StereoPannerNode node(ZVAnyMap{});
    EXPECT_EQ(node.getPan(), 0.0f);
    Block in(2, 16), out(2, 16, 48000, 9.0f);
    in.fillChannel(0, 0.8f);
    in.fillChannel(1, -0.4f);
    AudioBus inBus(&in.buffer), outBus(&out.buffer);
    for (const PanCase& c : cases) {
        node.setPan(c.pan);
        EXPECT_TRUE(node.process(inBus, outBus));
        EXPECT_TRUE(out.channelEquals(0, 0.8f * c.leftGain))
            << "pan " << c.pan << " left " << out.storage[0][0];
        EXPECT_TRUE(out.channelEquals(1, -0.4f * c.rightGain))
            << "pan " << c.pan << " right " << out.storage[1][0];
    }
    // Values that are not finite are ignored, so the last finite pan stays in force.
    node.setPan(0.5f);
    node.setPan(kMixNaN);
    node.setPan(-kInf);
    EXPECT_EQ(node.getPan(), 0.5f);
}

TEST_F(MixingNodesTest, CrossfaderHoldsTheRatioToZeroOneAndMixesInDouble) {
    struct RatioCase {
        double set, stored;
        float expected; // of inputs 0.25 and 0.75
    };
    // The result is 0.25 x (1 - r) + 0.75 x r with the stored ratio r. For r = 0.25 that is 0.1875
    // + 0.1875 = 0.375.
    const RatioCase cases[] = {
        {0.5, 0.5, 0.5f}, {1.5, 1.0, 0.75f}, {-0.2, 0.0, 0.25f}, {0.25, 0.25, 0.375f}, {1.0, 1.0, 0.75f}};
    CrossfaderNode node;
    EXPECT_EQ(node.getCrossfadeRatio(), 0.5);
    Block a(2, 16, 48000, 0.25f), b(2, 16, 48000, 0.75f), out(2, 16, 48000, 9.0f);
    AudioBusVector ins = busesOver({&a, &b}), outs = busesOver({&out});
    for (const RatioCase& c : cases) {
        node.setCrossfadeRatio(c.set);
        EXPECT_EQ(node.getCrossfadeRatio(), c.stored) << c.set;
        EXPECT_TRUE(node.process(ins, outs));
        EXPECT_TRUE(out.allEqual(c.expected)) << c.set << ": " << out.storage[0][0];
    }
    // The table ended with a ratio of 1.0, so that is the value a refused NaN leaves behind.
    node.setCrossfadeRatio(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(node.getCrossfadeRatio(), 1.0);
    node.setCrossfadeRatio(std::numeric_limits<double>::infinity());
    EXPECT_EQ(node.getCrossfadeRatio(), 1.0);

    // Computed in double and rounded once: 0.1 x 0.3 + 0.7 x 0.7 is not what float steps give.
    node.setCrossfadeRatio(0.7);
    a.fill(0.1f);
    b.fill(0.7f);
    EXPECT_TRUE(node.process(ins, outs));
    // Written as 1.0 - 0.7 because in double that is not the same number as 0.3; the expected
    // value has to go through the same steps as the node.
    const float expected = static_cast<float>(double(0.1f) * (1.0 - 0.7) + double(0.7f) * 0.7);
    EXPECT_TRUE(out.allEqual(expected));
    // An unconnected input is silence.
    AudioBusVector onlyB = busesOver({nullptr, &b});
    // The weight of b stays at 0.7 when a is missing, so the result is about 0.49 and not b at
    // full level.
    EXPECT_TRUE(node.process(onlyB, outs));
    EXPECT_TRUE(out.allEqual(static_cast<float>(double(0.7f) * 0.7)));
}

TEST_F(MixingNodesTest, InvertFlipsTheSignBitOnly) {
    Invert invert;
    float samples[] = {0.25f, -0.5f, 0.0f, -0.0f, 1.0f};
    invert.process(samples, 5);
    EXPECT_EQ(samples[0], -0.25f);
    EXPECT_EQ(samples[1], 0.5f);
    // Computing 0 - x would give +0 for this sample; only a real negation yields -0. The equality
    // alone could not tell the two apart.
    EXPECT_TRUE(std::signbit(samples[2]) && samples[2] == 0.0f) << "0 becomes -0";
    EXPECT_FALSE(std::signbit(samples[3]));
    // The samples are changed in place, so a second pass restores the first values, signs of zero
    // included.
    invert.process(samples, 5);
    EXPECT_EQ(samples[0], 0.25f);
    EXPECT_FALSE(std::signbit(samples[2]));

    InvertNode node;
    Block in(2, 8, 48000, 0.25f), out(2, 8, 48000, 9.0f);
    AudioBusVector ins = busesOver({&in}), outs = busesOver({&out});
    EXPECT_TRUE(node.process(ins, outs));
    EXPECT_TRUE(out.allEqual(-0.25f));
    // Silence from an open input is inverted like any other signal, so the output is -0 and not
    // the +0 of a plain clear.
    AudioBusVector none = busesOver({nullptr});
    EXPECT_TRUE(node.process(none, outs));
    for (const auto& channel : out.storage)
        for (float s : channel)
            ASSERT_TRUE(s == 0.0f && std::signbit(s));
}

TEST_F(MixingNodesTest, OffsetAddsItsConstant) {
    OffsetNode node(0.1f);
    EXPECT_EQ(node.getOffset(), 0.1f);
    Block silence(1, 8), out(1, 8, 48000, 9.0f);
    AudioBus inBus(&silence.buffer), outBus(&out.buffer), none;
    EXPECT_TRUE(node.process(inBus, outBus));
    EXPECT_TRUE(out.allEqual(0.1f));
    node.setOffset(-0.5f);
    // The setter keeps the old offset when given NaN, whereas the constructor below throws for a
    // value that is not finite.
    node.setOffset(kMixNaN);
    EXPECT_EQ(node.getOffset(), -0.5f);
    EXPECT_TRUE(node.process(none, outBus));
    EXPECT_TRUE(out.allEqual(-0.5f)) << "an unconnected input is silence plus the offset";
    EXPECT_THROW(OffsetNode{kInf}, std::invalid_argument);

    Offset offset(1.0f);
    std::vector<float> interleaved{0.5f, -0.5f, 0.25f, -0.25f};
    // A view over the vector itself, two channels of two frames, so processing changes the vector
    // directly: -0.5 + 1 = 0.5.
    AudioBuffer<float> view(2, 2, 48000, interleaved.data());
    offset.process(view);
    EXPECT_EQ(interleaved, (std::vector<float>{1.5f, 0.5f, 1.25f, 0.75f}));
}

TEST_F(MixingNodesTest, PassthroughDiscardAndSilence) {
    PassthroughNode pass(ZVAnyMap{});
    Block in(2, 8, 48000, 0.3f), out(2, 8, 48000, 9.0f);
    in.storage[1][2] = -0.7f;
    AudioBus inBus(&in.buffer), outBus(&out.buffer), none;
    EXPECT_TRUE(pass.process(inBus, outBus));
    EXPECT_EQ(out.storage, in.storage);
    // The output still holds the copy made above; an open input must replace it with silence.
    EXPECT_TRUE(pass.process(none, outBus));
    EXPECT_TRUE(out.allEqual(0.0f));

    DiscardNode discard(ZVAnyMap{});
    EXPECT_EQ(discard.getNumberOfInputs(), 1u);
    EXPECT_EQ(discard.getNumberOfOutputs(), 0u);
    AudioBusVector ins = busesOver({&in});
    EXPECT_TRUE(discard.consume(ins));
    // Consuming leaves the input block untouched, which matters when other nodes read the same
    // block.
    EXPECT_EQ(in.storage[1][2], -0.7f);

    SilenceNode silence(ZVAnyMap{});
    EXPECT_EQ(silence.getNumberOfOutputs(), 1u);
    // The pass-through step left zeros here, so the block is marked again; otherwise a node that
    // wrote nothing would pass.
    out.fill(9.0f);
    AudioBusVector outs = busesOver({&out});
    EXPECT_TRUE(silence.produce(outs));
    EXPECT_TRUE(out.allEqual(0.0f));

    for (const NodeTypeInfo& info : {MixerNode::getNodeTypeInfo(), StereoPannerNode::getNodeTypeInfo(),
                                     PassthroughNode::getNodeTypeInfo(), DiscardNode::getNodeTypeInfo(),
                                     SilenceNode::getNodeTypeInfo()}) {
        EXPECT_TRUE(info.configuration.empty() && info.properties.empty() && info.actions.empty() &&
                    info.events.empty())
            << info.type;
    }
    EXPECT_EQ(SilenceNode::getNodeTypeInfo().categories, std::vector<std::string>{"Generation"});
    EXPECT_EQ(DiscardNode::getNodeTypeInfo().description,
              "Does no operation, use it for closing open ends in a graph, where you want no processing to "
              "happen.");
}

TEST_F(MixingNodesTest, TapAudioKeepsOneCopyStorageAndCallsBackWithTheBlock) {
    TapAudioNode tap;
    AudioSinkNode& sink = tap; // the bus-list forms the graph calls
    // There is no copy storage until formats have been set, so a reader has to expect null before
    // that.
    EXPECT_EQ(tap.getTappedBuffer(), nullptr);
    std::vector<float> seen;
    // Reads the tap's own copy, which must therefore be complete before the callback runs. Channel
    // 1, frame 3 is the sample that gets a distinct value below.
    tap.setCallback([&] {
        const AudioBuffer<float>* copy = tap.getTappedBuffer();
        seen.push_back(copy->getSample(1, 3));
    });
    AudioBusFormatVector format(std::vector<AudioBusFormat>{{48000, 2, 64}});
    ASSERT_TRUE(sink.setBusFormats(format));
    const AudioBuffer<float>* first = tap.getTappedBuffer();
    ASSERT_NE(first, nullptr);
    // The raw address is kept so that a later check can show the same storage still in use.
    const float* storage = first->getReadPointer(0);

    Block in(2, 64, 48000, 0.5f);
    in.storage[1][3] = -0.125f;
    AudioBusVector ins = busesOver({&in});
    EXPECT_TRUE(sink.consume(ins));
    EXPECT_EQ(seen, std::vector<float>{-0.125f});

    // Renegotiating the same shape reuses the storage and allocates nothing.
    {
        AllocationCounter counter;
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE(sink.setBusFormats(format));
        EXPECT_EQ(counter.getAllocationCount(), 0u);
    }
    EXPECT_EQ(tap.getTappedBuffer()->getReadPointer(0), storage);
    // A new shape replaces it: one storage at a time, peak memory one storage's worth.
    AudioBusFormatVector wider(std::vector<AudioBusFormat>{{48000, 4, 256}});
    {
        AllocationCounter counter;
        for (int i = 0; i < 20; ++i) {
            // Each call changes the shape, so each one replaces the storage. The wide shape takes
            // 4 x 256 x 4 = 4096 bytes, and the peak must stay under twice that; keeping old
            // storages would soon exceed it. The 20 rounds end on the first shape, which fits the
            // block consumed below.
            ASSERT_TRUE(sink.setBusFormats(i % 2 == 0 ? wider : format));
        }
        EXPECT_LT(counter.getPeakBytes(), 2u * 4u * 256u * sizeof(float));
    }
    AudioBusVector none = busesOver({nullptr});
    // An open input still runs the callback, and with a silent copy: without the call, the last
    // value seen would remain -0.125.
    EXPECT_TRUE(sink.consume(none));
    EXPECT_EQ(seen.back(), 0.0f);

    tap.setCallback([] { throw std::runtime_error("from the callback"); });
    EXPECT_TRUE(sink.consume(ins)) << "an exception of the callback stays inside";
}
