// Resampled source and sink: a wrapped node run at its own rate inside a graph of another rate.
// Small single-bus fixtures count what the resampled nodes ask of the node they wrap; a sine
// generator at 16 kHz shows the converted signal in a 48 kHz graph.
#include <zentrova/nodes/ResampledSinkNode.h>
#include <zentrova/nodes/ResampledSourceNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/graph/SingleBusAudioSinkNode.h>
#include <zentrova/graph/SingleBusAudioSourceNode.h>

#include "../support/CapturingLogDestination.h"
#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

class ResampledNodesTest : public ::testing::Test {
protected:
    void SetUp() override { prepareNodeTests(); }
};

// Produces blocks of a constant per channel (channel c: level + c) and counts them.
class CountingSource : public SingleBusAudioSourceNode {
public:
    bool setBusFormat(AudioBusFormat& format) override {
        negotiated = format;
        return true;
    }
    bool produce(AudioBus& output) noexcept override {
        ++produced;
        if (failing)
            return false;
        AudioBuffer<float>& out = *output.getBuffer();
        for (unsigned c = 0; c < out.getNumberOfChannels(); ++c)
            for (unsigned f = 0; f < out.getNumberOfFrames(); ++f)
                out.setSample(c, f, level + static_cast<float>(c));
        return true;
    }
    AudioBusFormat negotiated;
    int produced = 0;
    bool failing = false;
    float level = 0.25f;
};

// Keeps the format and the first and last sample of each channel of the blocks it is given.
class RecordingSink : public SingleBusAudioSinkNode {
public:
    RecordingSink() { blocks.reserve(4096); }
    struct Seen {
        AudioBusFormat format;
        float first[2], last[2];
    };
    bool setBusFormat(AudioBusFormat& format) override {
        negotiated = format;
        return true;
    }
    bool consume(AudioBus& input) noexcept override {
        const AudioBuffer<float>& in = *input.getBuffer();
        Seen seen{{in.getSampleRate(), in.getNumberOfChannels(), in.getNumberOfFrames()}, {0, 0}, {0, 0}};
        for (unsigned c = 0; c < std::min(2u, in.getNumberOfChannels()); ++c) {
            seen.first[c] = in.getSample(c, 0);
            seen.last[c] = in.getSample(c, in.getNumberOfFrames() - 1);
        }
        if (blocks.size() < blocks.capacity())
            blocks.push_back(seen);
        return true;
    }
    AudioBusFormat negotiated;
    std::vector<Seen> blocks;
};

ZVAnyMap wrapping(const std::string& type, unsigned sampleRate) {
    return ZVAnyMap{{"sampleRate", ZVAny(sampleRate)}, {"node", ZVAny(ZVAnyMap{{"type", ZVAny(type)}})}};
}

// The magnitude of one frequency in a signal (Goertzel).
double goertzel(const std::vector<float>& signal, double frequency, double sampleRate) {
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    const double coefficient = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (float x : signal) {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::sqrt(s1 * s1 + s2 * s2 - coefficient * s1 * s2);
}

// The strongest frequency between `from` and `to`, searched in 0.05 Hz steps.
double dominantFrequency(const std::vector<float>& signal, double from, double to, double sampleRate) {
    double best = from, bestMagnitude = -1.0;
    for (double f = from; f <= to; f += 0.05) {
        const double magnitude = goertzel(signal, f, sampleRate);
        if (magnitude > bestMagnitude) {
            bestMagnitude = magnitude;
            best = f;
        }
    }
    return best;
}

double rms(const std::vector<float>& signal) {
    double sum = 0.0;
    for (float x : signal)
        sum += static_cast<double>(x) * x;
    return std::sqrt(sum / static_cast<double>(signal.size()));
}

} // namespace

TEST_F(ResampledNodesTest, ASourcePullsAnInnerBlockOnlyWhenTheRingRunsShort) {
    ResampledSourceNode node({{"sampleRate", ZVAny(16000u)}});
    CountingSource inner;
    node.setSourceNode(&inner);
    AudioBusFormat format(48000, 1, 480);
    ASSERT_TRUE(node.setBusFormat(format));
    EXPECT_EQ(inner.negotiated, AudioBusFormat(16000, 1, 480));

    Block out(1, 480);
    AudioBus output(&out.buffer);
    ASSERT_TRUE(node.produce(output));
    // One inner block of 480 frames at 16 kHz converts to about 1440 frames: three outer blocks.
    EXPECT_EQ(inner.produced, 1);
    for (int block = 1; block < 30; ++block) {
        const int before = inner.produced;
        ASSERT_TRUE(node.produce(output));
        EXPECT_LE(inner.produced - before, 1) << block;
    }
    EXPECT_GE(inner.produced, 10);
    EXPECT_LE(inner.produced, 11);
    EXPECT_NEAR(out.storage[0][240], 0.25f, 1e-6f);
}

TEST_F(ResampledNodesTest, ASineAt16kHzPlaysAt48kHzWithItsPitchAndLevel) {
    for (unsigned channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        const std::string id = "resampled-sine-" + std::to_string(channels);
        ManualRig rig(id + "-engine",
                      graphOf(id,
                              {nodeEntry("Zentrova.ResampledSource", "tone",
                                         wrapping("Zentrova.SineGenerator", 16000))},
                              {connection("tone", 0, "outputNode", 0)}),
                      channels, 480);
        ASSERT_TRUE(rig.process(false));
        std::vector<std::vector<float>> signal(channels);
        for (int block = 0; block < 100; ++block) {
            ASSERT_TRUE(rig.process(false));
            for (unsigned c = 0; c < channels; ++c)
                signal[c].insert(signal[c].end(), rig.output.storage[c].begin(), rig.output.storage[c].end());
        }
        EXPECT_NEAR(dominantFrequency(signal[0], 430.0, 450.0, 48000.0), 440.0, 0.5);
        EXPECT_NEAR(rms(signal[0]), std::sqrt(0.5), std::sqrt(0.5) * 0.01);
        for (unsigned c = 1; c < channels; ++c)
            EXPECT_EQ(signal[c], signal[0]);
    }
}

TEST_F(ResampledNodesTest, FormatsThatDoNotFitTheInternalStoresAreRefused) {
    struct Case {
        AudioBusFormat format;
        bool accepted;
    };
    // At a ratio of three, blocks of F frames and C channels need C x (4F + 1) samples.
    const Case cases[] = {{{48000, 1, 11999}, true},
                          {{48000, 1, 12000}, false},
                          {{48000, 2, 5999}, true},
                          {{48000, 2, 6000}, false},
                          {{48000, 3, 16}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format.toString());
        CapturingLogDestination log;
        ResampledSourceNode source({{"sampleRate", ZVAny(16000u)}});
        CountingSource inner;
        source.setSourceNode(&inner);
        AudioBusFormat format = c.format;
        EXPECT_EQ(source.setBusFormat(format), c.accepted);
        EXPECT_EQ(log.contains("[ResampledSourceNode] Bus format does not fit the internal buffers: " +
                               c.format.toString()),
                  !c.accepted);
        // The same blocks the other way round.
        ResampledSinkNode sink({{"sampleRate", ZVAny(144000u)}});
        RecordingSink innerSink;
        sink.setSinkNode(&innerSink);
        format = c.format;
        EXPECT_EQ(sink.setBusFormat(format), c.accepted);
        EXPECT_EQ(log.contains("[ResampledSinkNode] Bus format does not fit the internal buffers: " +
                               c.format.toString()),
                  !c.accepted);
    }
}

TEST_F(ResampledNodesTest, ASourceGivesUpWhenItsInnerBlocksConvertToNothing) {
    // A ratio the converter refuses (1/768) yields no samples however many blocks are pulled.
    ResampledSourceNode node({{"sampleRate", ZVAny(768000u)}});
    CountingSource inner;
    node.setSourceNode(&inner);
    AudioBusFormat format(1000, 1, 480);
    ASSERT_TRUE(node.setBusFormat(format));
    Block out(1, 480, 1000, 9.0f);
    AudioBus output(&out.buffer);
    EXPECT_FALSE(node.produce(output));
    EXPECT_EQ(inner.produced, 768 + 2);
    EXPECT_TRUE(out.allEqual(0.0f));

    // A wrapped node that fails: silence and false at once.
    ResampledSourceNode failing({{"sampleRate", ZVAny(16000u)}});
    CountingSource broken;
    broken.failing = true;
    failing.setSourceNode(&broken);
    Block out48(1, 480, 48000, 9.0f);
    AudioBus output48(&out48.buffer);
    EXPECT_FALSE(failing.produce(output48));
    EXPECT_EQ(broken.produced, 1);
    EXPECT_TRUE(out48.allEqual(0.0f));
}

TEST_F(ResampledNodesTest, ASinkFeedsItsNodeBlocksAtTheInternalRate) {
    ResampledSinkNode node({{"sampleRate", ZVAny(16000u)}});
    RecordingSink inner;
    node.setSinkNode(&inner);
    AudioBusFormat format(48000, 2, 480);
    ASSERT_TRUE(node.setBusFormat(format));
    EXPECT_EQ(inner.negotiated, AudioBusFormat(16000, 2, 480));

    Block in(2, 480);
    in.fillChannel(0, 0.5f);
    in.fillChannel(1, -0.75f);
    AudioBus input(&in.buffer);
    for (int block = 0; block < 30; ++block)
        ASSERT_TRUE(node.consume(input));
    // 30 blocks of 480 frames at 48 kHz are 4800 frames at 16 kHz: ten inner blocks (one may still
    // wait in the ring).
    ASSERT_GE(inner.blocks.size(), 9u);
    ASSERT_LE(inner.blocks.size(), 10u);
    for (size_t b = 1; b < inner.blocks.size(); ++b) {
        const auto& seen = inner.blocks[b];
        EXPECT_EQ(seen.format, AudioBusFormat(16000, 2, 480));
        EXPECT_NEAR(seen.first[0], 0.5f, 1e-6f);
        EXPECT_NEAR(seen.last[1], -0.75f, 1e-6f);
    }
    // Other readers share the input: it is never written.
    EXPECT_TRUE(in.channelEquals(0, 0.5f));
    EXPECT_TRUE(in.channelEquals(1, -0.75f));
}

TEST_F(ResampledNodesTest, AStereoSinkNeverConvertsMoreThanItsRingTakes) {
    // Negotiated at 16 kHz, then driven at a hundred times the outer rate: each outer block would
    // convert to 48000 stereo frames, twice what the whole ring holds.
    ResampledSinkNode node({{"sampleRate", ZVAny(16000u)}});
    RecordingSink inner;
    node.setSinkNode(&inner);
    AudioBusFormat format(48000, 2, 480);
    ASSERT_TRUE(node.setBusFormat(format));
    node.setInternalSampleRate(4800000);
    EXPECT_EQ(node.getInternalSampleRate(), 4800000u);

    Block in(2, 480);
    in.fillChannel(0, 0.125f);
    in.fillChannel(1, 0.875f);
    AudioBus input(&in.buffer);
    size_t before = 0;
    for (int block = 0; block < 20; ++block) {
        ASSERT_TRUE(node.consume(input));
        // At most a ring's worth (48000 samples) of 960-sample blocks per outer block.
        EXPECT_LE(inner.blocks.size() - before, 50u);
        before = inner.blocks.size();
    }
    ASSERT_GT(inner.blocks.size(), 100u);
    const auto& seen = inner.blocks.back();
    EXPECT_NEAR(seen.first[0], 0.125f, 1e-6f);
    EXPECT_NEAR(seen.last[1], 0.875f, 1e-6f);
}

TEST_F(ResampledNodesTest, WrappedNodesThatCannotBeUsedAreLogged) {
    CapturingLogDestination log;
    // A processor is no source; it is dropped, and "sampleRate" (after "node") is never read.
    const ZVAnyMap processor{
        {"sampleRate", ZVAny(16000u)},
        {"node", ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.Gain")}, {"id", ZVAny("rs-gain")}})}};
    ResampledSourceNode source(processor);
    EXPECT_TRUE(log.contains("[ResampledSourceNode] The node is not a SingleBusAudioSourceNode."));
    EXPECT_EQ(source.getSourceNode(), nullptr);
    EXPECT_EQ(source.getInternalSampleRate(), 0u);
    EXPECT_FALSE(isStored("rs-gain"));

    ResampledSinkNode sink(wrapping("Zentrova.SineGenerator", 16000));
    EXPECT_TRUE(log.contains("[ResampledSinkNode] The node is not a SingleBusAudioSinkNode."));
    EXPECT_EQ(sink.getInternalSampleRate(), 0u);

    ResampledSinkNode unknown(wrapping("Zentrova.NoSuchNode", 16000));
    EXPECT_TRUE(log.contains("[ResampledSinkNode] Could not create node: "));

    ResampledSinkNode empty({{"sampleRate", ZVAny(16000u)}, {"colour", ZVAny(1)}});
    EXPECT_TRUE(log.contains("[ResampledSinkNode] Unknown parameter: colour"));
    AudioBusFormat format(48000, 1, 480);
    EXPECT_FALSE(empty.setBusFormat(format));
    EXPECT_TRUE(log.contains("[ResampledSinkNode] SinkNode was not set."));

    ResampledSourceNode noRate({{"node", ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.SineGenerator")}})}});
    EXPECT_FALSE(noRate.setBusFormat(format));
    EXPECT_TRUE(log.contains("[ResampledSourceNode] Internal sample rate was not set."));
}

TEST_F(ResampledNodesTest, AWrappedNodeFromTheConfigurationGoesWithItsOwner) {
    auto node = std::make_unique<ResampledSourceNode>(ZVAnyMap{
        {"sampleRate", ZVAny(16000u)},
        {"node",
         ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.SineGenerator")}, {"id", ZVAny("rs-owned-tone")}})}});
    ASSERT_TRUE(isStored("rs-owned-tone"));
    EXPECT_EQ(storedNode<Node>("rs-owned-tone").getParentObject(), node.get());
    node.reset();
    EXPECT_FALSE(isStored("rs-owned-tone"));
}

TEST_F(ResampledNodesTest, AVUMeterAt16kHzMeasuresTheOuterSignal) {
    // The caller's input also goes straight to the output.
    const ZVAnyMap sink{
        {"sampleRate", ZVAny(16000u)},
        {"node", ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.VUMeter")}, {"id", ZVAny("rs-vu-meter")}})}};
    ManualRig rig(
        "rs-vu-engine",
        graphOf("rs-vu-outer", {nodeEntry("Zentrova.ResampledSink", "rs-vu-sink", sink)},
                {connection("inputNode", 0, "rs-vu-sink", 0), connection("inputNode", 0, "outputNode", 0)}),
        1, 480);
    Node& meter = storedNode<Node>("rs-vu-meter");
    rig.input.fill(0.5f);
    // Three outer blocks make one 480-frame block at 16 kHz; the meter's 100 ms window holds three
    // such blocks, the first of which starts with the converter's ramp up from silence.
    for (int block = 0; block < 12; ++block)
        ASSERT_TRUE(rig.process());
    EXPECT_NEAR(ZVAny::convert<float>(meter.getValue("level").value()), 0.499616f, 1e-6f);
}
