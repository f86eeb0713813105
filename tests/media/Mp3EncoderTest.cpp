#include <zentrova/media/Mp3Encoder.h>

#include "../support/CapturingLogDestination.h"
#include "../support/OutputCapture.h"
#include "MediaTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zentrova;
using namespace zentrova::test;

namespace {

bool containsText(const std::vector<uint8_t>& bytes, const std::string& text, size_t limit) {
    auto end = bytes.begin() + static_cast<long>(std::min(limit, bytes.size()));
    return std::search(bytes.begin(), end, text.begin(), text.end()) != end;
}

} // namespace

TEST(Mp3Encoder, MonoStreamsAreReadBySoxAndMpg123) {
    ZENTROVA_REQUIRE_TOOL("soxi", "sox");
    ZENTROVA_REQUIRE_TOOL("mpg123", "mpg123");
    TemporaryDirectory dir;
    struct Case {
        unsigned rate;
        unsigned frameSize;   // samples per MP3 frame at that rate
    };
    for (auto [rate, frameSize] : {Case{44100, 1152}, Case{48000, 1152}, Case{22050, 576}, Case{8000, 576}}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        const unsigned samples = rate + 123;
        std::vector<uint8_t> bytes = Mp3Encoder::encode(sineShorts(samples, 1, rate), rate);
        ASSERT_FALSE(bytes.empty());
        const std::string path = dir.file("ours.mp3");
        ASSERT_TRUE(writeBytes(path, bytes));
        EXPECT_EQ(toolNumber(runTool({"soxi", "-c", path})), 1);
        EXPECT_EQ(toolNumber(runTool({"soxi", "-r", path})), rate);

        ZENTROVA_RUN_TOOL(decoded, {"mpg123", "-q", "--no-gapless", "-w", dir.file("back.wav"), path});
        EXPECT_EQ(toolNumber(runTool({"soxi", "-c", dir.file("back.wav")})), 1);
        EXPECT_EQ(toolNumber(runTool({"soxi", "-r", dir.file("back.wav")})), rate);
        // Whole frames come back: the input, the encoder's delay and padding up to the last frame.
        const long long frames = toolNumber(runTool({"soxi", "-s", dir.file("back.wav")}));
        EXPECT_GE(frames, samples);
        EXPECT_LE(frames, samples + 3 * frameSize);
        EXPECT_EQ(frames % frameSize, 0);
    }
}

TEST(Mp3Encoder, StreamCarriesNoTags) {
    std::vector<uint8_t> bytes = Mp3Encoder::encode(sineShorts(44100, 1, 44100), 44100);
    ASSERT_GT(bytes.size(), 1000u);
    // The first bytes are a frame header, not an ID3v2 tag, and no Xing/Info frame leads in.
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1] & 0xE0, 0xE0);
    EXPECT_FALSE(containsText(bytes, "Info", 2000));
    EXPECT_FALSE(containsText(bytes, "Xing", 2000));
    EXPECT_FALSE(containsText(bytes, "ID3", bytes.size()));
    EXPECT_NE(std::string(bytes.end() - 128, bytes.end() - 125), "TAG");
}

TEST(Mp3Encoder, ReportsGoToTheLoggerNotToStandardError) {
    CapturingLogDestination log(LogLevel::Debug);
    OutputCapture err(2);
    std::vector<uint8_t> bytes = Mp3Encoder::encode(sineShorts(20000, 1, 44100), 44100);
    EXPECT_EQ(err.finish(), "");
    EXPECT_FALSE(bytes.empty());
    bool sawConfiguration = false;
    for (const auto& [level, message] : log.lines()) {
        EXPECT_EQ(level, LogLevel::Debug) << message;
        sawConfiguration = sawConfiguration || message.rfind("[Mp3Encoder] ", 0) == 0;
    }
    EXPECT_TRUE(sawConfiguration);
}

TEST(Mp3Encoder, EmptyInputGivesOnlyWhatTheFlushReturns) {
    std::vector<uint8_t> bytes = Mp3Encoder::encode({}, 44100);
    // A flush of nothing yields at most a few padding frames, and never a failure.
    EXPECT_LT(bytes.size(), 2000u);
}

TEST(Mp3Encoder, LongInputIsEncodedWhole) {
    // Several full 8192-sample chunks and a partial one; every output area must be large enough.
    ZENTROVA_REQUIRE_TOOL("mpg123", "mpg123");
    TemporaryDirectory dir;
    std::vector<short> noise(5 * 8192 + 3616);
    uint32_t state = 1;
    for (short& s : noise) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<short>(state >> 16);
    }
    CapturingLogDestination log(LogLevel::Error);
    std::vector<uint8_t> bytes = Mp3Encoder::encode(noise, 48000);
    EXPECT_TRUE(log.lines().empty());
    ASSERT_TRUE(writeBytes(dir.file("noise.mp3"), bytes));
    ZENTROVA_RUN_TOOL(decoded, {"mpg123", "-q", "--no-gapless", "-s", dir.file("noise.mp3")});
    EXPECT_GE(decoded.out.size() / 2, noise.size());
}

// A stream fed in pieces of any size gives the bytes of the one-piece encoding; the pieces' bytes
// come out as the samples arrive, not all at the end.
TEST(Mp3Encoder, PiecesOfAnySizeGiveTheBytesOfOnePiece) {
    const std::vector<short> samples = sineShorts(100000, 1, 44100);
    const std::vector<uint8_t> whole = Mp3Encoder::encode(samples, 44100);
    ASSERT_FALSE(whole.empty());
    for (const size_t piece : {size_t(1), size_t(1000), size_t(8192), size_t(8193), size_t(65536)}) {
        SCOPED_TRACE(piece);
        Mp3Encoder encoder(44100);
        ASSERT_TRUE(encoder.isOpen());
        std::vector<uint8_t> streamed;
        for (size_t at = 0; at < samples.size(); at += piece)
            ASSERT_TRUE(encoder.add(samples.data() + at, std::min(piece, samples.size() - at), streamed));
        EXPECT_GT(streamed.size(), whole.size() / 2) << "bytes come out before the end";
        ASSERT_TRUE(encoder.finish(streamed));
        EXPECT_EQ(streamed, whole);
        EXPECT_FALSE(encoder.add(samples.data(), 10, streamed)) << "nothing follows the end";
    }
}
