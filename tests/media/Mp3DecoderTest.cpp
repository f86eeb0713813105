#include <zentrova/media/Mp3Decoder.h>
#include <zentrova/media/Mp3Encoder.h>
#include <zentrova/media/Mp3FileDecoder.h>

#include "../support/CapturingLogDestination.h"
#include "../support/OutputCapture.h"
#include "MediaTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

using namespace zentrova;
using namespace zentrova::test;

namespace {

struct LameCase {
    const char* name;
    unsigned rate;
    unsigned channels;
    std::vector<std::string> lameOptions;
};

} // namespace

TEST(Mp3Decoder, FilesFromLameDecodeLikeMpg123) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    ZENTROVA_REQUIRE_TOOL("lame", "lame");
    ZENTROVA_REQUIRE_TOOL("mpg123", "mpg123");
    TemporaryDirectory dir;
    const LameCase cases[] = {
        {"mono44.mp3", 44100, 1, {"-m", "m"}},
        {"stereo44.mp3", 44100, 2, {}},
        {"stereo48.mp3", 48000, 2, {"-b", "192"}},
        {"mpeg2.mp3", 22050, 1, {"-m", "m"}},
        {"mpeg25.mp3", 8000, 2, {}},
        {"vbr.mp3", 44100, 2, {"-V", "2"}},
        {"id3v2.mp3", 44100, 2, {"--id3v2-only", "--pad-id3v2-size", "3000", "--tt", "A title", "--ta", "An artist"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wav = dir.file(std::string(c.name) + ".wav"), mp3 = dir.file(c.name);
        ZENTROVA_RUN_TOOL(made, {"sox", "-n", "-r", std::to_string(c.rate), "-c", std::to_string(c.channels), "-b",
                                 "16", wav, "synth", "1.5", "sine", "500", "vol", "0.5"});
        std::vector<std::string> lame = {"lame", "--quiet"};
        lame.insert(lame.end(), c.lameOptions.begin(), c.lameOptions.end());
        lame.push_back(wav);
        lame.push_back(mp3);
        ZENTROVA_RUN_TOOL(encoded, lame);

        std::vector<float> samples = {3.0f};
        unsigned rate = 0, channels = 0;
        ASSERT_TRUE(Mp3Decoder::decode(readBytes(mp3), samples, rate, channels));
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(channels, c.channels);
        EXPECT_EQ(static_cast<long long>(samples.size() / c.channels), mpg123Frames(mp3, c.channels));
        ZENTROVA_RUN_TOOL(reference, {"mpg123", "-q", "--no-gapless", "-w", dir.file("ref.wav"), mp3});
        ZENTROVA_RUN_TOOL(stats, {"sox", dir.file("ref.wav"), "-n", "stats"});
        EXPECT_NEAR(rmsDb(samples), soxStat(stats.err, "RMS lev dB"), 0.1);
    }
}

TEST(Mp3Decoder, OurOwnStreamsComeBackMonoAtTheirRate) {
    ZENTROVA_REQUIRE_TOOL("mpg123", "mpg123");
    TemporaryDirectory dir;
    for (unsigned rate : {8000u, 22050u, 44100u, 48000u}) {
        SCOPED_TRACE(rate);
        const std::vector<uint8_t> bytes = Mp3Encoder::encode(sineShorts(rate, 1, rate), rate);
        ASSERT_TRUE(writeBytes(dir.file("ours.mp3"), bytes));
        std::vector<float> samples;
        unsigned decodedRate = 0, channels = 0;
        ASSERT_TRUE(Mp3Decoder::decode(bytes, samples, decodedRate, channels));
        EXPECT_EQ(decodedRate, rate);
        EXPECT_EQ(channels, 1u);
        EXPECT_EQ(static_cast<long long>(samples.size()), mpg123Frames(dir.file("ours.mp3"), 1));
    }
}

TEST(Mp3Decoder, StreamsThatSwitchChannelModeStayConsistent) {
    // hip keeps to the mode of the stream's first frames, so a switch cannot be observed here; what
    // must hold is that the output stays whole frames of the channel count it reports.
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    ZENTROVA_REQUIRE_TOOL("lame", "lame");
    TemporaryDirectory dir;
    ZENTROVA_RUN_TOOL(monoWav, {"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", dir.file("m.wav"), "synth", "0.5",
                                "sine", "500", "vol", "0.5"});
    ZENTROVA_RUN_TOOL(stereoWav, {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", dir.file("s.wav"), "synth",
                                  "0.5", "sine", "500", "sine", "900", "vol", "0.5"});
    ZENTROVA_RUN_TOOL(m, {"lame", "--quiet", "-t", "-m", "m", dir.file("m.wav"), dir.file("m.mp3")});
    ZENTROVA_RUN_TOOL(s, {"lame", "--quiet", "-t", "-m", "s", dir.file("s.wav"), dir.file("s.mp3")});
    const std::vector<uint8_t> mono = readBytes(dir.file("m.mp3")), stereo = readBytes(dir.file("s.mp3"));
    for (const auto& parts : {std::vector{mono, stereo, mono}, std::vector{stereo, mono, stereo}}) {
        std::vector<uint8_t> spliced;
        for (const auto& part : parts)
            spliced.insert(spliced.end(), part.begin(), part.end());
        std::vector<float> samples;
        unsigned rate = 0, channels = 0;
        ASSERT_TRUE(Mp3Decoder::decode(spliced, samples, rate, channels));
        ASSERT_TRUE(channels == 1 || channels == 2);
        EXPECT_EQ(samples.size() % channels, 0u);
        EXPECT_GE(samples.size() / channels, 22050u);
        EXPECT_EQ(rate, 44100u);
    }
}

TEST(Mp3Decoder, EmptyInputFailsAndTouchesNothing) {
    std::vector<float> samples = {1.0f, 2.0f};
    unsigned rate = 5, channels = 7;
    EXPECT_FALSE(Mp3Decoder::decode({}, samples, rate, channels));
    EXPECT_EQ(samples, (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(rate, 5u);
    EXPECT_EQ(channels, 7u);
}

TEST(Mp3Decoder, DataWithoutFramesSucceedsWithNothingDecoded) {
    const std::string page = "<!DOCTYPE html><html><head><title>404 Not Found</title></head><body>"
                             "<h1>Not Found</h1></body></html>\n";
    std::vector<uint8_t> bytes(page.begin(), page.end());
    std::vector<float> samples = {1.0f};
    unsigned rate = 5, channels = 7;
    CapturingLogDestination log(LogLevel::Warning);
    EXPECT_TRUE(Mp3Decoder::decode(bytes, samples, rate, channels));
    EXPECT_TRUE(samples.empty());
    EXPECT_EQ(rate, 0u);
    EXPECT_EQ(channels, 7u);
    EXPECT_TRUE(log.lines().empty());
}

namespace {

// Every frame Mp3FileDecoder gives of the file, or nothing when it refuses it.
std::vector<float> fileDecode(const std::string& path, bool& refused) {
    refused = false;
    try {
        Mp3FileDecoder decoder(path);
        std::vector<float> samples, buffer(size_t(1000) * decoder.getNumberOfChannels());
        for (unsigned got; (got = decoder.read(buffer.data(), 1000)) != 0;)
            samples.insert(samples.end(), buffer.begin(), buffer.begin() + size_t(got) * decoder.getNumberOfChannels());
        return samples;
    } catch (const std::runtime_error&) {
        refused = true;
        return {};
    }
}

} // namespace

// Bytes that are no MP3 stream, or a damaged one: the PCM of a dithered sine (the bytes of a WAV
// file named .mp3 once crashed the decoder), MP3 frames overwritten by it, a stream cut inside a
// frame, noise with frame headers strewn through it. Each decodes to the end without a word on
// the terminal, and the file decoder gives what the whole-file decoder gives.
TEST(Mp3Decoder, AnyBytesDecodeQuietlyAndAlikeFromMemoryAndFromAFile) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    ZENTROVA_REQUIRE_TOOL("lame", "lame");
    TemporaryDirectory dir;
    ZENTROVA_RUN_TOOL(wav, {"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", dir.file("in.wav"), "synth", "2", "sine",
                            "1000", "vol", "0.5"});
    ZENTROVA_RUN_TOOL(mp3, {"lame", "--quiet", dir.file("in.wav"), dir.file("in.mp3")});
    const std::vector<uint8_t> wavBytes = readBytes(dir.file("in.wav"));
    const std::vector<uint8_t> pcm(wavBytes.begin() + 44, wavBytes.end());
    const std::vector<uint8_t> good = readBytes(dir.file("in.mp3"));
    std::vector<uint8_t> overwritten = good;
    std::copy(pcm.begin(), pcm.begin() + long(good.size() / 2), overwritten.begin() + long(good.size() / 4));
    const std::vector<uint8_t> cut(good.begin(), good.begin() + long(good.size() / 2 + 101));
    std::vector<uint8_t> noise(200000);
    uint32_t state = 12345;
    for (size_t i = 0; i < noise.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        noise[i] = uint8_t(state >> 24);
        if (i % 417 == 0 && i + 1 < noise.size()) {
            noise[i] = 0xFF;
            noise[++i] = 0xFB;
        }
    }
    const std::pair<const char*, const std::vector<uint8_t>*> cases[] = {
        {"pcm.mp3", &pcm}, {"overwritten.mp3", &overwritten}, {"cut.mp3", &cut}, {"noise.mp3", &noise}};
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(writeBytes(dir.file(name), *bytes));
        OutputCapture err(2), out(1);
        std::vector<float> whole;
        unsigned rate = 0, channels = 0;
        EXPECT_TRUE(Mp3Decoder::decode(*bytes, whole, rate, channels));
        bool refused = false;
        const std::vector<float> pieced = fileDecode(dir.file(name), refused);
        EXPECT_EQ(out.finish(), "");
        EXPECT_EQ(err.finish(), "");
        if (refused)
            EXPECT_TRUE(whole.empty());
        else
            EXPECT_EQ(pieced, whole);
    }
}

// A file of another format under an MP3's name is refused by what it holds, from a file and from
// memory, before any of it is decoded.
TEST(Mp3Decoder, FilesOfAnotherFormatAreRefusedNamingWhatTheyHold) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    ZENTROVA_REQUIRE_TOOL("oggenc", "vorbis-tools");
    TemporaryDirectory dir;
    ZENTROVA_RUN_TOOL(wav, {"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", dir.file("in.wav"), "synth", "0.5",
                            "sine", "440"});
    ZENTROVA_RUN_TOOL(flac, {"sox", dir.file("in.wav"), dir.file("in.flac")});
    ZENTROVA_RUN_TOOL(aiff, {"sox", dir.file("in.wav"), dir.file("in.aiff")});
    ZENTROVA_RUN_TOOL(ogg, {"oggenc", "-Q", dir.file("in.wav"), "-o", dir.file("in.ogg")});
    const std::pair<const char*, const char*> cases[] = {
        {"in.wav", "WAV"}, {"in.flac", "FLAC"}, {"in.aiff", "AIFF"}, {"in.ogg", "Ogg"}};
    for (const auto& [name, format] : cases) {
        SCOPED_TRACE(name);
        const std::string why = std::string("The file holds ") + format + " audio, not MP3";
        const std::string named = dir.file(std::string(name) + ".mp3");
        ASSERT_TRUE(writeBytes(named, readBytes(dir.file(name))));
        try {
            Mp3FileDecoder decoder(named);
            ADD_FAILURE() << "decoded";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), why);
        }
        CapturingLogDestination log;
        std::vector<float> samples = {1.0f};
        unsigned rate = 5, channels = 7;
        EXPECT_FALSE(Mp3Decoder::decode(readBytes(named), samples, rate, channels));
        EXPECT_EQ(samples, std::vector<float>{1.0f});
        EXPECT_TRUE(log.contains("[Mp3Decoder] " + why));
    }
    ASSERT_TRUE(writeBytes(dir.file("empty.mp3"), {}));
    EXPECT_THROW(
        {
            try {
                Mp3FileDecoder decoder(dir.file("empty.mp3"));
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "The file is empty");
                throw;
            }
        },
        std::runtime_error);
}
