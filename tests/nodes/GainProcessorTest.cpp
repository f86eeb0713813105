#include <zentrova/nodes/GainProcessor.h>

#include <gtest/gtest.h>

#include <vector>

namespace zentrova {
namespace {

// One planar block of constant ones, so each output sample is the factor of its frame.
struct Block {
    Block(unsigned channels, unsigned frames)
        : samples(channels, std::vector<float>(frames, 1.0f)), pointers(channels),
          buffer(channels, frames, false, 48000, pointers.data()) {
        for (unsigned c = 0; c < channels; ++c)
            pointers[c] = samples[c].data();
    }
    void fill(float v) {
        for (auto& channel : samples)
            std::fill(channel.begin(), channel.end(), v);
    }
    std::vector<std::vector<float>> samples;
    std::vector<float*> pointers;
    AudioBuffer<float> buffer;
};

// Runs blocks of ones until `frames` factors were collected (channel 0).
std::vector<float> factors(GainProcessor& gain, float target, unsigned ms, unsigned frames, unsigned blockSize) {
    std::vector<float> out;
    Block block(1, blockSize);
    while (out.size() < frames) {
        block.fill(1.0f);
        gain.update(target, ms);
        gain.process(block.buffer, block.buffer);
        out.insert(out.end(), block.samples[0].begin(), block.samples[0].end());
    }
    out.resize(frames);
    return out;
}

TEST(GainProcessorTest, GlideFromOneToZeroLandsExactlyOnTargetAfterTheFullDuration) {
    GainProcessor gain(1.0f, 100);
    gain.reset(1.0f, 48000);
    ASSERT_EQ(gain.getRamp().getRampDurationSamples(), 4800u);

    const std::vector<float> f = factors(gain, 0.0f, 100, 6000, 512);
    EXPECT_EQ(f[0], 1.0f);
    for (unsigned i = 1; i < 4800; ++i)
        ASSERT_NEAR(f[i], 1.0f - static_cast<float>(i) / 4800.0f, 1e-4f) << "frame " << i;
    for (unsigned i = 4800; i < 6000; ++i)
        ASSERT_EQ(f[i], 0.0f) << "frame " << i;
}

TEST(GainProcessorTest, ZeroDurationAppliesTheNewGainFromTheFirstFrame) {
    GainProcessor gain(1.0f, 0);
    gain.reset(1.0f, 48000);
    const std::vector<float> f = factors(gain, 0.25f, 0, 128, 128);
    for (float v : f)
        ASSERT_EQ(v, 0.25f);
}

TEST(GainProcessorTest, NewTargetMidGlideRestartsFromTheCurrentValueOverTheFullDuration) {
    GainProcessor gain(0.0f, 10); // 480 samples at 48 kHz
    gain.reset(0.0f, 48000);
    std::vector<float> f = factors(gain, 1.0f, 10, 240, 240);
    const float halfway = gain.getRamp().getValue();
    EXPECT_NEAR(halfway, 0.5f, 1e-5f);

    f = factors(gain, 0.0f, 10, 960, 480);
    EXPECT_EQ(f[0], halfway);
    EXPECT_GT(f[479], 0.0f);
    EXPECT_EQ(f[480], 0.0f);
}

TEST(GainProcessorTest, TheSameGainAgainDoesNotStretchAGlide) {
    GainProcessor gain(0.0f, 10);
    gain.reset(0.0f, 48000);
    factors(gain, 1.0f, 10, 240, 240);
    const std::vector<float> f = factors(gain, 1.0f, 10, 480, 240);
    EXPECT_LT(f[239], 1.0f);
    EXPECT_EQ(f[240], 1.0f);
}

TEST(GainProcessorTest, NewDurationMidGlideSpreadsTheRestOverTheNewDuration) {
    GainProcessor gain(0.0f, 10);
    gain.reset(0.0f, 48000);
    factors(gain, 1.0f, 10, 240, 240);
    factors(gain, 1.0f, 20, 1, 1); // first frame of the new countdown of 960
    EXPECT_EQ(gain.getRamp().getRemainingSamplesToTargetValue(), 959u);
    factors(gain, 1.0f, 20, 959, 959);
    EXPECT_EQ(gain.getRamp().getValue(), 1.0f);
}

TEST(GainProcessorTest, GainIsNotClampedAndChannelsShareTheFactor) {
    struct Case {
        float gain;
        float input;
        float expected;
    };
    for (const Case& c : {Case{2.0f, 0.25f, 0.5f}, Case{-1.0f, 0.5f, -0.5f}}) {
        GainProcessor gain(c.gain, 0);
        gain.reset(c.gain, 48000);
        Block block(2, 16);
        block.fill(c.input);
        gain.update(c.gain, 0);
        gain.process(block.buffer, block.buffer);
        for (const auto& channel : block.samples)
            for (float v : channel)
                ASSERT_EQ(v, c.expected);
    }
}

TEST(GainProcessorTest, StereoGlideUsesOneFactorPerFrameAcrossLayouts) {
    GainProcessor gain(1.0f, 1);
    gain.reset(1.0f, 48000); // 48 samples
    Block planar(2, 64);
    std::vector<float> interleaved(128, 0.0f);
    AudioBuffer<float> out(2, 64, 48000, interleaved.data());
    gain.update(0.0f, 1);
    gain.process(planar.buffer, out);
    for (unsigned f = 0; f < 64; ++f)
        ASSERT_EQ(interleaved[2 * f], interleaved[2 * f + 1]) << "frame " << f;
    EXPECT_EQ(interleaved[0], 1.0f);
    EXPECT_EQ(interleaved[2 * 48], 0.0f);
}

// Channels glide in pairs with a single odd one last: every channel count and layout must give each
// sample exactly its frame's factor from the ramp's closed form, the target once the glide ends.
TEST(GainProcessorTest, EveryChannelOfEveryLayoutGetsTheClosedFormFactorExactly) {
    struct Case {
        unsigned channels;
        bool inputInterleaved;
        bool outputInterleaved;
    };
    const unsigned frames = 75; // the glide of 48 samples ends inside the second block
    for (const Case& c : {Case{1, false, false}, Case{2, false, false}, Case{3, false, false},
                          Case{5, false, false}, Case{2, true, true}, Case{3, true, false}, Case{4, false, true}}) {
        GainProcessor gain(0.8f, 1);
        gain.reset(0.8f, 48000); // 48 samples
        std::vector<std::vector<float>> in(c.channels), out(c.channels);
        std::vector<float> inBlock(c.channels * frames), outBlock(c.channels * frames, 7.0f);
        std::vector<float*> inPointers(c.channels), outPointers(c.channels);
        for (unsigned ch = 0; ch < c.channels; ++ch) {
            in[ch].resize(frames);
            out[ch].assign(frames, 7.0f);
            for (unsigned f = 0; f < frames; ++f) {
                in[ch][f] = static_cast<float>((f * 37 + ch * 11) % 19) / 9.0f - 1.0f;
                inBlock[f * c.channels + ch] = in[ch][f];
            }
            inPointers[ch] = in[ch].data();
            outPointers[ch] = out[ch].data();
        }
        AudioBuffer<float> input = c.inputInterleaved
                                       ? AudioBuffer<float>(c.channels, frames, 48000, inBlock.data())
                                       : AudioBuffer<float>(c.channels, frames, false, 48000, inPointers.data());
        AudioBuffer<float> output = c.outputInterleaved
                                        ? AudioBuffer<float>(c.channels, frames, 48000, outBlock.data())
                                        : AudioBuffer<float>(c.channels, frames, false, 48000, outPointers.data());
        for (unsigned block = 0; block < 2; ++block) {
            gain.update(0.1f, 1);
            math::Ramp ramp = gain.getRamp();
            const math::Ramp::Segment s = ramp.advance(frames);
            gain.process(input, output);
            for (unsigned ch = 0; ch < c.channels; ++ch) {
                for (unsigned f = 0; f < frames; ++f) {
                    const float factor =
                        f < s.count ? s.start + static_cast<float>(static_cast<int>(f)) * s.step : s.target;
                    ASSERT_EQ(output.getSample(ch, f), input.getSample(ch, f) * factor)
                        << c.channels << " channels, block " << block << ", channel " << ch << ", frame " << f;
                }
            }
        }
        EXPECT_EQ(gain.getRamp().getValue(), 0.1f);
    }
}

TEST(GainProcessorTest, ResetEndsAGlideAndRescalesTheDuration) {
    GainProcessor gain(1.0f, 100);
    gain.reset(1.0f, 48000);
    factors(gain, 0.0f, 100, 100, 100);
    gain.reset(0.0f, 96000);
    EXPECT_EQ(gain.getRamp().getRampDurationSamples(), 9600u);
    const std::vector<float> f = factors(gain, 0.0f, 100, 16, 16);
    for (float v : f)
        ASSERT_EQ(v, 0.0f);
}

} // namespace
} // namespace zentrova
