/*
 * Encodes known samples with WavEncoder and lets the sox and soxi command-line tools read the
 * files back, so that the header and the data are judged by an independent reader. The tests that
 * use the tools require sox first, write into a temporary directory and compare what comes out
 * with what went in. The last test needs no tool: it checks that impossible arguments give an
 * empty vector and one logged error each.
 */
#include <zentrova/media/WavEncoder.h>

#include "../support/CapturingLogDestination.h"
#include "MediaTestSignals.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// The samples sox decodes from a file, as raw little-endian values of type T.
template <typename T>
std::vector<T> soxSamples(const std::string& path, const char* encoding, const char* bits) {
    // The final "-" sends the samples to standard output and "-t raw" leaves out any header, so
    // r.out holds nothing but sample data. The exit code is checked with EXPECT because gtest's
    // ASSERT macros need a function that returns void.
    ToolResult r = runTool({"sox", path, "-t", "raw", "-e", encoding, "-b", bits, "-"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<T> out(r.out.size() / sizeof(T));
    std::memcpy(out.data(), r.out.data(), out.size() * sizeof(T));
    return out;
}

} // namespace

TEST(WavEncoder, SixteenBitFilesAreReadBySoxWithTheSameSamples) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    for (unsigned channels : {1u, 2u, 3u}) {
        for (unsigned rate : {8000u, 44100u, 48000u}) {
            SCOPED_TRACE(testing::Message() << channels << " channels at " << rate << " Hz");
            // A tenth of a second and 7 frames more, so the count is never a round one: 807 frames
            // at 8000 Hz, 4417 at 44100 Hz.
            const unsigned frames = rate / 10 + 7;
            std::vector<short> samples = sineShorts(frames, channels, rate);
            std::vector<uint8_t> bytes = WavEncoder::encode(samples, rate, channels);
            ASSERT_FALSE(bytes.empty());
            const std::string path = dir.file("ours.wav");
            ASSERT_TRUE(writeBytes(path, bytes));

            EXPECT_EQ(toolNumber(runTool({"soxi", "-r", path})), rate);
            EXPECT_EQ(toolNumber(runTool({"soxi", "-c", path})), channels);
            EXPECT_EQ(toolNumber(runTool({"soxi", "-s", path})), frames);
            EXPECT_EQ(toolNumber(runTool({"soxi", "-b", path})), 16);
            EXPECT_EQ(runTool({"soxi", "-e", path}).out, "Signed Integer PCM\n");
            EXPECT_EQ(soxSamples<short>(path, "signed", "16"), samples);
        }
    }
}

TEST(WavEncoder, SixteenBitValuesAreStoredExactly) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    // Both ends of the 16-bit range with their neighbours, and the values around zero: scaling,
    // clamping or rounding on the way would change at least one of them.
    const std::vector<short> values = {32672, 32767, -32768, -32767, 1, -1, 0, 12345, -23456, 32766};
    ASSERT_TRUE(writeBytes(dir.file("exact.wav"), WavEncoder::encode(values, 22050, 1)));
    EXPECT_EQ(soxSamples<short>(dir.file("exact.wav"), "signed", "16"), values);
}

TEST(WavEncoder, FloatFilesHoldIeeeFloatSamples) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    const std::vector<float> values = {0.0f, 0.25f, -0.5f, 0.999f, -1.0f, 1.0f, 1e-6f, -0.123456f};
    // The pointer form counts frames, not samples: 8 values in 2 channels are 4 frames, which is
    // what soxi -s reports below.
    std::vector<uint8_t> bytes = WavEncoder::encode(values.data(), 4, 48000, 2);
    ASSERT_TRUE(writeBytes(dir.file("float.wav"), bytes));
    EXPECT_EQ(runTool({"soxi", "-e", dir.file("float.wav")}).out, "Floating Point PCM\n");
    EXPECT_EQ(toolNumber(runTool({"soxi", "-b", dir.file("float.wav")})), 32);
    EXPECT_EQ(toolNumber(runTool({"soxi", "-s", dir.file("float.wav")})), 4);
    // sox carries samples as 32-bit integers inside, so compare to that precision.
    std::vector<float> back = soxSamples<float>(dir.file("float.wav"), "floating-point", "32");
    // The loop indexes back by the size of values, so a short result has to end the test here.
    ASSERT_EQ(back.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_NEAR(back[i], values[i], 1e-7) << i;
}

TEST(WavEncoder, FrameCountsAtTheEdges) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        long long frames;
        long long channels;
    };
    const short none = 0;
    // An empty vector gives one silent frame, but a frame count of 0 gives none. Five samples in 2
    // channels make 5 / 2 = 2 whole frames, and the fifth is dropped.
    const Case cases[] = {
        {"empty vector, 2 channels: one silent frame", WavEncoder::encode(std::vector<short>{}, 44100, 2), 1, 2},
        {"empty float vector, 1 channel", WavEncoder::encode(std::vector<float>{}, 44100, 1), 1, 1},
        {"no frames through the pointer form", WavEncoder::encode(&none, 0, 44100, 2), 0, 2},
        {"a partial last frame is left out", WavEncoder::encode(std::vector<short>{1, 2, 3, 4, 5}, 44100, 2), 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeBytes(dir.file("edge.wav"), c.bytes));
        EXPECT_EQ(toolNumber(runTool({"soxi", "-s", dir.file("edge.wav")})), c.frames);
        EXPECT_EQ(toolNumber(runTool({"soxi", "-c", dir.file("edge.wav")})), c.channels);
    }
    // Each case overwrites edge.wav, so the file now holds the last one; the partial-frame case
    // must stay at the end of the table.
    EXPECT_EQ(soxSamples<short>(dir.file("edge.wav"), "signed", "16"), (std::vector<short>{1, 2, 3, 4}));
}

TEST(WavEncoder, RefusesWhatAWavFileCannotHold) {
    CapturingLogDestination log;
    const std::vector<short> samples(64, 100);
    EXPECT_TRUE(WavEncoder::encode(samples, 44100, 0).empty());
    EXPECT_TRUE(WavEncoder::encode(samples.data(), 32, 44100, 0).empty());
    EXPECT_TRUE(WavEncoder::encode(samples, 0, 1).empty());
    // 2^31 stereo frames of 16-bit samples are 8 GiB: refused before any memory is touched.
    EXPECT_TRUE(WavEncoder::encode(samples.data(), 1u << 31, 44100, 2).empty());
    EXPECT_TRUE(log.contains("Error: Audio is too long for a WAV file."));
    for (const auto& [level, message] : log.lines())
        EXPECT_EQ(level, LogLevel::Error) << message;
    EXPECT_EQ(log.lines().size(), 4u);
}
