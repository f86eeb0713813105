/*
 * Checks that a gain change glides frame by frame to its target and that channels and layouts
 * share one factor per frame. The earlier tests push blocks of ones through factors(), so the
 * output is the gain curve itself. The later ones copy the processor's ramp, advance the copy by
 * one block and use the returned segment as the expected factors. That copy has to be taken after
 * update(), which sets the target, and before process(), which moves the processor's own ramp.
 * reset() comes first in each test because it fixes the sample rate that turns milliseconds into
 * samples.
 */
#include <zentrova/nodes/GainProcessor.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace zentrova {
namespace {

// One planar block of constant ones, so each output sample is the factor of its frame.
struct GainBlock {
    // The buffer receives the address of the pointer table while its entries are still null, and
    // the body then fills them in. This needs samples and pointers to be declared before buffer,
    // since members are built in declaration order. Do not copy a GainBlock: the copied pointers
    // would still lead to the samples of the source.
    GainBlock(unsigned channels, unsigned frames)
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
    // The processor is taken by reference and keeps its ramp between calls, so a second call
    // continues the glide where the first one stopped. blockSize must not be zero, or the loop
    // would never collect a frame.
    std::vector<float> out;
    GainBlock block(1, blockSize);
    while (out.size() < frames) {
        // process() writes in place, so the block holds the previous factors by now and must be
        // set back to ones.
        block.fill(1.0f);
        // The same target and duration are handed over before each block. The curve is right only
        // if a repeated update leaves a running glide alone, which
        // TheSameGainAgainDoesNotStretchAGlide checks.
        gain.update(target, ms);
        gain.process(block.buffer, block.buffer);
        out.insert(out.end(), block.samples[0].begin(), block.samples[0].end());
    }
    // Whole blocks are processed, so the ramp may be further on than the returned frames. Asking
    // for 6000 frames in blocks of 512 runs 12 blocks, 6144 frames, and drops the last 144.
    out.resize(frames);
    return out;
}

TEST(GainProcessorTest, GlideFromOneToZeroLandsExactlyOnTargetAfterTheFullDuration) {
    GainProcessor gain(1.0f, 100);
    gain.reset(1.0f, 48000);
    // 100 ms at 48000 Hz is 4800 samples, the frame at which the target must first appear below.
    ASSERT_EQ(gain.getRamp().getRampDurationSamples(), 4800u);

    const std::vector<float> f = factors(gain, 0.0f, 100, 6000, 512);
    EXPECT_EQ(f[0], 1.0f);
    // One step is 1/4800, about 2.1e-4, so the tolerance of 1e-4 still catches a curve that is
    // shifted by a single frame.
    for (unsigned i = 1; i < 4800; ++i)
        ASSERT_NEAR(f[i], 1.0f - static_cast<float>(i) / 4800.0f, 1e-4f) << "frame " << i;
    // The glide ends at frame 192 of the tenth block (9 * 512 + 192 = 4800), so the switch to the
    // target happens inside a block. From there the factor must be exactly zero, with no rounding
    // rest.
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
    // The value after 240 of 480 samples is the factor of the next frame; the last one written was
    // that of frame 239.
    const float halfway = gain.getRamp().getValue();
    EXPECT_NEAR(halfway, 0.5f, 1e-5f);

    f = factors(gain, 0.0f, 10, 960, 480);
    // The new glide starts at that value without a jump. It falls by about 0.5/480 per frame, so
    // frame 479 is still just above zero and frame 480 is the first on the target.
    EXPECT_EQ(f[0], halfway);
    EXPECT_GT(f[479], 0.0f);
    EXPECT_EQ(f[480], 0.0f);
}

TEST(GainProcessorTest, TheSameGainAgainDoesNotStretchAGlide) {
    GainProcessor gain(0.0f, 10);
    gain.reset(0.0f, 48000);
    factors(gain, 1.0f, 10, 240, 240);
    // Half of the 480 samples are left. Frame 239 here is sample 479 of the glide and frame 240 is
    // its end; a restart on either update would push the end further out.
    const std::vector<float> f = factors(gain, 1.0f, 10, 480, 240);
    EXPECT_LT(f[239], 1.0f);
    EXPECT_EQ(f[240], 1.0f);
}

TEST(GainProcessorTest, NewDurationMidGlideSpreadsTheRestOverTheNewDuration) {
    GainProcessor gain(0.0f, 10);
    gain.reset(0.0f, 48000);
    factors(gain, 1.0f, 10, 240, 240);
    factors(gain, 1.0f, 20, 1, 1); // first frame of the new countdown of 960
    // Halfway through, the duration changes from 480 to 960 samples while the target stays the
    // same. The countdown begins again at 960 and the one frame just processed leaves 959, which
    // the next call uses up.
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
    // The factors and inputs are exact in binary, so the products can be compared with ==: 2 *
    // 0.25 = 0.5 lies above unity gain, and -1 * 0.5 = -0.5 flips the sign.
    for (const Case& c : {Case{2.0f, 0.25f, 0.5f}, Case{-1.0f, 0.5f, -0.5f}}) {
        GainProcessor gain(c.gain, 0);
        gain.reset(c.gain, 48000);
        GainBlock block(2, 16);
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
    GainBlock planar(2, 64);
    std::vector<float> interleaved(128, 0.0f);
    // The constructor that takes a flat sample pointer describes interleaved data, while the one
    // with `false` and a pointer table describes planar data. This glide therefore reads one
    // layout and writes the other.
    AudioBuffer<float> out(2, 64, 48000, interleaved.data());
    gain.update(0.0f, 1);
    gain.process(planar.buffer, out);
    for (unsigned f = 0; f < 64; ++f)
        ASSERT_EQ(interleaved[2 * f], interleaved[2 * f + 1]) << "frame " << f;
    EXPECT_EQ(interleaved[0], 1.0f);
    // Frame 48 is the first after the 48-sample glide; its left sample sits at index 2 * 48 = 96.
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
        // The inputs lie in [-1, 1] and the gain never exceeds 0.8, so a 7 left in the output
        // shows a sample that was not written.
        std::vector<float> inBlock(c.channels * frames), outBlock(c.channels * frames, 7.0f);
        std::vector<float*> inPointers(c.channels), outPointers(c.channels);
        for (unsigned ch = 0; ch < c.channels; ++ch) {
            in[ch].resize(frames);
            out[ch].assign(frames, 7.0f);
            for (unsigned f = 0; f < frames; ++f) {
                // The remainder runs from 0 to 18, which maps to -1 to 1. Channel 0 at frame 1
                // gives 37 % 19 = 18 and so 1.0; channel 1 at frame 0 gives 11 / 9 - 1, about
                // 0.22. Channels differ within a frame, so swapped channels are noticed.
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
        // Block 0 holds the 48 glide frames and then 27 frames on the target; block 1 rests on the
        // target throughout.
        for (unsigned block = 0; block < 2; ++block) {
            gain.update(0.1f, 1);
            // A copy, so that advancing it leaves the processor's ramp where process() has to
            // start.
            math::Ramp ramp = gain.getRamp();
            const math::Ramp::Segment s = ramp.advance(frames);
            gain.process(input, output);
            for (unsigned ch = 0; ch < c.channels; ++ch) {
                for (unsigned f = 0; f < frames; ++f) {
                    // The factor is computed from the frame index and not by adding the step
                    // repeatedly, so rounding errors do not pile up. With count 48, frame 47 is
                    // still start + 47 * step and frame 48 is the target itself.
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

// A block of any layout over its own storage, filled with signed values, zeros of both signs and
// non-finite samples so that the bits of every product matter.
struct AnyBlock {
    // Both storages are allocated, but the buffer refers to just one of them, depending on the
    // layout. As in GainBlock, the buffer must be declared last and the object must not be copied.
    AnyBlock(unsigned channels, unsigned frames, bool interleaved, float seed)
        : planar(channels, std::vector<float>(frames)), block(std::size_t{channels} * frames), pointers(channels),
          buffer(interleaved ? AudioBuffer<float>(channels, frames, 48000, block.data())
                             : AudioBuffer<float>(channels, frames, false, 48000, pointers.data())) {
        // The last entry is a subnormal float, below the smallest normal value of about 1.2e-38.
        const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN(), 1e-40f};
        for (unsigned c = 0; c < channels; ++c) {
            // The entry must be set before setSample() writes to this channel of a planar buffer.
            pointers[c] = planar[c].data();
            for (unsigned f = 0; f < frames; ++f) {
                // Multiples of 11 select a special value: frame 0 of channel 0 gives k = 0 and so
                // +0, frame 11 gives k = 341 = 31 * 11 and so -0. Other positions scale with the
                // seed: frame 1 of channel 0 gives k = 31 and seed * (8 - 11) / 7. The cast to int
                // keeps that difference from wrapping around.
                const unsigned k = f * 31 + c * 7;
                const float v = k % 11 == 0 ? specials[(k / 11) % 5]
                                            : seed * static_cast<float>(static_cast<int>(k % 23) - 11) / 7.0f;
                buffer.setSample(c, f, v);
            }
        }
    }
    std::vector<std::vector<float>> planar;
    std::vector<float> block;
    std::vector<float*> pointers;
    AudioBuffer<float> buffer;
};

// Each sample of the block must be input x its frame's factor from the closed form, bit for bit.
void expectClosedForm(const math::Ramp::Segment& s, const std::vector<std::vector<float>>& in,
                      const AudioBuffer<float>& out, unsigned channels, unsigned frames, const char* what) {
    for (unsigned c = 0; c < channels; ++c)
        for (unsigned f = 0; f < frames; ++f) {
            const float factor = f < s.count ? s.start + static_cast<float>(static_cast<int>(f)) * s.step : s.target;
            // Bits are compared because == finds NaN unequal to itself and +0 equal to -0. A
            // failed ASSERT leaves only this helper, so callers look at HasFatalFailure()
            // afterwards.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out.getSample(c, f)),
                      std::bit_cast<std::uint32_t>(in[c][f] * factor))
                << what << ": channel " << c << " of " << channels << ", frame " << f;
        }
}

// The resting path picks its loop once per block from the two layouts; every pairing, width and
// gain (zeros of both signs, NaN, infinity) must give what the plain per-sample rule gives.
TEST(GainProcessorTest, AtRestEveryLayoutAndGainEqualsThePlainProductBitForBit) {
    struct Layout {
        unsigned inChannels;
        bool inInterleaved;
        unsigned outChannels;
        bool outInterleaved;
        bool inPlace;
    };
    const Layout layouts[] = {{1, false, 1, false, false}, {2, false, 2, false, false}, {3, false, 3, false, true},
                              {5, false, 5, false, false}, {2, true, 2, true, false},   {3, true, 3, true, true},
                              {1, true, 1, true, false},   {3, true, 2, true, false},   {2, true, 3, true, false},
                              {3, true, 3, false, false},  {2, false, 2, true, false},  {4, false, 3, false, false}};
    const float gains[] = {0.75f, 0.0f, -0.0f, -2.5f, std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(), 1.0f};
    for (const unsigned frames : {0u, 1u, 7u, 64u, 129u}) {
        for (const Layout& l : layouts) {
            for (const float g : gains) {
                GainProcessor gain(g, 5);
                gain.reset(g, 48000);
                // Resetting to the same gain must leave no glide pending, or the block would not
                // take the resting path.
                ASSERT_EQ(gain.getRamp().getRemainingSamplesToTargetValue(), 0u);
                AnyBlock input(l.inChannels, frames, l.inInterleaved, 0.9f);
                AnyBlock separate(l.outChannels, frames, l.outInterleaved, -3.0f);
                // In-place rows need equal channel counts and layouts on both sides, since the
                // input block then serves as the output as well.
                AnyBlock& output = l.inPlace ? input : separate;
                // The inputs are saved before process() because an in-place run overwrites them.
                const std::vector<std::vector<float>> in = [&] {
                    std::vector<std::vector<float>> copy(l.inChannels, std::vector<float>(frames));
                    for (unsigned c = 0; c < l.inChannels; ++c)
                        for (unsigned f = 0; f < frames; ++f)
                            copy[c][f] = input.buffer.getSample(c, f);
                    return copy;
                }();
                // Only the row with two inputs and three outputs gets here. Its third channel
                // starts at k = 14, which gives -3 * 3 / 7, about -1.29, and that value must
                // survive.
                const std::vector<float> untouched = frames > 0 && l.outChannels > l.inChannels
                                                         ? std::vector<float>{output.buffer.getSample(l.inChannels, 0)}
                                                         : std::vector<float>{};
                // No update: a NaN handed on would start a glide (it never equals the target). The
                // factor is the ramp's own target, also where reset() found -0 equal to its +0.
                math::Ramp ramp = gain.getRamp();
                const math::Ramp::Segment s = ramp.advance(frames);
                ASSERT_EQ(s.count, 0u);
                gain.process(input.buffer, output.buffer);
                // With three channels in and two out, only the first two can be compared.
                const unsigned channels = std::min(l.inChannels, l.outChannels);
                expectClosedForm(s, in, output.buffer, channels, frames, "at rest");
                // A channel the input does not have is left alone.
                if (!untouched.empty()) {
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(output.buffer.getSample(l.inChannels, 0)),
                              std::bit_cast<std::uint32_t>(untouched[0]));
                }
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// Rest, a retarget from rest, a glide ending exactly on a block boundary, rest again, a retarget
// to NaN and back: the path chosen for each block must give the ramp's own closed form.
TEST(GainProcessorTest, RestAndGlideAlternateAcrossBlockBoundariesExactly) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const unsigned frames = 48; // the 1 ms glide at 48 kHz is exactly one block
    for (const bool interleaved : {false, true}) {
        for (const unsigned channels : {1u, 2u, 3u}) {
            GainProcessor gain(0.5f, 1);
            gain.reset(0.5f, 48000);
            // A repeated target makes a resting block, so 0.5, then -0 twice, runs as rest, glide,
            // rest. NaN is the exception, as it equals nothing, itself included.
            const float targets[] = {0.5f, -0.0f, -0.0f, 0.25f, 0.25f, nan, nan, 1.0f, 1.0f, 1.0f};
            for (std::size_t b = 0; b < std::size(targets); ++b) {
                AnyBlock input(channels, frames, interleaved, 1.0f + static_cast<float>(b));
                // The output has the opposite layout of the input, so both mixed pairings are run.
                AnyBlock output(channels, frames, !interleaved, 0.0f);
                std::vector<std::vector<float>> in(channels, std::vector<float>(frames));
                for (unsigned c = 0; c < channels; ++c)
                    for (unsigned f = 0; f < frames; ++f)
                        in[c][f] = input.buffer.getSample(c, f);
                gain.update(targets[b], 1);
                math::Ramp ramp = gain.getRamp();
                // Read before advance() uses up the countdown; it only labels a failure message.
                const bool resting = ramp.getRemainingSamplesToTargetValue() == 0;
                const math::Ramp::Segment s = ramp.advance(frames);
                gain.process(input.buffer, output.buffer);
                expectClosedForm(s, in, output.buffer, channels, frames, resting ? "rest" : "glide");
                // The processor's ramp must end in the same state as the advanced copy, and bits
                // are compared since the value may be NaN.
                EXPECT_EQ(std::bit_cast<std::uint32_t>(gain.getRamp().getValue()),
                          std::bit_cast<std::uint32_t>(ramp.getValue()))
                    << "block " << b;
                EXPECT_EQ(gain.getRamp().getRemainingSamplesToTargetValue(), ramp.getRemainingSamplesToTargetValue());
                if (HasFatalFailure())
                    return;
            }
            // The glide toward 1 started at NaN; it ended on the target and rests there.
            EXPECT_EQ(gain.getRamp().getValue(), 1.0f);
        }
    }
}

TEST(GainProcessorTest, ResetEndsAGlideAndRescalesTheDuration) {
    GainProcessor gain(1.0f, 100);
    gain.reset(1.0f, 48000);
    factors(gain, 0.0f, 100, 100, 100);
    // The glide is stopped after 100 of its 4800 samples, at a gain of about 0.98. The 100 ms are
    // kept and become 9600 samples at the new rate, while the zeros below show that nothing of the
    // old glide is left.
    gain.reset(0.0f, 96000);
    EXPECT_EQ(gain.getRamp().getRampDurationSamples(), 9600u);
    const std::vector<float> f = factors(gain, 0.0f, 100, 16, 16);
    for (float v : f)
        ASSERT_EQ(v, 0.0f);
}

} // namespace
} // namespace zentrova
