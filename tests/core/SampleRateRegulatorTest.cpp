#include <zentrova/core/SampleRateRegulator.h>

#include "ResamplerTestSignals.h"

#include <gtest/gtest.h>

#include <vector>

namespace zentrova {
namespace {

struct Seen {
    uint32_t frames = 0;
    int calls = 0;
};

void halve(float* samples, uint32_t frames, void* user) {
    auto* seen = static_cast<Seen*>(user);
    seen->frames += frames;
    ++seen->calls;
    for (uint32_t i = 0; i < frames; ++i) {
        samples[i] *= 0.5f;
    }
}

TEST(SampleRateRegulator, RunsTheCallbackAtItsOwnRateAndReturnsBlocksOnceQueued) {
    Seen seen;
    SampleRateRegulator regulator(16000, &halve, &seen);
    const auto signal = test::sine(48000, 1, 200.0, 48000);
    // A lone first frame is the first frame at every rate: the callback gets it at 16 kHz, and it
    // comes straight back halved.
    float lone = 0.25f;
    EXPECT_TRUE(regulator.process(&lone, 1, 48000));
    EXPECT_EQ(lone, 0.125f);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.frames, 1u);

    int replaced = 0;
    for (std::size_t position = 0; position < signal.size(); position += 480) {
        std::vector<float> block(signal.begin() + position, signal.begin() + position + 480);
        const std::vector<float> original = block;
        if (regulator.process(block.data(), 480, 48000)) {
            ++replaced;
            // Halved at 16 kHz and converted back: at most half the original amplitude.
            for (float sample : block) {
                ASSERT_LE(std::abs(sample), 0.41f);
            }
        } else {
            EXPECT_EQ(block, original);
        }
    }
    EXPECT_GT(replaced, 90);
    EXPECT_EQ(seen.calls, 101);
    EXPECT_NEAR(static_cast<double>(seen.frames), 16001.0, 4.0);
}

TEST(SampleRateRegulator, LeavesTheBlockAsItWasWhileTooLittleHasComeBack) {
    Seen seen;
    SampleRateRegulator regulator(48000, &halve, &seen);
    // A rate the converter cannot serve converts nothing: nothing reaches the callback or comes
    // back, and the block stays as it was.
    float block[2] = {0.25f, 0.5f};
    EXPECT_FALSE(regulator.process(block, 2, 0));
    EXPECT_EQ(block[0], 0.25f);
    EXPECT_EQ(block[1], 0.5f);
    EXPECT_EQ(seen.calls, 0);
}

TEST(SampleRateRegulator, WithoutCallbackTheBlockOnlyMakesTheRoundTrip) {
    SampleRateRegulator regulator(48000, nullptr, nullptr);
    std::vector<float> block(256, 0.5f);
    int replaced = 0;
    for (int i = 0; i < 4; ++i) {
        replaced += regulator.process(block.data(), 256, 48000) ? 1 : 0;
    }
    EXPECT_GE(replaced, 3);
    EXPECT_NEAR(block[100], 0.5f, 1e-6f);
}

} // namespace
} // namespace zentrova
