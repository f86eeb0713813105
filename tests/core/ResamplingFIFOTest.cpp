/*
 * Checks that the FIFO resamples a stream pushed in pieces exactly as one libsamplerate linear
 * converter resamples the whole signal in a single call. pushAndPopAll feeds blocks and gathers
 * the output, and the tests compare that with the reference sample by sample within 1e-6. The
 * remaining tests cover a full ring, underflow, rate changes, missing rates and refused sizes.
 * Rates go in through setRatio before a push, because a push without them throws.
 */
#include <zentrova/core/ResamplingFIFO.h>

#include "ResamplerTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace zentrova::audio {
namespace {

// Pushes the signal in blocks, each in memory of its own, popping everything ready after each, and
// returns what came out.
std::vector<float> pushAndPopAll(ResamplingFIFO& fifo, const std::vector<float>& input, unsigned channels,
                                 unsigned block) {
    std::vector<float> output;
    const std::size_t frames = input.size() / channels;
    std::size_t position = 0;
    // The guard ends the loop if pushBuffer keeps taking nothing; position then falls short of
    // frames and the check after the loop fails.
    for (int guard = 0; position < frames && guard < 1000000; ++guard) {
        const int n = static_cast<int>(std::min<std::size_t>(block, frames - position));
        // The block is freed at the end of the round, so the FIFO has to keep what it still needs
        // for interpolation itself.
        const auto own = test::separateBlock(input, position, static_cast<std::size_t>(n), channels);
        // Advances only by the frames taken, so refused ones are offered again in the next round,
        // after the pop has made room.
        position += static_cast<std::size_t>(fifo.pushBuffer(own.get(), n));
        const int ready = fifo.getNumberOfFramesReady();
        std::vector<float> popped(static_cast<std::size_t>(ready) * channels);
        fifo.popBuffer(popped.data(), ready);
        output.insert(output.end(), popped.begin(), popped.end());
    }
    EXPECT_EQ(position, frames);
    return output;
}

TEST(ResamplingFIFO, OutputDoesNotDependOnBlockSize) {
    struct Case {
        int inputRate, outputRate;
        unsigned channels;
    };
    for (auto c : {Case{44100, 48000, 2}, Case{48000, 16000, 1}, Case{16000, 48000, 2}}) {
        const auto input = test::sine(12000, c.channels, 440.0, c.inputRate);
        // End of input stays false because the FIFO is not told of an end either; a flushed
        // reference could hold more frames than the stream gives.
        const auto expected =
            test::referenceConvert(input, c.channels, double(c.outputRate) / c.inputRate, false);
        ResamplingFIFO fifo(static_cast<int>(c.channels), 4800);
        fifo.setRatio(c.inputRate, c.outputRate);
        // With block 4096 at 16000 to 48000 a push would make about 12288 frames, far over the
        // 4800 of capacity, so this case also covers partly taken pushes.
        for (unsigned block : {1u, 7u, 128u, 4096u}) {
            // Drops the state left by the previous block size but has to keep the rates, since
            // setRatio is called once per case and a push without rates throws.
            fifo.reset();
            const auto output = pushAndPopAll(fifo, input, c.channels, block);
            ASSERT_EQ(output.size(), expected.size()) << "block " << block;
            for (std::size_t i = 0; i < output.size(); ++i) {
                ASSERT_NEAR(output[i], expected[i], 1e-6f) << "block " << block << " sample " << i;
            }
        }
    }
}

// 64 one-frame pushes of a 440 Hz sine from buffers of their own, 44.1 to 48 kHz: exactly what one
// conversion of the whole signal gives, not interpolation from memory before each buffer.
TEST(ResamplingFIFO, OneFramePushesFromSeparateBuffersMatchOneShotConversion) {
    const auto input = test::sine(64, 1, 440.0, 44100);
    const auto expected = test::referenceConvert(input, 1, 48000.0 / 44100.0, false);
    ResamplingFIFO fifo(1, 4800);
    fifo.setRatio(44100, 48000);
    // With one frame per push, interpolation needs the frame of the previous push, whose buffer is
    // already gone.
    const auto output = pushAndPopAll(fifo, input, 1, 1);
    ASSERT_EQ(output.size(), expected.size());
    for (std::size_t i = 0; i < output.size(); ++i)
        ASSERT_NEAR(output[i], expected[i], 1e-6f) << "sample " << i;
}

// At a ratio of 3 a ring of 100 frames has room for the output of about 33 input frames, so a push
// of 300 is taken in part and the caller must offer the rest again.
TEST(ResamplingFIFO, AFullRingTakesOnlyWhatItsOutputFitsAndDropsNothing) {
    ResamplingFIFO fifo(2, 100);
    fifo.setRatio(16000, 48000);
    const auto input = test::sine(300, 2, 100.0, 16000);
    const int64_t taken = fifo.pushBuffer(input.data(), 300);
    EXPECT_LT(taken, 300);
    EXPECT_GT(taken, 0);
    EXPECT_LE(fifo.getNumberOfFramesReady(), 100);

    // Popping and pushing the rest yields exactly the library's conversion of the whole input:
    // nothing converted was dropped when the ring filled up.
    std::vector<float> output;
    int64_t position = taken;
    for (int guard = 0; guard < 100; ++guard) {
        const int ready = fifo.getNumberOfFramesReady();
        std::vector<float> popped(static_cast<std::size_t>(ready) * 2);
        fifo.popBuffer(popped.data(), ready);
        output.insert(output.end(), popped.begin(), popped.end());
        // Tested after the pop, so the output of the last push is collected before leaving.
        if (position == 300) {
            break;
        }
        // The offset is doubled because the samples are interleaved stereo, while position counts
        // frames.
        position += fifo.pushBuffer(input.data() + position * 2, static_cast<int>(300 - position));
    }
    EXPECT_EQ(position, 300);
    const auto expected = test::referenceConvert(input, 2, 3.0, false);
    ASSERT_EQ(output.size(), expected.size());
    for (std::size_t i = 0; i < output.size(); ++i) {
        ASSERT_NEAR(output[i], expected[i], 1e-6f) << i;
    }
    EXPECT_EQ(fifo.pushBuffer(input.data(), 0), 0);
}

// Asking for one frame more than is ready must fail as a whole: the -1 in out[0] shows that
// nothing was copied before the throw, and the ready count is unchanged.
TEST(ResamplingFIFO, UnderflowThrowsAndKeepsTheReadyFrames) {
    ResamplingFIFO fifo(1, 1000);
    fifo.setRatio(48000, 48000);
    const std::vector<float> input(64, 0.25f);
    fifo.pushBuffer(input.data(), 64);
    const int ready = fifo.getNumberOfFramesReady();
    ASSERT_GT(ready, 0);
    std::vector<float> out(static_cast<std::size_t>(ready) + 1, -1.0f);
    try {
        fifo.popBuffer(out.data(), ready + 1);
        FAIL() << "no underflow";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "FIFO underflow");
    }
    EXPECT_EQ(fifo.getNumberOfFramesReady(), ready);
    EXPECT_EQ(out[0], -1.0f);
}

TEST(ResamplingFIFO, OnlyAnOutputRateChangeDropsReadyFrames) {
    ResamplingFIFO fifo(2, 1000);
    fifo.setRatio(44100, 48000);
    const auto input = test::sine(200, 2, 300.0, 44100);
    fifo.pushBuffer(input.data(), 200);
    const int ready = fifo.getNumberOfFramesReady();
    ASSERT_GT(ready, 0);
    // Frames already converted are at 48000, so a new input rate leaves them valid; a new output
    // rate, as in the next call, does not.
    fifo.setRatio(32000, 48000);
    EXPECT_EQ(fifo.getNumberOfFramesReady(), ready);
    EXPECT_EQ(fifo.getInputSampleRate(), 32000);
    fifo.setRatio(32000, 16000);
    EXPECT_EQ(fifo.getNumberOfFramesReady(), 0);
    // The refused call must leave the earlier rates in place, hence 16000 below.
    EXPECT_THROW(fifo.setRatio(0, 16000), std::runtime_error);
    EXPECT_EQ(fifo.getOutputSampleRate(), 16000);
}

TEST(ResamplingFIFO, PushingBeforeRatesThrows) {
    ResamplingFIFO fifo(1, 16);
    const float input[4] = {};
    EXPECT_THROW(fifo.pushBuffer(input, 4), std::runtime_error);
}

TEST(ResamplingFIFO, ZeroCapacityNeverSpins) {
    ResamplingFIFO fifo(2, 0);
    fifo.setRatio(44100, 48000);
    const auto input = test::sine(64, 2, 300.0, 44100);
    // No output can ever fit, so the push has to return 0 instead of waiting for room.
    EXPECT_EQ(fifo.pushBuffer(input.data(), 64), 0);
    EXPECT_EQ(fifo.getNumberOfFramesReady(), 0);
}

TEST(ResamplingFIFO, RefusesSizesItCannotHold) {
    EXPECT_THROW(ResamplingFIFO(-1, 100), std::invalid_argument);
    EXPECT_THROW(ResamplingFIFO(2, -5), std::invalid_argument);
    // 0x10000 times 0x10000 is 2^32, one more than 32 bits can hold.
    EXPECT_THROW(ResamplingFIFO(0x10000, 0x10000), std::length_error);
    EXPECT_THROW(ResamplingFIFO(0, 100), std::runtime_error);
}

} // namespace
} // namespace zentrova::audio
