// The decoded-audio limit: every decoder refuses a file that would decode to more than it allows,
// from the header before decoding where the header gives the length (WAV, Ogg, u-law), and as it
// decodes otherwise (MP3); the refusal names the setting; without a limit nothing changes.
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/media/Mp3Decoder.h>
#include <zentrova/media/Mp3Encoder.h>
#include <zentrova/media/OggDecoder.h>
#include <zentrova/media/OggEncoder.h>
#include <zentrova/media/ULawDecoder.h>
#include <zentrova/media/WavDecoder.h>
#include <zentrova/media/WavEncoder.h>

#include "MediaTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace zentrova {
namespace {

using test::toneSecond;

struct DecoderCase {
    const char* name;
    std::function<std::vector<uint8_t>()> file;
    std::function<bool(const std::vector<uint8_t>&, std::vector<float>&)> decode;
};

bool decodeWav(const std::vector<uint8_t>& bytes, std::vector<float>& samples) {
    unsigned rate = 0, channels = 0;
    return WavDecoder::decode(bytes, samples, rate, channels);
}
bool decodeOgg(const std::vector<uint8_t>& bytes, std::vector<float>& samples) {
    unsigned rate = 0, channels = 0;
    return OggDecoder::decode(bytes, samples, rate, channels);
}
bool decodeMp3(const std::vector<uint8_t>& bytes, std::vector<float>& samples) {
    unsigned rate = 0, channels = 0;
    return Mp3Decoder::decode(bytes, samples, rate, channels);
}

const DecoderCase kCases[] = {
    {"wav", [] { return WavEncoder::encode(toneSecond(), 16000, 1); }, decodeWav},
    {"ogg", [] { return OggEncoder::encode(toneSecond(), 16000); }, decodeOgg},
    {"mp3", [] { return Mp3Encoder::encode(toneSecond(), 16000); }, decodeMp3},
    {"u-law", [] { return std::vector<uint8_t>(16000, 0xFF); }, ULawDecoder::decode},
};

class DecodedAudioLimit : public ::testing::Test {
protected:
    void TearDown() override { ResourceLimits::set({}); }
};

TEST_F(DecodedAudioLimit, EveryDecoderRefusesAFileBeyondTheLimitAndNamesTheSetting) {
    for (const DecoderCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = c.file();
        std::vector<float> samples;
        ResourceLimits::set({});
        ASSERT_TRUE(c.decode(file, samples));
        const size_t decodedBytes = samples.size() * sizeof(float);
        ASSERT_GT(decodedBytes, 40000u);

        ResourceLimits::Settings limits;
        limits.maxDecodedAudioBytes = 40000;
        ResourceLimits::set(limits);
        (void)ResourceLimits::takeRefusal();
        std::vector<float> refused;
        EXPECT_FALSE(c.decode(file, refused));
        const std::string refusal = ResourceLimits::takeRefusal();
        EXPECT_NE(refusal.find("exceeds the limit of 40000 bytes (setting maxDecodedAudioBytes)"), std::string::npos)
            << refusal;
        // Refused before (or as soon as) the limit is passed: never the whole file held.
        EXPECT_LE(refused.capacity() * sizeof(float), 40000u + 16384u);

        limits.maxDecodedAudioBytes = decodedBytes;
        ResourceLimits::set(limits);
        samples.clear();
        EXPECT_TRUE(c.decode(file, samples));
        EXPECT_EQ(samples.size() * sizeof(float), decodedBytes);
    }
}

} // namespace
} // namespace zentrova
