/*
 * Checks a streaming sample rate converter for its error messages, its state after a refused call,
 * and its output. The expected samples come from a reference conversion of the whole signal, so
 * the tests show that block boundaries and reset leave no trace. Rates must be set before the
 * first call to process.
 */
#include <zentrova/core/StreamResampler.h>

#include "ResamplerTestSignals.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zentrova::resampler {
namespace {

// Turns a thrown runtime_error into its text so that messages can be compared directly. The
// fallback text matches no expected message, and exceptions of other types pass through and fail
// the test.
template <typename F> std::string messageOf(F&& call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

TEST(StreamResampler, ProcessingNeedsRatesFirst) {
    StreamResampler resampler(2);
    EXPECT_EQ(resampler.getNumberOfChannels(), 2);
    EXPECT_EQ(resampler.getRatio(), 0.0);
    float in[4] = {}, out[4] = {};
    // Starting from -1 shows that process sets both counts to zero even when it throws.
    int64_t used = -1, generated = -1;
    EXPECT_EQ(messageOf([&] { resampler.process(in, 2, out, 2, false, used, generated); }),
              "Input and output sample rates must be set before processing");
    EXPECT_EQ(used, 0);
    EXPECT_EQ(generated, 0);
}

TEST(StreamResampler, RefusesInvalidRatiosAndKeepsThePreviousOne) {
    StreamResampler resampler(1);
    resampler.setRatio(44100, 48000);
    EXPECT_EQ(resampler.getRatio(), 48000.0 / 44100.0);
    struct Pair {
        int input, output;
    };
    // Two negative rates would divide to a plausible positive ratio of about 1.09, so the signs
    // need checking, not just the quotient. The last two pairs have valid rates but ratios of 480
    // and 1/480.
    for (auto p :
         {Pair{0, 48000}, Pair{48000, 0}, Pair{-44100, -48000}, Pair{100, 48000}, Pair{48000, 100}}) {
        EXPECT_EQ(messageOf([&] { resampler.setRatio(p.input, p.output); }), "Invalid SRC ratio")
            << p.input << " -> " << p.output;
        EXPECT_EQ(resampler.getInputSampleRate(), 44100);
        EXPECT_EQ(resampler.getOutputSampleRate(), 48000);
        EXPECT_EQ(resampler.getRatio(), 48000.0 / 44100.0);
    }
}

TEST(StreamResampler, RefusesNoChannel) {
    EXPECT_EQ(messageOf([] { StreamResampler none(0); }), "Failed to create SRC state");
}

TEST(StreamResampler, ConvertsLikeTheLibraryAndResets) {
    const auto input = test::sine(1000, 2, 440.0, 48000);
    const auto expected = test::referenceConvert(input, 2, 16000.0 / 48000.0, false);
    StreamResampler resampler(2);
    resampler.setRatio(48000, 16000);
    // The second pass matches only if reset clears the history left by the first. At a ratio of
    // 1/3, 1000 frames give about 333, so the room for 400 never limits the output.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<float> output(2 * 400);
        int64_t used = 0, generated = 0;
        resampler.process(input.data(), 1000, output.data(), 400, false, used, generated);
        EXPECT_EQ(used, 1000);
        ASSERT_EQ(static_cast<std::size_t>(generated) * 2, expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(output[i], expected[i]) << "pass " << pass << " sample " << i;
        }
        resampler.reset();
    }
}

// Lone frames from buffers of their own, then a larger block and a reset: the same samples as one
// conversion of the whole signal, every time.
TEST(StreamResampler, OneFrameBlocksFromSeparateBuffersConvertLikeOneBlock) {
    const auto input = test::sine(96, 2, 440.0, 44100);
    const auto expected = test::referenceConvert(input, 2, 48000.0 / 44100.0, false);
    StreamResampler resampler(2);
    resampler.setRatio(44100, 48000);
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<float> output;
        std::vector<float> room(2 * 64);
        for (std::size_t f = 0; f < 96;) {
            const std::size_t n = f < 64 ? 1 : 32; // 64 lone frames, then one block of 32
            const auto own = test::separateBlock(input, f, n, 2);
            int64_t used = 0, generated = 0;
            resampler.process(own.get(), static_cast<int>(n), room.data(), 64, false, used, generated);
            // Every block must be consumed whole, because the loop moves on by n and would
            // otherwise lose frames.
            ASSERT_EQ(used, static_cast<int64_t>(n));
            // Counts are in frames and the signal is stereo, hence the factor of 2; a block may
            // also generate no frames.
            output.insert(output.end(), room.begin(), room.begin() + generated * 2);
            f += n;
        }
        ASSERT_EQ(output.size(), expected.size()) << "pass " << pass;
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_NEAR(output[i], expected[i], 1e-6f) << "pass " << pass << " sample " << i;
        resampler.reset();
    }
}

TEST(StreamResampler, OverlappingBuffersAreAReportedFailure) {
    StreamResampler resampler(1);
    resampler.setRatio(48000, 48000);
    std::vector<float> memory(64, 0.5f);
    int64_t used = -1, generated = -1;
    EXPECT_EQ(messageOf([&] {
                  // The output begins at sample 16 of a 32-sample input, so samples 16 to 31 would
                  // be both read and overwritten.
                  resampler.process(memory.data(), 32, memory.data() + 16, 32, false, used, generated);
              }),
              "Failed to process SRC data");
    EXPECT_EQ(generated, 0);
}

} // namespace
} // namespace zentrova::resampler
