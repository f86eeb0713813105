/*
 * Compares the streaming resampler with a one-shot reference conversion of the same signal, so
 * that block size, held-over input and storage choice cannot alter the samples. The calls come in
 * several forms: one keeps unused input for the next call, one reports the frames it used and
 * keeps none, one appends a whole signal to a vector, and one works on audio buffer views. A
 * resampler carries state from call to call, so a test that starts a new stream on the same object
 * resets it first. Other tests cover limits: room for held input, channel counts and rates that
 * are refused.
 */
#include <zentrova/core/Resampler.h>

#include "ResamplerTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zentrova {
namespace {

using test::crossingsPerSecond;
using test::referenceConvert;
using test::separateBlock;
using test::sine;

void expectSameSamples(const std::vector<float>& actual, const std::vector<float>& expected,
                       const char* what) {
    // The sizes are checked first because a failed ASSERT returns from this helper, which keeps
    // the loop from indexing past the shorter vector.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_NEAR(actual[i], expected[i], 1e-6f) << what << " sample " << i;
    }
}

// Feeds the signal in blocks of `block` frames with ample output room, as a node would, each block
// in memory of its own.
std::vector<float> streamInBlocks(Resampler& resampler, const std::vector<float>& input, unsigned channels,
                                  unsigned inputRate, unsigned outputRate, unsigned block) {
    std::vector<float> output;
    // Room for 8 output frames per input frame, plus 64 spare. The steepest rise streamed through
    // here is 8000 to 48000, six to one, so output space never forces input to be held over.
    std::vector<float> scratch(static_cast<std::size_t>(block) * 8 * channels + 64 * channels);
    const std::size_t frames = input.size() / channels;
    for (std::size_t position = 0; position < frames; position += block) {
        // The last block may be short: 20000 frames in blocks of 128 end with one of 32.
        const unsigned n = static_cast<unsigned>(std::min<std::size_t>(block, frames - position));
        const auto own = separateBlock(input, position, n, channels);
        const uint32_t generated =
            resampler.process(own.get(), scratch.data(), inputRate, outputRate, n,
                              static_cast<unsigned>(scratch.size() / channels), channels, false);
        // The count returned is in frames, while the vector holds interleaved samples, hence the
        // factor of `channels`.
        output.insert(output.end(), scratch.begin(), scratch.begin() + generated * channels);
    }
    return output;
}

struct StreamCase {
    unsigned inputRate, outputRate, channels;
};

TEST(Resampler, OutputDoesNotDependOnInputChunking) {
    for (auto c : {StreamCase{44100, 48000, 2}, StreamCase{48000, 16000, 1}, StreamCase{8000, 48000, 2}}) {
        const auto input = sine(20000, c.channels, 440.0, c.inputRate);
        const auto expected = referenceConvert(input, c.channels, double(c.outputRate) / c.inputRate, false);
        // One resampler, reset between runs: a reset converter starts over like a new one.
        Resampler resampler(2, 48000);
        // Block size 1 comes first and again after 4096, so the last run shows that reset leaves
        // nothing behind from the longer blocks.
        for (unsigned block : {1u, 7u, 128u, 4096u, 1u}) {
            resampler.reset();
            const auto output =
                streamInBlocks(resampler, input, c.channels, c.inputRate, c.outputRate, block);
            SCOPED_TRACE(testing::Message() << c.inputRate << "->" << c.outputRate << " block " << block);
            expectSameSamples(output, expected, "chunked stream");
        }
    }
}

// A converter whose storage is left to first use converts exactly as one whose storage was written
// at construction, held-over input included.
TEST(Resampler, StorageLeftToFirstUseConvertsTheSame) {
    const auto input = sine(20000, 2, 440.0, 44100);
    std::vector<float> outputs[2];
    for (const buffer::Paging paging : {buffer::Paging::Touched, buffer::Paging::OnFirstUse}) {
        Resampler resampler(2, 48000, paging);
        // The comparison serves as the index: Touched fills slot 0 and OnFirstUse slot 1.
        outputs[paging == buffer::Paging::OnFirstUse] = streamInBlocks(resampler, input, 2, 44100, 96000, 333);
    }
    // Two empty results would compare equal, so this makes sure there was something to compare.
    // The equality below is exact, with no tolerance.
    ASSERT_FALSE(outputs[0].empty());
    EXPECT_EQ(outputs[1], outputs[0]);
}

// One frame per call, each from a buffer of its own, past the first call too: every call converts
// from the frame the converter used last, never from whatever lies before the caller's buffer.
TEST(Resampler, OneFrameCallsFromSeparateBuffersMatchOneShotConversion) {
    for (unsigned channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        const auto input = sine(64, channels, 440.0, 44100);
        const auto expected = referenceConvert(input, channels, 48000.0 / 44100.0, false);
        Resampler resampler(2, 48000);
        std::vector<float> output;
        float out[8 * 2];
        for (std::size_t f = 0; f < 64; ++f) {
            // The block sits in memory of its own, so reading the frame before it would not find
            // the previous frame of the signal, as it would inside `input`.
            const auto own = separateBlock(input, f, 1, channels);
            const uint32_t generated = resampler.process(own.get(), out, 44100, 48000, 1, 8, channels, false);
            output.insert(output.end(), out, out + generated * channels);
        }
        expectSameSamples(output, expected, "one frame per call");

        // The direct conversion (no held-over input) serves lone frames the same way.
        resampler.reset();
        output.clear();
        for (std::size_t f = 0; f < 64; ++f) {
            const auto own = separateBlock(input, f, 1, channels);
            uint32_t used = 0, generated = 0;
            resampler.process(own.get(), out, 44100, 48000, 1, 8, channels, false, used, generated);
            // This form holds nothing over, so a frame left unused here would be missing from the
            // stream unless the caller offered it again.
            EXPECT_EQ(used, 1u) << "frame " << f;
            output.insert(output.end(), out, out + generated * channels);
        }
        expectSameSamples(output, expected, "one frame per direct call");
    }
}

TEST(Resampler, LengthFollowsTheRatio) {
    Resampler resampler(2, 48000);
    const auto input = sine(44100, 2, 1000.0, 44100);
    const auto output = streamInBlocks(resampler, input, 2, 44100, 48000, 512);
    // The vector counts samples of both channels, so half its size is the number of frames; one
    // second of input should make one second of output.
    EXPECT_NEAR(static_cast<double>(output.size() / 2), 48000.0, 2.0);
}

TEST(Resampler, ASineKeepsItsFrequency) {
    Resampler resampler(1, 48000);
    const auto input = sine(44100, 1, 1000.0, 44100);
    const auto output = streamInBlocks(resampler, input, 1, 44100, 48000, 441);
    EXPECT_NEAR(crossingsPerSecond(output, 1, 48000), 1000.0, 1.0);
    Resampler down(1, 48000);
    // 1000 Hz lies well below 8000 Hz, half the lower output rate, so the tone must survive the
    // way down as well.
    const auto low = streamInBlocks(down, input, 1, 44100, 16000, 512);
    EXPECT_NEAR(crossingsPerSecond(low, 1, 16000), 1000.0, 1.0);
}

TEST(Resampler, HeldOverInputLeadsTheNextCall) {
    Resampler resampler(2, 4800);
    const auto input = sine(1000, 2, 300.0, 8000);
    std::vector<float> output(2 * 1000);
    // 1000 frames at 8 kHz make 6000 at 48 kHz; room for 1000 leaves most of the input held.
    const uint32_t first = resampler.process(input.data(), output.data(), 8000, 48000, 1000, 1000, 2, false);
    EXPECT_EQ(first, 1000u);
    const uint32_t held = resampler.getNumberOfBufferedFrames();
    // At six output frames per input frame, 1000 outputs use about 167 inputs. Some 833 stereo
    // frames stay behind, and the figure counts samples, so it is about 1666.
    EXPECT_GT(held, 1000u);
    EXPECT_EQ(held % 2, 0u); // samples of both channels

    // The next call converts the held frames before anything new: the whole stream equals the
    // library's one-shot answer.
    std::vector<float> all(output.begin(), output.begin() + first * 2);
    std::vector<float> big(2 * 8000);
    // A null input with zero frames drains what is held. Some 5000 frames are still to come, and
    // room for 8000 lets them all out in one call.
    uint32_t generated =
        resampler.process(static_cast<const float*>(nullptr), big.data(), 8000, 48000, 0, 8000, 2, false);
    all.insert(all.end(), big.begin(), big.begin() + generated * 2);
    EXPECT_EQ(resampler.getNumberOfBufferedFrames(), 0u);
    expectSameSamples(all, referenceConvert(input, 2, 6.0, false), "held-over stream");
}

TEST(Resampler, HeldOverInputNeverExceedsItsRoom) {
    Resampler resampler(1, 100);
    const std::vector<float> input(1000, 0.5f);
    std::vector<float> output(1);
    for (int i = 0; i < 5; ++i) {
        // Each call offers 1000 frames but has room for a single output frame, so almost nothing
        // is used and the input left over far exceeds the 100 this resampler may hold.
        resampler.process(input.data(), output.data(), 8000, 48000, 1000, 1, 1, false);
        EXPECT_LE(resampler.getNumberOfBufferedFrames(), 100u);
    }
    resampler.reset();
    EXPECT_EQ(resampler.getNumberOfBufferedFrames(), 0u);
}

TEST(Resampler, RefusesWhatItCannotServe) {
    Resampler resampler(2, 1024);
    // Sized for three channels, so the buffers are long enough for each case below, including the
    // one with more channels than the resampler was built for.
    const std::vector<float> input(3 * 64, 0.25f);
    std::vector<float> output(3 * 256, -1.0f);
    struct Case {
        unsigned inputRate, outputRate, channels;
    };
    // In turn: a zero rate on either side, a ratio of 480, no channels, and three channels on a
    // resampler built for two.
    for (auto c : {Case{0, 48000, 1}, Case{48000, 0, 1}, Case{100, 48000, 1}, Case{48000, 48000, 0},
                   Case{48000, 48000, 3}}) {
        EXPECT_EQ(resampler.process(input.data(), output.data(), c.inputRate, c.outputRate, 64, 256,
                                    c.channels, false),
                  0u)
            << c.inputRate << " -> " << c.outputRate << ", " << c.channels << " channels";
        // A refused call must not keep its input either, or those frames would lead the output of
        // the next good call.
        EXPECT_EQ(resampler.getNumberOfBufferedFrames(), 0u);
    }
    std::vector<float> whole;
    EXPECT_EQ(resampler.process(input, whole, 0, 48000, 1), 0u);
    EXPECT_TRUE(whole.empty());
}

TEST(Resampler, ServesMoreChannelsWhenBuiltForThem) {
    // The first argument sets how many channels can be served: three are refused by a resampler
    // built for two, and accepted here.
    Resampler resampler(3, 4800);
    const auto input = sine(2000, 3, 500.0, 48000);
    const auto output = streamInBlocks(resampler, input, 3, 48000, 44100, 256);
    expectSameSamples(output, referenceConvert(input, 3, 44100.0 / 48000.0, false), "three channels");
}

TEST(Resampler, WholeSignalAtSixTimesTheRateComesOutComplete) {
    Resampler resampler(2, 48000);
    const auto input = sine(30000, 1, 440.0, 8000);
    // The value already in the vector shows that the conversion appends: it must still be first
    // afterwards, and the size grows by the generated samples alone.
    std::vector<float> output = {42.0f};
    const std::size_t generated = resampler.process(input, output, 8000, 48000, 1);
    EXPECT_EQ(output.size(), generated + 1);
    EXPECT_EQ(output[0], 42.0f);
    EXPECT_NEAR(static_cast<double>(generated), 180000.0, 8.0);
    // A whole signal is compared with the reference's `true` form, while the streamed tests use
    // its `false` form.
    const auto expected = referenceConvert(input, 1, 6.0, true);
    expectSameSamples(std::vector<float>(output.begin() + 1, output.end()), expected, "whole signal");
    EXPECT_EQ(resampler.getNumberOfBufferedFrames(), 0u);
}

TEST(Resampler, WholeSignalHandlesChunkRemainders) {
    for (std::size_t samples :
         {std::size_t(0), std::size_t(24000), std::size_t(24001), std::size_t(12000 * 3 + 2)}) {
        Resampler resampler(2, 48000);
        const auto input = sine(samples / 2, 2, 300.0, 44100);
        std::vector<float> output;
        const std::size_t generated = resampler.process(input, output, 44100, 48000, 2);
        EXPECT_EQ(output.size(), generated * 2);
        // An empty signal must produce nothing, and the loop moves on without asking the reference
        // to convert zero frames.
        if (samples == 0) {
            EXPECT_EQ(generated, 0u);
            continue;
        }
        expectSameSamples(output, referenceConvert(input, 2, 48000.0 / 44100.0, true), "remainders");
    }
}

TEST(Resampler, SixteenBitViewsConvertThroughFloat) {
    Resampler floats(1, 4800), shorts(1, 4800);
    const auto signal = sine(480, 1, 1000.0, 48000);
    std::vector<short> input(signal.size());
    std::vector<float> asFloat(signal.size());
    for (std::size_t i = 0; i < signal.size(); ++i) {
        input[i] = static_cast<short>(signal[i] * 32767.0f);
        // Built from the rounded short and not from `signal`, so both resamplers start from the
        // same values and the rounding of the input does not count as a difference.
        asFloat[i] = input[i] / 32767.0f;
    }
    std::vector<short> output(160, 7);
    AudioBuffer<short> in(1, 480, 48000, input.data());
    AudioBuffer<short> out(1, 160, 16000, output.data());
    const uint32_t generated = shorts.process(in, out, 48000, 16000);

    std::vector<float> expected(160);
    AudioBuffer<float> fin(1, 480, 48000, asFloat.data());
    AudioBuffer<float> fout(1, 160, 16000, expected.data());
    // Two resamplers are used because each carries its own stream state; converting both signals
    // on one would let the first affect the second.
    EXPECT_EQ(generated, floats.process(fin, fout, 48000, 16000));
    EXPECT_GT(generated, 150u);
    for (uint32_t i = 0; i < generated; ++i) {
        // One step of a 16-bit sample is allowed for turning the float result back into a short.
        EXPECT_NEAR(output[i], expected[i] * 32767.0f, 1.0f) << i;
    }

    std::vector<short> tooBig(10000);
    AudioBuffer<short> large(1, 10000, 48000, tooBig.data());
    // 10000 frames are more than the 4800 this resampler was built with, and the result is 0
    // frames, not a shortened conversion.
    EXPECT_EQ(shorts.process(large, out, 48000, 16000), 0u);
}

TEST(Resampler, DirectConversionReportsFramesUsed) {
    Resampler resampler(2, 1024);
    const auto input = sine(100, 2, 100.0, 48000);
    std::vector<float> output(2 * 40);
    uint32_t used = 0, generated = 0;
    EXPECT_EQ(
        resampler.process(input.data(), output.data(), 48000, 24000, 100, 40, 2, false, used, generated),
        40u);
    EXPECT_EQ(generated, 40u);
    // Halving the rate takes two input frames per output, so filling the 40 frames of room uses
    // about 80 of the 100. The rest stay with the caller, who must offer them again, since nothing
    // is held over.
    EXPECT_GE(used, 79u);
    EXPECT_LE(used, 81u);
    EXPECT_EQ(resampler.getNumberOfBufferedFrames(), 0u);
    // A refused call must overwrite `used` with 0; the 80 or so from the call before would make
    // the caller skip input that was never converted.
    EXPECT_EQ(resampler.process(input.data(), output.data(), 48000, 0, 100, 40, 2, false, used, generated),
              0u);
    EXPECT_EQ(used, 0u);
}

} // namespace
} // namespace zentrova
