/*
 * Pins down the arithmetic of a linear glide: how a duration converts between milliseconds and
 * samples, when the countdown to the target restarts, and which value each call returns. A ramp is
 * set up with a rate or duration, given a target, then moved on either by process or, a block at a
 * time, by advance. Both routes must leave the same state, so the segment test runs two ramps side
 * by side. The last test covers the static gain functions, which need no ramp object.
 */
#include <zentrova/core/Ramp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zentrova::math {
namespace {

TEST(Ramp, StartsAtHundredMillisecondsAt44100) {
    Ramp ramp;
    EXPECT_EQ(ramp.getRampDurationSamples(), 4410u);
    EXPECT_EQ(ramp.getRampDurationMs(), 100u);
    EXPECT_EQ(ramp.getRemainingSamplesToTargetValue(), 0u);
    // A new rate keeps the milliseconds and recomputes the samples, 48000 * 100 / 1000 = 4800. It
    // also restarts the countdown, which stood at 0.
    ramp.setSampleRate(48000);
    EXPECT_EQ(ramp.getRampDurationSamples(), 4800u);
    EXPECT_EQ(ramp.getRemainingSamplesToTargetValue(), 4800u);
    EXPECT_EQ(ramp.getRampDurationMs(), 100u);
}

TEST(Ramp, DurationInMilliseconds) {
    struct Case {
        unsigned rate;
        unsigned ms;
        unsigned samples;
    };
    const Case cases[] = {
        {48000, 10, 480}, {48000, 0, 0}, {44100, 250, 11025}, {8000, 1, 8}, {48000, 3, 144}};
    for (auto c : cases) {
        Ramp ramp;
        ramp.setSampleRate(c.rate);
        ramp.setRampDurationMs(c.ms);
        EXPECT_EQ(ramp.getRampDurationSamples(), c.samples) << c.ms << " ms at " << c.rate;
        EXPECT_EQ(ramp.getRemainingSamplesToTargetValue(), c.samples);
    }
    // The same duration again restarts nothing.
    Ramp ramp;
    ramp.setRampDurationMs(100);
    EXPECT_EQ(ramp.getRemainingSamplesToTargetValue(), 0u);
}

TEST(Ramp, ZeroDurationReachesTheTargetAtOnce) {
    Ramp ramp;
    ramp.setRampDurationMs(0);
    ramp.setTargetValue(0.8f);
    // With no glide even the first call returns the target, whereas a ramp of some length first
    // returns its old value.
    EXPECT_EQ(ramp.process(1), 0.8f);
    EXPECT_EQ(ramp.process(1), 0.8f);
}

TEST(Ramp, MovesInEqualStepsAndReturnsTheValueBeforeEachStep) {
    Ramp ramp;
    ramp.setRampDurationSamples(4);
    ramp.setTargetValue(1.0f);
    std::vector<float> seen;
    for (int i = 0; i < 6; ++i) {
        seen.push_back(ramp.process(1));
    }
    EXPECT_EQ(seen, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.0f}));
}

TEST(Ramp, LargeStepsStopAtTheTarget) {
    Ramp ramp;
    ramp.setRampDurationSamples(4);
    ramp.setTargetValue(-2.0f);
    // Only 4 samples remain, so the 10 asked for are cut to 4. The call returns the value from
    // before the move, 0, and the ramp rests on -2 without overshooting.
    EXPECT_EQ(ramp.process(10), 0.0f);
    EXPECT_EQ(ramp.getValue(), -2.0f);
    EXPECT_EQ(ramp.getRemainingSamplesToTargetValue(), 0u);

    ramp.setTargetValue(0.0f);
    // The step is 2 / 4 = 0.5, so two samples lead from -2 to -1.
    EXPECT_EQ(ramp.process(2), -2.0f);
    EXPECT_EQ(ramp.getValue(), -1.0f);
}

TEST(Ramp, WhatRestartsTheCountdown) {
    Ramp ramp;
    ramp.setRampDurationSamples(8);
    ramp.setTargetValue(1.0f);
    ramp.process(3);
    ramp.setTargetValue(1.0f);
    EXPECT_EQ(ramp.getRemainingSamplesToTargetValue(), 5u);
    ramp.setRampDurationSamples(8);
    EXPECT_EQ(ramp.getRemainingSamplesToTargetValue(), 5u);
    // Setting a value restarts the full 8 samples even when it equals the present one, unlike a
    // repeated target or duration, which left 5.
    ramp.setValue(ramp.getValue());
    EXPECT_EQ(ramp.getRemainingSamplesToTargetValue(), 8u);
    ramp.process(8);
    // NaN compares unequal to itself, so giving it twice counts as a new target both times and
    // restarts the countdown.
    ramp.setTargetValue(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(ramp.getRemainingSamplesToTargetValue(), 8u);
    ramp.process(8);
    ramp.setTargetValue(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(ramp.getRemainingSamplesToTargetValue(), 8u);
}

TEST(Ramp, RetargetingHalfwayContinuesFromTheCurrentValue) {
    Ramp ramp;
    ramp.setRampDurationSamples(4);
    ramp.setTargetValue(1.0f);
    ramp.process(2); // value 0.5
    // The new glide takes the full 4 samples from 0.5, so each step is -0.125, not the old 0.25.
    ramp.setTargetValue(0.0f);
    std::vector<float> seen;
    for (int i = 0; i < 5; ++i) {
        seen.push_back(ramp.process(1));
    }
    EXPECT_EQ(seen, (std::vector<float>{0.5f, 0.375f, 0.25f, 0.125f, 0.0f}));
}

TEST(Ramp, IgnoresRateZeroAndHoldsDurationsTo32Bits) {
    Ramp ramp;
    ramp.setSampleRate(0);
    EXPECT_EQ(ramp.getSampleRate(), 44100u);
    EXPECT_EQ(ramp.getRampDurationSamples(), 4410u);

    // The product, 4000000000 * 4000000000 / 1000, is far beyond 32 bits; the duration stays at
    // the largest value instead of wrapping to a short one.
    ramp.setSampleRate(4000000000u);
    ramp.setRampDurationMs(4000000000u);
    EXPECT_EQ(ramp.getRampDurationSamples(), 0xFFFFFFFFu);

    Ramp slow;
    slow.setSampleRate(1);
    slow.setRampDurationSamples(0xFFFFFFFFu);
    EXPECT_EQ(slow.getRampDurationMs(), 0xFFFFFFFFu);
    // The samples are scaled from their own count, and doubling them hits the limit again. Working
    // back from the capped milliseconds would give only about 8.6 million.
    slow.setSampleRate(2);
    EXPECT_EQ(slow.getRampDurationSamples(), 0xFFFFFFFFu);
}

// A block's segment gives the values process(1) would, frame by frame, split at the target;
// retargeting between blocks continues from where the segment left the ramp.
TEST(Ramp, SegmentsFollowTheSampleBySampleRampAcrossBlocks) {
    struct Case {
        unsigned duration;
        unsigned block;
    };
    for (const Case c : {Case{480, 64}, Case{480, 480}, Case{100, 33}, Case{7, 128}, Case{1, 1}}) {
        Ramp stepped, segmented;
        for (Ramp* r : {&stepped, &segmented}) {
            r->setRampDurationSamples(c.duration);
            r->setValue(0.25f);
            r->setTargetValue(-1.0f);
        }
        unsigned frame = 0;
        bool retargeted = false;
        // The new target comes at the first block start at or past half the duration, so this many
        // frames is enough for the second glide to finish in every case.
        while (frame < 2 * c.duration + 2 * c.block) {
            if (!retargeted && frame >= c.duration / 2) { // a new target mid-glide
                retargeted = true;
                stepped.setTargetValue(0.75f);
                segmented.setTargetValue(0.75f);
            }
            const Ramp::Segment s = segmented.advance(c.block);
            ASSERT_LE(s.count, c.block);
            for (unsigned i = 0; i < c.block; ++i) {
                const float expected = stepped.process(1);
                // The first `count` frames lie on the line and the rest sit on the target. With
                // duration 100 and block 33, retargeting at frame 66 leaves one gliding frame for
                // the block at 165, and its other 32 hold 0.75.
                const float got = i < s.count ? s.start + static_cast<float>(i) * s.step : s.target;
                ASSERT_NEAR(got, expected, 1e-5f) << "duration " << c.duration << " frame " << frame + i;
            }
            ASSERT_EQ(segmented.getRemainingSamplesToTargetValue(), stepped.getRemainingSamplesToTargetValue());
            ASSERT_NEAR(segmented.getValue(), stepped.getValue(), 1e-5f);
            frame += c.block;
        }
        // Both land exactly on the target.
        EXPECT_EQ(segmented.getValue(), 0.75f);
        EXPECT_EQ(segmented.advance(4).count, 0u);
    }
}

TEST(Ramp, MultipliesBlocksByALinearGain) {
    std::vector<float> mono(4, 1.0f);
    // The buffer is both input and output. The end gain is not reached within the block, so a next
    // block starting at 1.0 would continue the line without repeating a value.
    Ramp::rampMultiply(mono.data(), mono.data(), 0.0f, 1.0f, 4);
    EXPECT_EQ(mono, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f}));

    std::vector<float> stereo(4, 1.0f);
    std::vector<float> out(4, 9.0f);
    // Two frames of two channels: the gain moves per frame, so both samples of a frame get the
    // same one, 0 and then 0.5.
    Ramp::rampMultiplyInterleaved(stereo.data(), out.data(), 0.0f, 1.0f, 2, 2);
    EXPECT_EQ(out, (std::vector<float>{0.0f, 0.0f, 0.5f, 0.5f}));
    Ramp::rampMultiplyInterleaved(stereo.data(), out.data(), 0.0f, 1.0f, 0, 2);
    Ramp::rampMultiply(stereo.data(), out.data(), 0.0f, 1.0f, 0);
    EXPECT_EQ(out[3], 0.5f);
}

} // namespace
} // namespace zentrova::math
