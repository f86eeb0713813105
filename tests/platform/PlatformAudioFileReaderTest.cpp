/*
 * Checks that the audio file reader reports the right rate, channels and length, delivers samples
 * at the right level, and fails with a description on input it cannot read. The files are made on
 * the spot by sox, lame and oggenc, by the project's own encoders or from raw bytes, in a
 * temporary directory for each test. For the files made by tools, the expected level is measured
 * by sox, so the reader is not compared with itself. The order of use is the same throughout:
 * open(), then the getters and readAll().
 */
#include <zentrova/media/Mp3Encoder.h>
#include <zentrova/media/WavEncoder.h>
#include <zentrova/platform/linux/PlatformAudioFileReader.h>

#include "../media/MediaTestSignals.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// One file for sox to make. The extension in name picks the container; soxOptions sets only the
// encoding of the samples.
struct FormatCase {
    const char* name;
    std::vector<std::string> soxOptions;   // output options for sox
    unsigned channels;
    unsigned rate;
};

} // namespace

TEST(PlatformAudioFileReader, ReadsWhatLibsndfileReadsAtItsLengthAndLevel) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    const FormatCase cases[] = {
        {"pcm16.wav", {"-b", "16"}, 1, 44100},  {"pcm24.wav", {"-b", "24"}, 2, 48000},
        {"float.wav", {"-e", "floating-point", "-b", "32"}, 2, 22050},
        {"three.wav", {"-b", "16"}, 3, 16000},  {"tone.aiff", {"-b", "16"}, 2, 44100},
        {"tone.flac", {"-b", "16"}, 1, 32000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        // sox applies format options to the file named after them, so rate, channels and encoding
        // stand between the null input "-n" and the output path, and the effects follow the path.
        std::vector<std::string> args = {"sox", "-n", "-r", std::to_string(c.rate), "-c", std::to_string(c.channels)};
        args.insert(args.end(), c.soxOptions.begin(), c.soxOptions.end());
        for (const std::string& a : {path, std::string("synth"), std::string("1.5"), std::string("sine"),
                                     std::string("440"), std::string("vol"), std::string("0.4")})
            args.push_back(a);
        ZENTROVA_RUN_TOOL(made, args);

        PlatformAudioFileReader reader;
        ASSERT_TRUE(reader.open(path)) << reader.getErrorDescription();
        EXPECT_EQ(reader.getSampleRate(), c.rate);
        EXPECT_EQ(reader.getNumberOfChannels(), c.channels);
        EXPECT_TRUE(reader.isInterleaved());
        // Multiplying first keeps the 1.5 seconds in integers: 22050 gives 33075 frames.
        EXPECT_EQ(reader.getLengthInFrames(), c.rate * 3 / 2);
        std::vector<float> samples = {0.5f};
        ASSERT_TRUE(reader.readAll(samples)) << reader.getErrorDescription();
        // The vector counts samples, not frames: three.wav has 24000 frames of 3 channels, which
        // with the sample already there makes 72001.
        ASSERT_EQ(samples.size(), 1 + size_t(c.rate) * 3 / 2 * c.channels);
        EXPECT_EQ(samples[0], 0.5f);   // appended after what was there
        // Left in place, the extra sample would shift the interleaving by one and mix up the
        // channels in the level check.
        samples.erase(samples.begin());
        ZENTROVA_RUN_TOOL(stats, {"sox", path, "-n", "stats"});
        // The one sine goes to every channel, so the level of a single channel can be held against
        // what sox reports for the file.
        EXPECT_NEAR(rmsDb(samples, c.channels, c.channels - 1), soxStat(stats.err, "RMS lev dB"), 0.1);
    }
}

TEST(PlatformAudioFileReader, ReadsMp3AndOggFromTheEncoders) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    ZENTROVA_REQUIRE_TOOL("lame", "lame");
    ZENTROVA_REQUIRE_TOOL("oggenc", "vorbis-tools");
    ZENTROVA_REQUIRE_TOOL("mpg123", "mpg123");
    TemporaryDirectory dir;
    ZENTROVA_RUN_TOOL(made, {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", dir.file("t.wav"), "synth", "2",
                             "sine", "440", "vol", "0.4"});
    ZENTROVA_RUN_TOOL(mp3, {"lame", "--quiet", dir.file("t.wav"), dir.file("t.mp3")});
    // The same audio with an ID3v2 tag in front, so the MPEG data does not start at the first
    // byte.
    ZENTROVA_RUN_TOOL(tagged, {"lame", "--quiet", "--tt", "Tone", "--add-id3v2", dir.file("t.wav"), dir.file("id3.mp3")});
    ZENTROVA_RUN_TOOL(ogg, {"oggenc", "-Q", dir.file("t.wav"), "-o", dir.file("t.ogg")});
    // References decoded by the tools themselves: mpg123 (gapless) for MP3, sox for Ogg.
    ZENTROVA_RUN_TOOL(ref, {"mpg123", "-q", "-w", dir.file("mp3.wav"), dir.file("t.mp3")});
    ZENTROVA_RUN_TOOL(ref2, {"sox", dir.file("t.ogg"), "-b", "16", dir.file("ogg.wav")});
    // Both MP3 files come from the same WAV and differ only in the tag, so one reference serves
    // for both.
    for (auto [name, reference] :
         {std::pair{"t.mp3", "mp3.wav"}, std::pair{"id3.mp3", "mp3.wav"}, std::pair{"t.ogg", "ogg.wav"}}) {
        SCOPED_TRACE(name);
        PlatformAudioFileReader reader;
        ASSERT_TRUE(reader.open(dir.file(name))) << reader.getErrorDescription();
        EXPECT_EQ(reader.getSampleRate(), 44100u);
        EXPECT_EQ(reader.getNumberOfChannels(), 2u);
        std::vector<float> samples;
        ASSERT_TRUE(reader.readAll(samples));
        // soxi -s counts samples per channel, hence the halving. The WAV has 88200 frames, which
        // is no multiple of the 1152 in an MP3 frame, so padding left in by the reader would show
        // here.
        EXPECT_EQ(samples.size() / 2, toolNumber(runTool({"soxi", "-s", dir.file(reference)})));
        // remix 1 keeps the first channel alone, to match channel index 0 in the next line.
        ZENTROVA_RUN_TOOL(stats, {"sox", dir.file(reference), "-n", "remix", "1", "stats"});
        EXPECT_NEAR(rmsDb(samples, 2, 0), soxStat(stats.err, "RMS lev dB"), 0.1);
    }
}

TEST(PlatformAudioFileReader, FailuresComeWithADescription) {
    TemporaryDirectory dir;
    // The name says WAV but the content is the start of an HTML page, so the extension alone must
    // not make open() succeed.
    ASSERT_TRUE(writeBytes(dir.file("page.wav"), std::vector<uint8_t>{'<', 'h', 't', 'm', 'l', '>', '\n'}));
    ASSERT_TRUE(writeBytes(dir.file("empty.wav"), {}));
    // Nothing ever opens the write end of this pipe. An ordinary blocking open for reading would
    // wait forever, so it is part of the check that the test finishes at all.
    ASSERT_EQ(mkfifo(dir.file("pipe.wav").c_str(), 0600), 0);
    for (const std::string& path : {dir.file("missing.wav"), dir.path(), dir.file("page.wav"), dir.file("empty.wav"),
                                    dir.file("pipe.wav")}) {
        PlatformAudioFileReader reader;
        EXPECT_FALSE(reader.open(path)) << path;
        EXPECT_FALSE(reader.getErrorDescription().empty()) << path;
        EXPECT_EQ(reader.getNumberOfChannels(), 0u);
        // After a failed open, readAll() has to fail as well and leave the caller's vector at its
        // one sample.
        std::vector<float> samples{1.0f};
        EXPECT_FALSE(reader.readAll(samples));
        EXPECT_EQ(samples.size(), 1u);
    }
}

// ID3v2 tags are looked past, as libsndfile looks past them: MPEG audio behind them is decoded as
// MP3, a WAV file behind them is read as WAV.
TEST(PlatformAudioFileReader, ReadsWhatFollowsId3TagsAsWhatItIs) {
    TemporaryDirectory dir;
    const std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0};
    struct Case {
        const char* name;
        std::vector<uint8_t> audio;
        unsigned rate;
        unsigned channels;
        // 0 means the exact length is not fixed; the loop then asks for whole MP3 frames and at
        // least the length that was encoded.
        uint64_t frames;
    };
    const Case cases[] = {
        {"tagged.wav", WavEncoder::encode(sineShorts(1000, 2, 8000), 8000, 2), 8000, 2, 1000},
        // The encoder writes no Info header: every frame it wrote decodes, 1152 samples each.
        {"tagged.mp3", Mp3Encoder::encode(sineShorts(44100, 1, 44100), 44100), 44100, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = tag;
        bytes.insert(bytes.end(), c.audio.begin(), c.audio.end());
        ASSERT_TRUE(writeBytes(dir.file(c.name), bytes));
        PlatformAudioFileReader reader;
        ASSERT_TRUE(reader.open(dir.file(c.name))) << reader.getErrorDescription();
        EXPECT_EQ(reader.getSampleRate(), c.rate);
        EXPECT_EQ(reader.getNumberOfChannels(), c.channels);
        std::vector<float> samples;
        ASSERT_TRUE(reader.readAll(samples)) << reader.getErrorDescription();
        // The length is in frames: the WAV case has 1000 of them and so yields 2000 samples.
        EXPECT_EQ(samples.size(), reader.getLengthInFrames() * c.channels);
        if (c.frames != 0) {
            EXPECT_EQ(reader.getLengthInFrames(), c.frames);
        } else {
            EXPECT_EQ(reader.getLengthInFrames() % 1152, 0u);
            // 44100 samples do not fill 39 MP3 frames of 1152, which hold 44928, so whole frames
            // can only reach or pass the input length.
            EXPECT_GE(reader.getLengthInFrames(), 44100u);
        }
    }
}
