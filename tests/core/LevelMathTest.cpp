/*
 * Holds the level conversions, the clamp and the peak and RMS helpers to fixed results at their
 * edges, where clamping, rounding and non-finite input decide the outcome. Tables of inputs go
 * through each function. In the decibel conversions NaN and either infinity give a fixed low
 * value, while limit hands NaN on to its caller.
 */
#include <zentrova/core/LevelMath.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zentrova::math {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// EXPECT_NEAR accepts a difference up to the tolerance, so a tolerance of 0 demands exactly the
// expected value.
struct LevelCase {
    float in;
    float out;
    float tolerance;
};

// Amplitude uses 20 dB per factor of ten: -20 dB gives 0.1, and -200 dB would give 1e-10 but stops
// at 1e-8. Positive infinity lands on that floor, not on the ceiling of 1.
TEST(LevelMath, DecibelsToAmplitudeHaveAFloorAndACeiling) {
    const LevelCase cases[] = {{-6.0206f, 0.5f, 1e-5f}, {0.0f, 1.0f, 0.0f},  {3.0f, 1.0f, 0.0f},
                               {-20.0f, 0.1f, 1e-7f},   {-200.0f, 1e-8f, 0}, {kNaN, 1e-8f, 0},
                               {kInf, 1e-8f, 0},        {-kInf, 1e-8f, 0}};
    for (auto c : cases) {
        EXPECT_NEAR(dBFSToAmplitudeRatio(c.in), c.out, c.tolerance) << c.in;
    }
    EXPECT_EQ(dBFSToAmplitudeRatio(-160.0f), std::pow(10.0f, -8.0f));
}

// Power uses 10 dB per factor of ten, so -200 dB gives 1e-20. That is below the 1e-16 returned for
// non-finite input, which is therefore a fallback and not a lower limit.
TEST(LevelMath, DecibelsToPowerHaveNoFloorForFiniteLevels) {
    EXPECT_NEAR(dBFSToPowerRatio(-200.0f), 1e-20f, 1e-26f);
    EXPECT_NEAR(dBFSToPowerRatio(-3.0103f), 0.5f, 1e-5f);
    EXPECT_EQ(dBFSToPowerRatio(1.0f), 1.0f);
    for (float f : {kNaN, kInf, -kInf}) {
        EXPECT_EQ(dBFSToPowerRatio(f), 1e-16f) << f;
    }
}

TEST(LevelMath, RatiosToDecibelsFloorAtMinus160) {
    const LevelCase amplitude[] = {{0.5f, -6.0206f, 1e-4f}, {2.0f, 0.0f, 0.0f},    {0.0f, -160.0f, 0.0f},
                                   {-1.0f, -160.0f, 0.0f},  {kNaN, -160.0f, 0.0f}, {kInf, -160.0f, 0.0f},
                                   {1e-8f, -160.0f, 1e-3f}, {1.0f, 0.0f, 0.0f}};
    for (auto c : amplitude) {
        EXPECT_NEAR(amplitudeRatioToDBFS(c.in), c.out, c.tolerance) << c.in;
    }
    // Unclamped, 1e-17 would be -170 dB.
    EXPECT_EQ(powerRatioToDBFS(1e-17f), -160.0f);
    EXPECT_NEAR(powerRatioToDBFS(0.5f), -3.0103f, 1e-4f);
    EXPECT_EQ(powerRatioToDBFS(4.0f), 0.0f);
}

TEST(LevelMath, FractionalParts) {
    EXPECT_FALSE(hasFractionalPart(2.0f));
    EXPECT_TRUE(hasFractionalPart(2.5f));
    // At 1.0 the smallest float step, 2^-23, still counts as whole; twice that step counts as a
    // fraction.
    EXPECT_FALSE(hasFractionalPart(1.0f + std::ldexp(1.0f, -23)));
    EXPECT_TRUE(hasFractionalPart(1.0f + std::ldexp(1.0f, -22)));
    EXPECT_EQ(getFractionalPart(-1.25f), -0.25f);
    EXPECT_TRUE(hasFractionalPart(-1.25f));
}

TEST(LevelMath, LimitLetsNaNThrough) {
    EXPECT_EQ(limit(-1.0f, 1.0f, 2.0f), 1.0f);
    EXPECT_EQ(limit(-1.0f, 1.0f, -3.0f), -1.0f);
    EXPECT_TRUE(std::isnan(limit(-1.0f, 1.0f, kNaN)));
    EXPECT_EQ(limit<short>(-5, 5, 7), 5);
}

TEST(LevelMath, PeakAndRms) {
    const float block[] = {0.2f, -0.7f, 0.5f};
    EXPECT_EQ(absMax(block, 3), 0.7f);
    EXPECT_EQ(absMax(block, 0), 0.0f);
    const float square[] = {1, -1, 1, -1};
    EXPECT_EQ(rms(square, 4), 1.0f);
    EXPECT_EQ(rms(square, 0), 0.0f);

    struct ShortCase {
        std::vector<short> samples;
        short out;
    };
    // The result must fit a short: the RMS of -32768 alone is 32768, one too many, so 32767 is
    // expected. Four squares of 30000 add up to 3.6e9, past a signed 32-bit sum.
    const ShortCase cases[] = {{{30000, 30000, 30000, 30000}, 30000},
                               {{-32768, -32768, -32768}, 32767},
                               {{32767, -32767}, 32767},
                               {{3, 4}, 3}, // sqrt(12.5) truncates
                               {{}, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(rms(c.samples.data(), static_cast<unsigned>(c.samples.size())), c.out) << c.samples.size();
    }
    // 2^20 squares of 2^30 each add up to 2^50, so a 32-bit sum would overflow here.
    std::vector<short> many(1 << 20, -32768);
    EXPECT_EQ(rms(many.data(), static_cast<unsigned>(many.size())), 32767);
}

} // namespace
} // namespace zentrova::math
