/*
 * Checks OggEncoder both as a one-call encoder and as a stream fed in pieces. The static encode is
 * measured against ogginfo and oggdec, then for its refusals, which show as an empty result plus
 * one log line. Its output also serves as the reference for the streaming form: the serial number
 * is read from the finished bytes and handed to a new encoder, since two encodings can only be
 * equal byte for byte when they share it.
 */
#include <zentrova/media/OggEncoder.h>

#include "../support/CapturingLogDestination.h"
#include "MediaTestSignals.h"

#include <gtest/gtest.h>

#include <set>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// ogginfo's verdict: no warnings or errors and a stream that ends with an end-of-stream page.
void expectCleanOggInfo(const std::string& path) {
    ToolResult info = runTool({"ogginfo", path});
    EXPECT_EQ(info.exitCode, 0) << info.out << info.err;
    EXPECT_EQ(info.out.find("WARNING"), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find("ERROR"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Channels: 1"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Logical stream 1 ended"), std::string::npos) << info.out;
}

// The serial is little-endian in bytes 14 to 17 of the first page, so callers must make sure of at
// least 18 bytes first. Widening before the shift keeps a top byte of 0x80 or more out of signed
// overflow.
uint32_t serialNumber(const std::vector<uint8_t>& bytes) {
    return uint32_t(bytes[14]) | uint32_t(bytes[15]) << 8 | uint32_t(bytes[16]) << 16 | uint32_t(bytes[17]) << 24;
}

} // namespace

TEST(OggEncoder, FilesPassOgginfoAndDecodeToTheirLength) {
    ZENTROVA_REQUIRE_TOOL("ogginfo", "vorbis-tools");
    ZENTROVA_REQUIRE_TOOL("oggdec", "vorbis-tools");
    TemporaryDirectory dir;
    for (unsigned rate : {8000u, 22050u, 44100u, 48000u}) {
        // The second length is just over a second and off any round figure, such as 8077 samples
        // at 8000 Hz.
        for (unsigned samples : {5121u, rate + 77}) {
            SCOPED_TRACE(testing::Message() << samples << " samples at " << rate << " Hz");
            std::vector<uint8_t> bytes = OggEncoder::encode(sineShorts(samples, 1, rate), rate);
            ASSERT_FALSE(bytes.empty());
            const std::string path = dir.file("ours.ogg");
            ASSERT_TRUE(writeBytes(path, bytes));
            expectCleanOggInfo(path);
            EXPECT_NE(runTool({"ogginfo", path}).out.find("Rate: " + std::to_string(rate)), std::string::npos);
            ZENTROVA_RUN_TOOL(decoded, {"oggdec", "-Q", "-R", "-o", "-", path});
            // Mono 16-bit output takes two bytes a sample, so 5121 samples must give exactly 10242
            // bytes; padding left in the last block would show here.
            EXPECT_EQ(decoded.out.size(), samples * 2u);
        }
    }
}

TEST(OggEncoder, RefusesAudioShorterThan5121Samples) {
    CapturingLogDestination log;
    for (unsigned samples : {0u, 1u, 5120u}) {
        // Cleared each time so that the count of one below belongs to this length alone.
        log.clear();
        EXPECT_TRUE(OggEncoder::encode(std::vector<short>(samples, 1000), 44100).empty()) << samples;
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].first, LogLevel::Error);
        EXPECT_EQ(log.lines()[0].second, "Error: Audio is too short to encode.");
    }
}

TEST(OggEncoder, ARateVorbisCannotTakeIsRefusedWithTheLibraryCode) {
    CapturingLogDestination log;
    // 6000 samples pass the length check, which leaves the zero rate as the reason for refusal.
    EXPECT_TRUE(OggEncoder::encode(std::vector<short>(6000, 1000), 0).empty());
    ASSERT_EQ(log.lines().size(), 1u);
    // rfind from position 0 tests for a prefix; the minus sign requires a negative code but leaves
    // its value open.
    EXPECT_EQ(log.lines()[0].second.rfind("Error creating Ogg encoder. Error code: -", 0), 0u) << log.lines()[0].second;
}

TEST(OggEncoder, EachEncodingDrawsItsOwnSerialNumber) {
    const std::vector<short> samples = sineShorts(6000, 1, 44100);
    std::set<uint32_t> serials;
    for (int i = 0; i < 8; ++i) {
        std::vector<uint8_t> bytes = OggEncoder::encode(samples, 44100);
        ASSERT_GT(bytes.size(), 28u);
        serials.insert(serialNumber(bytes));
    }
    // Seeding from the clock gives every encoding within the same second the same serial.
    EXPECT_GE(serials.size(), 7u);
}

// A stream fed in pieces of any size gives the bytes of the one-piece encoding with the same
// serial number (the static encode's, read from its first page), and the pages come out as the
// samples arrive. Too few samples in all fail at the end.
TEST(OggEncoder, PiecesOfAnySizeGiveTheBytesOfOnePiece) {
    const std::vector<short> samples = sineShorts(60000, 1, 44100);
    const std::vector<uint8_t> whole = OggEncoder::encode(samples, 44100);
    ASSERT_GT(whole.size(), 28u);
    const auto serial = static_cast<int>(serialNumber(whole));
    // One sample at a time, sizes on either side of 512, and 20000, which divides the input into
    // exactly three calls.
    for (const size_t piece : {size_t(1), size_t(511), size_t(512), size_t(513), size_t(20000)}) {
        SCOPED_TRACE(piece);
        OggEncoder encoder(44100, serial);
        ASSERT_TRUE(encoder.isOpen());
        std::vector<uint8_t> streamed;
        // The last piece is cut to what remains: with 513 samples a piece, 116 full pieces leave
        // 492.
        for (size_t at = 0; at < samples.size(); at += piece)
            ASSERT_TRUE(encoder.add(samples.data() + at, std::min(piece, samples.size() - at), streamed));
        // Measured before finish, so an encoder that held everything back until the end would
        // fail.
        EXPECT_GT(streamed.size(), whole.size() / 2) << "pages come out before the end";
        ASSERT_TRUE(encoder.finish(streamed));
        EXPECT_EQ(streamed, whole);
    }
    CapturingLogDestination log;
    OggEncoder shortStream(44100, 1);
    std::vector<uint8_t> bytes;
    // One sample short is accepted by add, since more could still follow; only finish can tell
    // that the stream is too short.
    ASSERT_TRUE(shortStream.add(samples.data(), OggEncoder::MIN_SAMPLES - 1, bytes));
    EXPECT_FALSE(shortStream.finish(bytes));
    EXPECT_TRUE(log.contains("Error: Audio is too short to encode."));
}
