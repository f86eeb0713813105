/*
 * Checks OggDecoder::decode against streams made by oggenc and by OggEncoder, and calls its memory
 * callbacks directly on a small array. For the oggenc file, oggdec and sox supply the reference
 * length and level; for the encoder's own output, the known sample count does. The forged stream
 * goes through oggPages and setGranulePosition, which reseals the page, so the decoder meets a
 * valid page with an untrue length. Failing input is judged by the log, the captured output and
 * the out parameters together.
 */
#include <zentrova/media/OggDecoder.h>
#include <zentrova/media/OggEncoder.h>

#include "../support/AllocationCounter.h"
#include "../support/CapturingLogDestination.h"
#include "../support/OutputCapture.h"
#include "MediaTestSignals.h"
#include "OggPages.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// A stereo Ogg Vorbis file from sox and oggenc: left a 440 Hz sine at -6 dBFS, right 1 kHz at -20.
std::string makeStereoOgg(const TemporaryDirectory& dir) {
    const std::string wav = dir.file("stereo.wav"), ogg = dir.file("stereo.ogg");
    ToolResult sox = runTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "2.5", "sine", "440",
                              "sine", "1000", "remix", "1v0.5", "2v0.1"});
    // EXPECT and not ASSERT, because gtest's ASSERT macros return void and this helper returns a
    // string. After a tool failure the path is still returned.
    EXPECT_EQ(sox.exitCode, 0) << sox.err;
    ToolResult enc = runTool({"oggenc", "-Q", wav, "-o", ogg});
    EXPECT_EQ(enc.exitCode, 0) << enc.err;
    return ogg;
}

} // namespace

TEST(OggDecoder, AStereoFileGivesItsLeftChannelOnly) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    ZENTROVA_REQUIRE_TOOL("oggenc", "vorbis-tools");
    ZENTROVA_REQUIRE_TOOL("oggdec", "vorbis-tools");
    TemporaryDirectory dir;
    const std::string ogg = makeStereoOgg(dir);
    std::vector<float> samples(10, 9.0f);   // replaced, not appended to
    unsigned rate = 0, channels = 0;
    ASSERT_TRUE(OggDecoder::decode(readBytes(ogg), samples, rate, channels));
    EXPECT_EQ(channels, 1u);
    EXPECT_EQ(rate, 44100u);

    // With -R the output has no WAV header, so its size counts samples alone: 2.5 s at 44100 Hz is
    // 110250 frames, or 441000 bytes.
    ZENTROVA_RUN_TOOL(decoded, {"oggdec", "-Q", "-R", "-o", "-", ogg});
    EXPECT_EQ(samples.size(), decoded.out.size() / 4);   // frames of two 16-bit samples
    ZENTROVA_RUN_TOOL(stats, {"sox", ogg, "-n", "remix", "1", "stats"});
    EXPECT_NEAR(rmsDb(samples), soxStat(stats.err, "RMS lev dB"), 0.1);
    // Half amplitude peaks at -6.02 dB and a sine's RMS lies 3.01 dB below its peak. The right
    // channel would give about -23.
    EXPECT_NEAR(rmsDb(samples), -9.03, 0.2);   // the left sine, not the quieter right one
}

TEST(OggDecoder, OurOwnFilesDecodeToTheirLength) {
    // 5121 is the shortest input the encoder takes; 100003 is no multiple of any block size, so
    // the last block has to be trimmed to match.
    for (unsigned count : {5121u, 44100u, 100003u}) {
        std::vector<short> input = sineShorts(count, 1, 48000);
        std::vector<float> samples;
        unsigned rate = 0, channels = 0;
        ASSERT_TRUE(OggDecoder::decode(OggEncoder::encode(input, 48000), samples, rate, channels));
        EXPECT_EQ(samples.size(), count);
        EXPECT_EQ(rate, 48000u);
        EXPECT_NEAR(rmsDb(samples), -9.03, 0.2);
    }
}

TEST(OggDecoder, NonOggInputFailsThroughTheLoggerNotStandardOutput) {
    const std::vector<std::vector<uint8_t>> inputs = {
        {}, {'O', 'g', 'g', 'S'}, std::vector<uint8_t>(5000, 0x55), {'<', 'h', 't', 'm', 'l', '>'}};
    for (const auto& input : inputs) {
        CapturingLogDestination log;
        OutputCapture out(1);
        std::vector<float> samples{1.0f};
        // Start values that show what a failure writes: channels goes from 2 to 1, while rate
        // keeps its 7.
        unsigned rate = 7, channels = 2;
        EXPECT_FALSE(OggDecoder::decode(input, samples, rate, channels));
        EXPECT_EQ(out.finish(), "");
        EXPECT_EQ(channels, 1u);
        EXPECT_EQ(rate, 7u);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].first, LogLevel::Error);
        EXPECT_EQ(log.lines()[0].second, "Input is not an Ogg bitstream.");
    }
}

TEST(OggDecoder, AForgedLastGranuleNeitherInventsAudioNorAllocatesForIt) {
    const std::vector<uint8_t> original = OggEncoder::encode(sineShorts(20000, 1, 44100), 44100);
    const auto pages = oggPages(original);
    // Vorbis headers fill the first pages and audio starts on a fresh one, so with three pages the
    // last holds audio.
    ASSERT_GE(pages.size(), 3u);
    struct Case {
        int64_t granule;
        size_t fewest;
        size_t most;
    };
    // A larger granule claims audio that is not there (the last block then comes out untrimmed);
    // a smaller one trims the end.
    for (auto [granule, fewest, most] :
         {Case{int64_t(1) << 40, 20000, 22048}, Case{int64_t(1) << 62, 20000, 22048}, Case{12000, 12000, 12000}}) {
        SCOPED_TRACE(granule);
        std::vector<uint8_t> forged = original;
        // Spans found in the original fit the copy, whose layout is the same. Without the new
        // checksum the page would be rejected as corrupt and its granule never tested.
        setGranulePosition(forged, pages.back(), granule);
        std::vector<float> samples;
        unsigned rate = 0, channels = 0;
        // Created after the forged copy, so that the peak reflects decoding. For 20000 samples the
        // limit is 1 MiB plus 64 KiB, while 2^40 claimed floats would need 4 TiB.
        AllocationCounter counter;
        EXPECT_TRUE(OggDecoder::decode(forged, samples, rate, channels));
        EXPECT_GE(samples.size(), fewest);
        EXPECT_LE(samples.size(), most);
        // Memory follows the frames decoded (with room for geometric growth), not the claim: at most
        // a fixed 1 MiB reservation, or three times the decoded samples while the output grows.
        EXPECT_LE(counter.getPeakBytes(), std::max<size_t>(1u << 20, 3 * samples.size() * sizeof(float)) + 65536);
    }
}

TEST(OggDecoder, MemoryCallbacksBehaveLikeAFile) {
    const uint8_t block[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    OggDecoder::MemorySource source{block, sizeof block, 0};
    uint8_t out[16] = {};
    EXPECT_EQ(OggDecoder::readOgg(out, 1, 4, &source), 4u);
    EXPECT_EQ(out[3], 3);
    // Asks for 16 bytes with 6 left. The answer counts bytes, where fread would count one whole
    // item.
    EXPECT_EQ(OggDecoder::readOgg(out, 4, 4, &source), 6u);   // only what is left
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(OggDecoder::readOgg(out, 1, 4, &source), 0u);
    // Size times count overflows size_t here; at the end of the source the answer is still 0.
    EXPECT_EQ(OggDecoder::readOgg(out, SIZE_MAX, 3, &source), 0u);

    struct SeekCase {
        size_t from;
        int64_t offset;
        int origin;
        int result;
        size_t position;
    };
    // A target outside 0 to 10 fails but moves the position to the nearer end: 5 - 6 gives -1 and
    // position 0. Position 10, the end itself, is valid. An unknown origin leaves the position
    // alone, and 5 + INT64_MAX must clamp to 10 without wrapping.
    const SeekCase cases[] = {
        {5, 3, SEEK_SET, 0, 3},   {5, 10, SEEK_SET, 0, 10},       {5, 11, SEEK_SET, -1, 10},
        {5, -1, SEEK_SET, -1, 0}, {5, 2, SEEK_CUR, 0, 7},         {5, -6, SEEK_CUR, -1, 0},
        {5, 0, SEEK_END, 0, 10},  {5, -10, SEEK_END, 0, 0},       {5, 1, SEEK_END, -1, 10},
        {5, 1, 7, -1, 5},         {5, INT64_MAX, SEEK_CUR, -1, 10}, {5, INT64_MIN, SEEK_END, -1, 0},
    };
    for (const auto& c : cases) {
        source.position = c.from;
        EXPECT_EQ(OggDecoder::seekOgg(&source, c.offset, c.origin), c.result) << c.offset << " from " << c.origin;
        EXPECT_EQ(source.position, c.position) << c.offset << " from " << c.origin;
        EXPECT_EQ(OggDecoder::tellOgg(&source), static_cast<long>(c.position));
    }
    EXPECT_EQ(OggDecoder::closeOgg(&source), 0);
}
