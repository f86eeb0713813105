/*
 * Pins down the numeric rules for converting audio samples between float, short, int and u-law,
 * and for interleaving and mixing channels. The single-sample functions are checked against
 * literal values, and array conversions are mostly held to them or to a separately computed table.
 * Several array tests convert inside one buffer, where input and output share memory but differ in
 * sample width. Others cover limiting, truncation, NaN and empty shapes, where a faster rewrite
 * would most easily differ.
 */
#include <zentrova/core/SampleConversion.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace zentrova::conversion {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST(SampleConversion, FloatToShortLimitsScalesBy32767AndTruncates) {
    struct Case {
        float in;
        short out;
    };
    // Limiting comes before scaling, so -7.0 ends at -32767 and -32768 is not produced here.
    // Truncation shows at 0.99999, which scales to 32766.67 and gives 32766, and at 0.5, where
    // 16383.5 gives 16383. NaN becomes silence.
    const Case cases[] = {{1.0f, 32767},     {-1.0f, -32767}, {2.5f, 32767},   {-7.0f, -32767},
                          {0.99999f, 32766}, {-0.00001f, 0},  {0.5f, 16383},   {-0.5f, -16383},
                          {kNaN, 0},         {kInf, 32767},   {-kInf, -32767}, {0.0f, 0}};
    for (auto c : cases) {
        EXPECT_EQ(floatToShortInt(c.in), c.out) << c.in;
    }
}

TEST(SampleConversion, FloatToShortArrayMayRunInPlace) {
    const std::vector<float> input = {1.0f, -1.0f, 0.25f, kNaN, 0.99999f, -0.3f, 3.0f};
    std::vector<float> memory = input;
    // Each short is half as wide as its float, so result i lands at byte 2i while input i is read
    // from byte 4i; working forwards overwrites no sample that is still to be read.
    floatToShortInt(memory.data(), reinterpret_cast<short*>(memory.data()), 7);
    std::vector<short> separate(7);
    normalizeAndConvert(input.data(), separate.data(), 7);
    for (unsigned i = 0; i < 7; ++i) {
        short inPlace;
        // The buffer is still typed as float, so the packed shorts are copied out byte by byte
        // instead of being read through a short pointer.
        std::memcpy(&inPlace, reinterpret_cast<const char*>(memory.data()) + 2 * i, 2);
        EXPECT_EQ(inPlace, floatToShortInt(input[i])) << i;
        EXPECT_EQ(separate[i], floatToShortInt(input[i])) << i;
    }
}

TEST(SampleConversion, FloatToShortArrayEqualsTheSampleRuleEverywhere) {
    // Long enough for the vector path and its tail, with the awkward values at every lane.
    std::vector<float> input;
    const float specials[] = {kNaN,      kInf,  -kInf, 1.0f,     -1.0f,     0.99999f,
                              -0.99999f, -0.0f, 1e-9f, 32767.5f, 1.0000001f};
    for (unsigned i = 0; i < 1003; ++i) {
        // Every third sample is a special value, so each one returns after 33 samples. As 33 is
        // odd, the repeats move through all positions of a 4- or 8-wide vector, and 1003 samples
        // leave a tail of 3 for both widths. The sine peaks at 1.2 so that ordinary samples get
        // limited too.
        input.push_back(i % 3 == 0 ? specials[(i / 3) % 11] : std::sin(0.37f * i) * 1.2f);
    }
    std::vector<short> output(input.size());
    floatToShortInt(input.data(), output.data(), static_cast<unsigned>(input.size()));
    for (std::size_t i = 0; i < input.size(); ++i) {
        ASSERT_EQ(output[i], floatToShortInt(input[i])) << "sample " << i << " = " << input[i];
    }
}

TEST(SampleConversion, FloatToIntUsesTwoToTheThirtyFirst) {
    struct Case {
        float in;
        int out;
    };
    // Full scale is 2^31, which int cannot hold, so 1.0 saturates at 2147483647 while -1.0 reaches
    // the minimum exactly. That minimum is written as -2147483647 - 1 because 2147483648 is not an
    // int literal.
    const Case cases[] = {{1.0f, 2147483647}, {-1.0f, -2147483647 - 1},
                          {0.5f, 1073741824}, {2.0f, 2147483647},
                          {kNaN, 0},          {-0.25f, -536870912}};
    for (auto c : cases) {
        EXPECT_EQ(floatToInt(c.in), c.out) << c.in;
    }
    // Both values are powers of two in magnitude, so dividing by 2^31 is exact and can be compared
    // with EXPECT_EQ.
    const int ints[] = {1073741824, -2147483647 - 1};
    float floats[2];
    intToFloat(ints, floats, 2);
    EXPECT_EQ(floats[0], 0.5f);
    EXPECT_EQ(floats[1], -1.0f);
}

TEST(SampleConversion, ShortToFloatOutOfPlaceIsNotLimited) {
    const short input[] = {32767, 0, -32768, 16384, -1};
    float output[5];
    shortIntToFloat(input, output, 5);
    for (unsigned i = 0; i < 5; ++i) {
        EXPECT_EQ(output[i], static_cast<float>(input[i]) / 32767.0f) << i;
    }
    // -32768 / 32767 falls slightly below -1, and the out-of-place conversion passes it on
    // unclamped.
    EXPECT_NEAR(output[2], -1.0000305f, 1e-7f);
}

TEST(SampleConversion, ShortToFloatInPlaceWidensThroughIntegers) {
    const std::vector<short> input = {32767, 0, -32768, 16384, -1, 1234, -32767};
    std::vector<float> memory(input.size());
    std::memcpy(memory.data(), input.data(), input.size() * sizeof(short));
    // The shorts fill the first half of the buffer and the floats need all of it. This path gives
    // the result of going through 32-bit integers, whose limiting turns -32768 into exactly -1.0,
    // unlike the out-of-place conversion.
    shortIntToFloat(reinterpret_cast<const short*>(memory.data()), memory.data(), 7);
    EXPECT_EQ(memory[0], 1.0f);
    EXPECT_EQ(memory[1], 0.0f);
    EXPECT_EQ(memory[2], -1.0f);
    for (unsigned i = 0; i < input.size(); ++i) {
        EXPECT_EQ(memory[i], static_cast<float>(floatToInt(input[i] / 32767.0f)) / 2147483648.0f) << i;
        // The tolerance has to admit that limiting: for -32768 the two paths differ by 1/32767,
        // about 3.05e-5.
        EXPECT_NEAR(memory[i], input[i] / 32767.0f, 4e-5f) << i;
    }
}

TEST(SampleConversion, ShortToIntInPlaceMatchesOutOfPlace) {
    const std::vector<short> input = {32767, -32768, 5, -5, 0};
    std::vector<int> separate(5);
    shortIntToInt(input.data(), separate.data(), 5);
    std::vector<int> memory(5);
    std::memcpy(memory.data(), input.data(), input.size() * sizeof(short));
    // Widening in place cannot simply run forwards: writing int 0 covers bytes 0 to 3 and would
    // destroy short 1 at bytes 2 and 3 before it was read.
    shortIntToInt(reinterpret_cast<const short*>(memory.data()), memory.data(), 5);
    EXPECT_EQ(memory, separate);
    EXPECT_EQ(separate[0], 2147483647);
    EXPECT_EQ(separate[1], -2147483647 - 1);
}

// Reconstruction levels of G.711 u-law: segment s, step q gives 2^s (33 + 2q) - 33 in 14-bit
// units, four times that in 16 bits; the code is the complement of sign, segment and step.
std::vector<short> independentUlawTable() {
    std::vector<short> table(256);
    for (int negative = 0; negative < 2; ++negative) {
        for (int s = 0; s < 8; ++s) {
            for (int q = 0; q < 16; ++q) {
                const int magnitude = 4 * ((1 << s) * (33 + 2 * q) - 33);
                // For the loudest positive level, s = 7 and q = 15 give 4 * (128 * 63 - 33) =
                // 32124, and the complement of 0x7F is code 0x80. The mask drops the high bits
                // that ~ sets in the int.
                const int code = ~((negative << 7) | (s << 4) | q) & 0xFF;
                table[code] = static_cast<short>(negative ? -magnitude : magnitude);
            }
        }
    }
    return table;
}

TEST(SampleConversion, UlawDecodesAll256Codes) {
    const std::vector<short> expected = independentUlawTable();
    for (int code = 0; code < 256; ++code) {
        EXPECT_EQ(ulawToLinear(static_cast<unsigned char>(code)), expected[code]) << "code " << code;
    }
    // Literal anchors, so that a mistake in the table's own formula cannot go unnoticed. Zero has
    // two codes, one for each sign.
    EXPECT_EQ(ulawToLinear(0x00), -32124);
    EXPECT_EQ(ulawToLinear(0x80), 32124);
    EXPECT_EQ(ulawToLinear(0x7F), 0);
    EXPECT_EQ(ulawToLinear(0xFF), 0);
}

TEST(SampleConversion, UlawArraysDecodeInPlaceFromTheStartOfTheOutput) {
    std::vector<unsigned char> codes(256);
    for (int i = 0; i < 256; ++i) {
        // Descending codes make position and code differ, so a decoder that used the index in
        // place of the byte would fail. Code 0x80 therefore sits at index 255 - 0x80 = 127.
        codes[i] = static_cast<unsigned char>(255 - i);
    }
    std::vector<short> shorts(256);
    // The 256 codes occupy only the start of the wider buffer, so each decoded sample covers codes
    // that belong to later positions.
    std::memcpy(shorts.data(), codes.data(), 256);
    ulawToLinear(reinterpret_cast<const unsigned char*>(shorts.data()), shorts.data(), 256);
    std::vector<float> floats(256);
    std::memcpy(floats.data(), codes.data(), 256);
    ulawToLinear(reinterpret_cast<const unsigned char*>(floats.data()), floats.data(), 256);
    std::vector<float> separate(256);
    ulawToLinear(codes.data(), separate.data(), 256);

    const std::vector<short> expected = independentUlawTable();
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(shorts[i], expected[codes[i]]) << i;
        EXPECT_EQ(floats[i], separate[i]) << i;
        EXPECT_NEAR(floats[i], expected[codes[i]] / 32767.0f, 1e-6f) << i;
    }
    EXPECT_EQ(separate[255 - 0x80], 32124.0f / 32767.0f);
}

TEST(SampleConversion, InterleaveAndDeinterleaveAreInverseForEveryChannelCount) {
    for (unsigned channels = 1; channels <= 7; ++channels) {
        const unsigned frames = 5;
        std::vector<std::vector<float>> planar(channels, std::vector<float>(frames));
        std::vector<float*> pointers(channels);
        for (unsigned c = 0; c < channels; ++c) {
            for (unsigned f = 0; f < frames; ++f) {
                // With 5 frames, 100 * c + f is different for every channel and frame, so any
                // misplaced sample shows up.
                planar[c][f] = static_cast<float>(100 * c + f);
            }
            pointers[c] = planar[c].data();
        }
        std::vector<float> interleaved(channels * frames);
        interleave<float>(pointers.data(), interleaved.data(), channels, frames);
        for (unsigned f = 0; f < frames; ++f) {
            for (unsigned c = 0; c < channels; ++c) {
                ASSERT_EQ(interleaved[f * channels + c], planar[c][f]) << channels << " channels";
            }
        }
        // Prefilled with -1, which no source sample equals, so a slot that deinterleave skipped
        // would be noticed.
        std::vector<std::vector<float>> back(channels, std::vector<float>(frames, -1.0f));
        std::vector<float*> backPointers(channels);
        for (unsigned c = 0; c < channels; ++c) {
            backPointers[c] = back[c].data();
        }
        deinterleave<float>(interleaved.data(), backPointers.data(), channels, frames);
        EXPECT_EQ(back, planar) << channels << " channels";
    }
}

TEST(SampleConversion, InterleavesShortsAndIgnoresEmptyShapes) {
    short a[] = {1, 2, 3}, b[] = {4, 5, 6};
    short* pointers[] = {a, b};
    short out[6] = {};
    interleave<short>(pointers, out, 2, 3);
    EXPECT_EQ(std::vector<short>(out, out + 6), (std::vector<short>{1, 4, 2, 5, 3, 6}));
    short untouched[2] = {9, 9};
    // No channels or no frames means nothing is written, and the 9 stays.
    interleave<short>(pointers, untouched, 0, 3);
    interleave<short>(pointers, untouched, 2, 0);
    EXPECT_EQ(untouched[0], 9);
}

TEST(SampleConversion, MixdownSumsAndOptionallyDivides) {
    float l[] = {0.5f, 1.0f}, r[] = {0.25f, 1.0f};
    const float* planar[] = {l, r};
    float mono[2];
    multichannelToMono<float>(planar, mono, 2, 2, true);
    // (0.5 + 0.25) / 2 is exact in binary, so no tolerance is needed.
    EXPECT_EQ(mono[0], 0.375f);
    multichannelToMono<float>(planar, mono, 2, 2, false);
    EXPECT_EQ(mono[0], 0.75f);
    EXPECT_EQ(mono[1], 2.0f);

    // The sum, 6e38, is beyond the float range; the mix must stop at the largest finite value and
    // not become infinity.
    const float huge[] = {3e38f, 3e38f};
    multichannelToMonoInterleaved(huge, mono, 2, 1, false);
    EXPECT_EQ(mono[0], std::numeric_limits<float>::max());
}

TEST(SampleConversion, ShortMixdownSaturates) {
    struct Case {
        short a, b;
        bool divide;
        short out;
    };
    // The sum needs more than 16 bits, and the division must come before saturation: 60000 / 2 is
    // 30000, whereas limiting first would give 16383. Division truncates towards zero, so -3 / 2
    // is -1, where an arithmetic shift would give -2.
    const Case cases[] = {{30000, 30000, false, 32767},
                          {-30000, -30000, false, -32768},
                          {30000, 30000, true, 30000},
                          {-30000, -30000, true, -30000},
                          {-3, 0, true, -1},
                          {3, 0, true, 1}};
    for (auto c : cases) {
        const short interleaved[] = {c.a, c.b};
        short out = 0;
        multichannelToMonoInterleaved(interleaved, &out, 2, 1, c.divide);
        EXPECT_EQ(out, c.out) << c.a << "+" << c.b << " divide " << c.divide;
        // With a single frame, the address of each case field serves as a whole planar channel.
        const short* planar[] = {&c.a, &c.b};
        multichannelToMono<short>(planar, &out, 2, 1, c.divide);
        EXPECT_EQ(out, c.out) << c.a << "+" << c.b << " divide " << c.divide;
    }
}

TEST(SampleConversion, OneChannelMixdownCopiesAndNoChannelSilences) {
    // 7.0 is far out of range but must come through unchanged, as one channel is copied without
    // limiting.
    const float samples[] = {0.1f, -0.9f, 7.0f};
    const float* planar[] = {samples};
    float out[3] = {};
    multichannelToMono<float>(planar, out, 1, 3, true);
    EXPECT_EQ(std::vector<float>(out, out + 3), std::vector<float>(samples, samples + 3));
    // out still holds the copied samples here, so the zeros must really be written.
    multichannelToMono<float>(planar, out, 0, 3, true);
    EXPECT_EQ(std::vector<float>(out, out + 3), std::vector<float>(3, 0.0f));
}

} // namespace
} // namespace zentrova::conversion
