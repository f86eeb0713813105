#include <zentrova/media/AppleDecoder.h>
#include <zentrova/media/Mp3Decoder.h>
#include <zentrova/media/Mp3Encoder.h>
#include <zentrova/media/OggDecoder.h>
#include <zentrova/media/OggEncoder.h>
#include <zentrova/media/WavDecoder.h>
#include <zentrova/media/WavEncoder.h>

#include "../support/AllocationCounter.h"
#include "../support/OutputCapture.h"
#include <zentrova/core/Logger.h>
#include "MediaTestSignals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

using namespace zentrova;
using namespace zentrova::test;

namespace {

using Decode = std::function<bool(const std::vector<uint8_t>&, std::vector<float>&, unsigned&, unsigned&)>;

// Memory a decoder may hold for an input: room for the most samples any honest stream packs into
// a byte (Vorbis silence: about 2048), as floats, plus a fixed allowance for the decoder's areas.
size_t allowedBytes(size_t inputBytes) { return inputBytes * 2048 * sizeof(float) * 2 + (4u << 20); }

// Truncations and bit flips of a valid file, each decoded under the allocation counter. Returns
// how many mutations decoded successfully, so a test can see the loop did real work.
int fuzz(const std::vector<uint8_t>& original, const Decode& decode, int rounds, uint32_t seed) {
    std::mt19937 random(seed);
    int successes = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<uint8_t> mutated = original;
        const int kind = round % 4;
        if (kind == 0) {
            mutated.resize(std::uniform_int_distribution<size_t>(0, original.size())(random));
        } else {
            // A few flipped bits, most often in the headers at the front where lengths live.
            const int flips = 1 + int(random() % 8);
            for (int i = 0; i < flips; ++i) {
                const size_t range = (kind == 1) ? std::min<size_t>(original.size(), 256) : original.size();
                const size_t at = std::uniform_int_distribution<size_t>(0, range - 1)(random);
                mutated[at] ^= uint8_t(1u << (random() % 8));
            }
            if (kind == 3)
                mutated.resize(std::uniform_int_distribution<size_t>(mutated.size() / 2, mutated.size())(random));
        }
        std::vector<float> samples;
        unsigned rate = 0, channels = 0;
        AllocationCounter counter;
        if (decode(mutated, samples, rate, channels))
            ++successes;
        EXPECT_LE(counter.getPeakBytes(), allowedBytes(mutated.size())) << "round " << round;
        if (channels > 0) {
            EXPECT_EQ(samples.size() % channels, 0u) << "round " << round;
        }
        if (testing::Test::HasFailure())
            break;
    }
    return successes;
}

class HostileInput : public testing::Test {
protected:
    void SetUp() override {
        previousLevel_ = Logger::getLogLevel();
        Logger::setLogLevel(LogLevel::None);   // thousands of expected complaints
    }
    void TearDown() override { Logger::setLogLevel(previousLevel_); }
    LogLevel previousLevel_ = LogLevel::Info;
};

} // namespace

TEST_F(HostileInput, DamagedMp3) {
    const std::vector<uint8_t> original = Mp3Encoder::encode(sineShorts(5000, 1, 22050), 22050);
    EXPECT_GT(fuzz(original, &Mp3Decoder::decode, 2000, 1), 1500);
}

TEST_F(HostileInput, DamagedOgg) {
    const std::vector<uint8_t> original = OggEncoder::encode(sineShorts(8000, 1, 16000), 16000);
    // Each encoding draws a fresh serial, so the damaged files differ from run to run.
    EXPECT_GT(fuzz(original, &OggDecoder::decode, 2000, 2), 20);
}

TEST_F(HostileInput, DamagedWav) {
    const Decode fromBytes = [](const std::vector<uint8_t>& b, std::vector<float>& s, unsigned& r, unsigned& c) {
        return WavDecoder::decode(b, s, r, c);
    };
    for (unsigned channels : {1u, 2u}) {
        const std::vector<uint8_t> pcm = WavEncoder::encode(sineShorts(2000, channels, 8000), 8000, channels);
        EXPECT_GT(fuzz(pcm, fromBytes, 1500, 3 + channels), 100);
        const std::vector<float> floats = sineFloats(1000, channels, 8000);
        EXPECT_GT(fuzz(WavEncoder::encode(floats, 8000, channels), fromBytes, 1000, 5 + channels), 100);
    }
}

TEST_F(HostileInput, DamagedFilesThroughThePlatformReader) {
    TemporaryDirectory dir;
    const std::string path = dir.file("damaged.wav");
    const Decode fromPath = [&](const std::vector<uint8_t>& b, std::vector<float>& s, unsigned& r, unsigned& c) {
        if (!writeBytes(path, b))
            return false;
        return AppleDecoder::decode(path, s, r, c);
    };
    // Damaged Ogg is left out here: libsndfile 1.2.0 leaks its Vorbis state when such a file fails
    // to open, which the leak checker would report against this test.
    EXPECT_GT(fuzz(WavEncoder::encode(sineShorts(2000, 2, 8000), 8000, 2), fromPath, 300, 9), 50);
    // Damaged MP3 decodes as far as it can, and nothing of the decoder's reaches the terminal.
    OutputCapture err(2);
    const int decoded = fuzz(Mp3Encoder::encode(sineShorts(8000, 1, 16000), 16000), fromPath, 300, 11);
    EXPECT_EQ(err.finish(), "");
    EXPECT_GT(decoded, 150);
}

TEST_F(HostileInput, ForgedWavHeaders) {
    const std::vector<uint8_t> original = WavEncoder::encode(sineShorts(1000, 2, 8000), 8000, 2);
    // The plain 44-byte header: rate at 24, channels at 22, block align at 32, bits at 34, the
    // RIFF size at 4 and the data size at 40.
    ASSERT_EQ(std::string(original.begin() + 36, original.begin() + 40), "data");
    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(v >> (8 * i));
    };
    auto put16 = [](std::vector<uint8_t>& b, size_t at, uint16_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    };
    constexpr long kAny = -1;   // the library may accept or refuse; only safety matters
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> forge;
        long samples;   // expected on success; 0 with refused = true means the decode must fail
        bool refused = false;
    };
    const Case cases[] = {
        {"rate 0", [&](auto& b) { put32(b, 24, 0); }, 0, true},
        {"rate 2^32 - 1", [&](auto& b) { put32(b, 24, 0xFFFFFFFFu); }, kAny},
        {"no channels", [&](auto& b) { put16(b, 22, 0); }, 0, true},
        {"65535 channels", [&](auto& b) { put16(b, 22, 0xFFFF); }, kAny},
        {"data size beyond the file", [&](auto& b) { put32(b, 40, 0xFFFFFFF0u); }, 2000},
        {"riff and data sizes beyond the file", [&](auto& b) { put32(b, 4, 0xFFFFFFF0u); put32(b, 40, 0x7FFFFFF0u); },
         2000},
        {"data size shorter than the data", [&](auto& b) { put32(b, 40, 100); }, 50},
        {"block align 0", [&](auto& b) { put16(b, 32, 0); }, kAny},
        {"bits 0", [&](auto& b) { put16(b, 34, 0); }, kAny},
        {"fmt chunk size huge", [&](auto& b) { put32(b, 16, 0xFFFFFFF0u); }, kAny},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> forged = original;
        c.forge(forged);
        std::vector<float> samples;
        unsigned rate = 0, channels = 0;
        AllocationCounter counter;
        const bool ok = WavDecoder::decode(forged, samples, rate, channels);
        if (c.refused) {
            EXPECT_FALSE(ok);
        } else if (c.samples != kAny) {
            EXPECT_TRUE(ok);
        }
        if (ok) {
            if (c.samples != kAny) {
                EXPECT_EQ(static_cast<long>(samples.size()), c.samples);
            }
            EXPECT_GT(rate, 0u);
            EXPECT_GT(channels, 0u);
            EXPECT_LE(samples.size() * sizeof(short), forged.size());
        }
        EXPECT_LE(counter.getPeakBytes(), allowedBytes(forged.size()));
    }
}
