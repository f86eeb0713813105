/*
 * Checks the conversions between interleaved and planar audio, between float and short samples,
 * and between one channel and several. Each test lays views over local arrays, runs a conversion
 * from a source view into a destination view, and reads the result from the arrays themselves. The
 * views own no samples, so the arrays have to outlive them.
 */
#include <zentrova/core/AudioBufferConversion.h>

#include <gtest/gtest.h>

#include <vector>

namespace zentrova {
namespace {

TEST(AudioBufferConversion, InterleavesBetweenViewsWithTheSourceCounts) {
    float a[] = {1, 2, 3}, b[] = {4, 5, 6};
    float* planarPointers[] = {a, b};
    AudioBuffer<float> planar(2, 3, false, 48000, planarPointers);
    std::vector<float> block(6);
    AudioBuffer<float> interleaved(2, 3, 8000, block.data());
    interleave(planar, interleaved);
    EXPECT_EQ(block, (std::vector<float>{1, 4, 2, 5, 3, 6}));
    // The destination keeps its own 8000 although the source says 48000: samples are converted,
    // the rate is not carried over.
    EXPECT_EQ(interleaved.getSampleRate(), 8000u);

    float x[3] = {}, y[3] = {};
    float* backPointers[] = {x, y};
    AudioBuffer<float> back(2, 3, false, 0, backPointers);
    deinterleave(interleaved, back);
    EXPECT_EQ(std::vector<float>(y, y + 3), (std::vector<float>{4, 5, 6}));
}

TEST(AudioBufferConversion, ConvertsSampleTypesBlockByBlock) {
    float a[] = {1.0f, -0.5f}, b[] = {0.25f, 2.0f};
    float* fp[] = {a, b};
    AudioBuffer<float> planar(2, 2, false, 0, fp);
    short s0[2] = {}, s1[2] = {};
    short* sp[] = {s0, s1};
    AudioBuffer<short> shorts(2, 2, false, 0, sp);
    floatToShortInt(planar, shorts);
    // -0.5 * 32767 is -16383.5 and the expected result is the neighbour nearer zero. The 2.0 below
    // is out of range and saturates at 32767 instead of wrapping.
    EXPECT_EQ(s0[1], -16383);
    EXPECT_EQ(s1[1], 32767);

    // The divisor is 32767, so 32767 and -32767 map to exactly 1.0 and -1.0.
    std::vector<short> block = {32767, -32767, 0, 16384};
    AudioBuffer<short> interleaved(2, 2, 0, block.data());
    std::vector<float> out(4);
    AudioBuffer<float> floats(2, 2, 0, out.data());
    shortIntToFloat(interleaved, floats);
    EXPECT_EQ(out, (std::vector<float>{1.0f, -1.0f, 0.0f, 16384 / 32767.0f}));
}

TEST(AudioBufferConversion, MonoToManyFillsEveryChannel) {
    float mono[] = {0.5f, -0.25f};
    AudioBuffer<float> source(1, 2, 0, mono);
    // Prefilled with 9 so that a sample the conversion skips would show.
    std::vector<float> block(6, 9.0f);
    AudioBuffer<float> three(3, 2, 0, block.data());
    monoToMultichannel(source, three);
    EXPECT_EQ(block, (std::vector<float>{0.5f, 0.5f, 0.5f, -0.25f, -0.25f, -0.25f}));

    short x[2] = {}, y[2] = {};
    short* pointers[] = {x, y};
    short monoShorts[] = {7, -7};
    AudioBuffer<short> planar(2, 2, false, 0, pointers);
    monoToMultichannel(AudioBuffer<short>(1, 2, 0, monoShorts), planar);
    EXPECT_EQ(y[1], -7);
}

TEST(AudioBufferConversion, ManyToMonoTakesEitherLayout) {
    std::vector<float> block = {0.5f, 0.25f, 1.0f, 0.0f};
    AudioBuffer<float> interleaved(2, 2, 0, block.data());
    float out[2] = {};
    AudioBuffer<float> mono(1, 2, 0, out);
    // With true the channel sum is divided by the channel count: (0.5 + 0.25) / 2 = 0.375. With
    // false, further down, the plain sum 0.75 is stored.
    multichannelToMono(interleaved, mono, true);
    EXPECT_EQ(out[0], 0.375f);
    EXPECT_EQ(out[1], 0.5f);

    float l[] = {0.5f, 1.0f}, r[] = {0.25f, 0.0f};
    float* pointers[] = {l, r};
    multichannelToMono(AudioBuffer<float>(2, 2, false, 0, pointers), mono, false);
    EXPECT_EQ(out[0], 0.75f);
}

} // namespace
} // namespace zentrova
