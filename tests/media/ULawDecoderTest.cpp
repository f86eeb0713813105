/*
 * Checks ULawDecoder::decode against a tone that sox both encodes and decodes, against a sweep of
 * the 256 byte values, and on empty input. Each code becomes one float on a scale where 32767 is
 * 1.0. A successful decode replaces what the vector held, while a failed one leaves it as it was.
 */
#include <zentrova/media/ULawDecoder.h>

#include "MediaTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace zentrova;
using namespace zentrova::test;

TEST(ULawDecoder, SoxMadeULawDecodesLikeSox) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    ZENTROVA_RUN_TOOL(made, {"sox", "-n", "-r", "8000", "-c", "1", "-t", "raw", "-e", "u-law", "-b", "8",
                             dir.file("tone.ul"), "synth", "0.5", "sine", "300", "vol", "0.9"});
    ZENTROVA_RUN_TOOL(back, {"sox", "-t", "raw", "-e", "u-law", "-b", "8", "-r", "8000", "-c", "1", dir.file("tone.ul"),
                             "-t", "raw", "-e", "signed", "-b", "16", "-"});
    const std::vector<uint8_t> bytes = readBytes(dir.file("tone.ul"));
    // Sox writes a two-byte sample for each coded byte, so there must be as many shorts as the
    // file has bytes.
    std::vector<short> reference(back.out.size() / 2);
    std::memcpy(reference.data(), back.out.data(), reference.size() * 2);
    ASSERT_EQ(reference.size(), bytes.size());

    std::vector<float> samples = {5.0f};   // replaced
    ASSERT_TRUE(ULawDecoder::decode(bytes, samples));
    ASSERT_EQ(samples.size(), bytes.size());
    // Back in 16-bit units, a sample may lie up to one step from sox's value.
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_LE(std::fabs(samples[i] * 32767.0f - reference[i]), 1.0f) << i;
}

TEST(ULawDecoder, EveryCodeDecodesToOneSampleInRange) {
    std::vector<uint8_t> codes(256);
    for (int i = 0; i < 256; ++i)
        codes[i] = static_cast<uint8_t>(i);
    std::vector<float> samples;
    ASSERT_TRUE(ULawDecoder::decode(codes, samples));
    ASSERT_EQ(samples.size(), 256u);
    // Zero has two codes, one per sign; a negative zero would pass too, since -0.0f equals 0.0f.
    EXPECT_EQ(samples[0xFF], 0.0f);
    EXPECT_EQ(samples[0x7F], 0.0f);
    EXPECT_NEAR(samples[0x00], -32124 / 32767.0f, 1e-6f);
    EXPECT_NEAR(samples[0x80], 32124 / 32767.0f, 1e-6f);
}

TEST(ULawDecoder, EmptyInputFailsAndTouchesNothing) {
    std::vector<float> samples = {1.0f, 2.0f};
    EXPECT_FALSE(ULawDecoder::decode({}, samples));
    EXPECT_EQ(samples, (std::vector<float>{1.0f, 2.0f}));
}
