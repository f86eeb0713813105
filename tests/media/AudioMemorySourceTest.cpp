/*
 * Loads audio files into memory and reads them back by channel and frame through getSample, which
 * applies start and end offsets, repeat and the current sample rate. Loading happens in the
 * constructor, which throws when it fails, or in decode, which returns false. The expected values
 * come from outside the class: sox, lame, oggenc, mpg123, oggdec and libsndfile, or ramps whose
 * samples reveal their own frame number. Later tests cover rate conversion, which starts from the
 * file's own samples each time, and reading without any allocation.
 */
#include <zentrova/media/AudioMemorySource.h>

#include "../support/AllocationCounter.h"
#include "../support/CapturingLogDestination.h"
#include "MediaTestSignals.h"
#include "TransportTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// Every sample of the source, interleaved, at its current rate and without offsets.
std::vector<float> allSamples(const AudioMemorySource& source) {
    // The total frame count ignores the offsets, but getSample does not. Callers therefore need a
    // start offset of 0, or the result begins late and ends in silence.
    std::vector<float> out;
    const unsigned channels = source.getNumberOfChannels();
    for (uint64_t f = 0; f < source.getTotalNumberOfFrames(); ++f)
        for (unsigned c = 0; c < channels; ++c)
            out.push_back(source.getSample(c, static_cast<int64_t>(f)));
    return out;
}

// Turns the outcome of the constructor into a string: the exception's text, or "(loaded)" if
// nothing was thrown, so an unexpected success shows up as a readable mismatch.
std::string loadError(const std::string& path, Codec codec) {
    try {
        AudioMemorySource source(path, codec);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(loaded)";
}

// Frames oggdec decodes, as the codec tests count them (mpg123Frames for MP3).
long long oggdecFrames(const std::string& path, unsigned channels) {
    ToolResult r = runTool({"oggdec", "-Q", "-R", "-o", "-", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The output is bare 16-bit samples, so one frame takes two bytes per channel. The channels
    // are those in the file, not those the source keeps.
    return static_cast<long long>(r.out.size() / (2 * channels));
}

} // namespace

TEST(AudioMemorySource, FilesFromTheToolsLoadWithTheirFramesRatesAndChannels) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    ZENTROVA_REQUIRE_TOOL("lame", "lame");
    ZENTROVA_REQUIRE_TOOL("oggenc", "vorbis-tools");
    ZENTROVA_REQUIRE_TOOL("mpg123", "mpg123");
    TemporaryDirectory dir;
    // fileChannels is what the external decoder will find in the file, channels what the source
    // reports after loading. They differ for OGG, where two become one.
    struct Case {
        const char* name;
        std::vector<std::string> sox;   // sox's output options and effects
        Codec codec;
        unsigned rate, fileChannels, channels;
    };
    const Case cases[] = {
        {"stereo16.wav", {"-r", "48000", "-c", "2", "-b", "16"}, Codec::WAV, 48000, 2, 2},
        {"monoFloat.wav", {"-r", "44100", "-c", "1", "-e", "floating-point", "-b", "32"}, Codec::WAV, 44100, 1, 1},
        {"mono8k.wav", {"-r", "8000", "-c", "1", "-b", "16"}, Codec::WAV, 8000, 1, 1},
        {"stereo.mp3", {"-r", "44100", "-c", "2", "-b", "16"}, Codec::MP3, 44100, 2, 2},
        {"stereo.ogg", {"-r", "44100", "-c", "2", "-b", "16"}, Codec::OGG, 44100, 2, 1},   // first channel only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        const bool wav = c.codec == Codec::WAV;
        // The lossy cases first need a WAV for their encoder, so "stereo.mp3" is made from
        // "stereo.mp3.wav".
        const std::string wavPath = dir.file(wav ? name : name + ".wav"), path = dir.file(name);
        std::vector<std::string> sox = {"sox", "-n"};
        sox.insert(sox.end(), c.sox.begin(), c.sox.end());
        // Two sines in one synth give the left channel 440 Hz and the right 1000 Hz, which lets
        // the checks below tell the channels apart. A mono file gets only the first.
        for (const char* word : {"synth", "1.3", "sine", "440", "sine", "1000", "vol", "0.5"})
            sox.push_back(word);
        // The file name has to stand between the output options and the effects. With the six
        // options of stereo16.wav that is index 2 + 6 = 8, right before "synth".
        sox.insert(sox.begin() + 2 + c.sox.size(), wavPath);
        // sox -n <options> <file> synth ...: the options describe the output file.
        ZENTROVA_RUN_TOOL(made, sox);
        if (c.codec == Codec::MP3) {
            ZENTROVA_RUN_TOOL(encoded, {"lame", "--quiet", wavPath, path});
        } else if (c.codec == Codec::OGG) {
            ZENTROVA_RUN_TOOL(encoded, {"oggenc", "-Q", wavPath, "-o", path});
        }

        AudioMemorySource source(path, c.codec);
        EXPECT_EQ(source.getSampleRate(), c.rate);
        EXPECT_EQ(source.getNumberOfChannels(), c.channels);
        long long expectedFrames = -1;
        if (wav)
            expectedFrames = toolNumber(runTool({"soxi", "-s", path}));
        else if (c.codec == Codec::MP3)
            expectedFrames = mpg123Frames(path, c.fileChannels);
        else
            expectedFrames = oggdecFrames(path, c.fileChannels);
        EXPECT_EQ(static_cast<long long>(source.getNumberOfFrames()), expectedFrames);
        // WAV involves no lossy step, so every sample must equal what libsndfile reads, without a
        // tolerance.
        if (wav) {
            const SndfileAudio reference = readWithSndfile(path);
            EXPECT_EQ(allSamples(source), reference.samples);
        } else {
            // Lossy: channel 0 still carries the left 440 Hz sine at half scale, not the right 1 kHz one.
            const std::vector<float> samples = allSamples(source);
            EXPECT_NEAR(goertzel(samples, c.channels, 0, c.rate, 440), 0.5, 0.05);
            EXPECT_LT(goertzel(samples, c.channels, 0, c.rate, 1000), 0.02);
            if (c.channels == 2)
                EXPECT_NEAR(goertzel(samples, 2, 1, c.rate, 1000), 0.5, 0.05);
        }
    }
}

TEST(AudioMemorySource, FailuresNameTheirCause) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    ZENTROVA_RUN_TOOL(six, {"sox", "-n", "-r", "48000", "-c", "6", "-b", "16", dir.file("six.wav"), "synth", "0.1",
                            "sine", "440"});
    EXPECT_EQ(loadError(dir.file("six.wav"), Codec::WAV), "Could not load audio");

    CapturingLogDestination log;
    EXPECT_EQ(loadError(dir.file("missing.wav"), Codec::WAV), "Path not readable");
    EXPECT_TRUE(log.contains("[AudioMemorySource] Cannot read file at path: " + dir.file("missing.wav")));

    // A run of 0x55 holds neither an MP3 frame sync, which begins with 0xFF, nor a RIFF header, so
    // the file can be read but not decoded.
    ASSERT_TRUE(writeBytes(dir.file("noise.mp3"), std::vector<uint8_t>(4000, 0x55)));
    EXPECT_EQ(loadError(dir.file("noise.mp3"), Codec::MP3), "Could not load audio");
    ASSERT_TRUE(writeBytes(dir.file("noise.wav"), std::vector<uint8_t>(4000, 0x55)));
    EXPECT_EQ(loadError(dir.file("noise.wav"), Codec::WAV), "Could not load audio");
    EXPECT_EQ(loadError(dir.file("noise.wav"), Codec::APPLE), "Could not load audio");

    AudioMemorySource source;
    // decode reports failure by its return value where the constructor throws. The object stays
    // usable afterwards, and the lines below treat it as an empty source.
    EXPECT_FALSE(source.decode(readBytes(dir.file("six.wav")), Codec::APPLE));
    EXPECT_TRUE(log.contains("Unsupported recording format."));
    EXPECT_EQ(source.getSample(0, 0), 0.0f);
    EXPECT_EQ(source.getNumberOfFrames(), 0u);
    // Repeating wraps the frame by the playable length, which is 0 here, so this case has to be
    // answered before any division.
    source.setRepeat(true);
    EXPECT_EQ(source.getSample(1, 5), 0.0f) << "an empty source repeats nothing";
}

TEST(AudioMemorySource, OffsetsAndRepeat) {
    // One second of stereo at 48 kHz whose left sample is its frame number and right the negative.
    TemporaryDirectory dir;
    // Every frame number up to 47999 is exact in a float, so a sample tells precisely which frame
    // and channel was read.
    writeFloatWav(dir.file("ramp.wav"), 2, 48000, 48000,
                  [](unsigned c, unsigned f) { return c == 0 ? float(f) : -float(f); });
    // playable is the expected getNumberOfFrames: the file's 48000 frames less both offsets, and
    // never below 0.
    struct Case {
        double startSec, endSec;
        bool repeat;
        int64_t frame;
        unsigned channel;
        float expected;   // 0 where nothing is heard
        uint64_t playable;
    };
    // With repeat on, the frame wraps by the playable length and then moves by the start offset.
    // Frame 24001 + 5 * 24000 with a start of 0.5 s wraps to 1 and reads 24001; frame 40000 with
    // an end offset of 0.25 s wraps by 36000 and reads 4000. Negative frames are silent even when
    // repeating.
    const Case cases[] = {
        {0.0, 0.0, false, 0, 1, -0.0f, 48000},
        {0.0, 0.0, false, 47999, 0, 47999.0f, 48000},
        {0.0, 0.0, false, -1, 0, 0.0f, 48000},
        {0.0, 0.0, false, 48000, 0, 0.0f, 48000},
        {0.0, 0.0, false, std::numeric_limits<int64_t>::max(), 0, 0.0f, 48000},
        {0.5, 0.0, false, 0, 0, 24000.0f, 24000},
        {0.5, 0.0, false, 23999, 1, -47999.0f, 24000},
        {0.5, 0.0, true, 24000, 0, 24000.0f, 24000},
        {0.5, 0.0, true, 24001 + 24000 * 5, 0, 24001.0f, 24000},
        {0.0, 0.25, false, 40000, 0, 40000.0f, 36000},   // past the end offset, the data still plays
        {0.0, 0.25, true, 40000, 0, 4000.0f, 36000},
        {0.25, 0.25, true, -5, 0, 0.0f, 24000},
        {0.6, 0.6, true, 3, 0, 0.0f, 0},        // offsets cover the file: a 0 playable length
        {0.6, 0.6, false, 3, 0, 28803.0f, 0},
        {2.0, 0.0, false, 0, 0, 0.0f, 0},       // start offsets hold to the file
        {-1.0, -3.0, false, 7, 0, 7.0f, 48000}, // negative offsets count as 0
        {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), true, 9, 0, 0.0f, 0},
        {0.0, 0.0, false, 10, 7, -10.0f, 48000},   // a channel the file lacks reads its last one
    };
    // One source serves all rows, so each row sets start, end and repeat anew. A limit applied in
    // one row must not linger in the next, such as the start of 2 s that is followed by negative
    // offsets.
    AudioMemorySource source(dir.file("ramp.wav"), Codec::WAV);
    for (const Case& c : cases) {
        SCOPED_TRACE("start " + std::to_string(c.startSec) + " end " + std::to_string(c.endSec) + " repeat " +
                     std::to_string(c.repeat) + " frame " + std::to_string(c.frame));
        source.setStartOffsetSec(c.startSec);
        source.setEndOffsetSec(c.endSec);
        source.setRepeat(c.repeat);
        EXPECT_EQ(source.getSample(c.channel, c.frame), c.expected);
        EXPECT_EQ(source.getNumberOfFrames(), c.playable);
    }
}

TEST(AudioMemorySource, MonoPlaysOnEveryChannel) {
    TemporaryDirectory dir;
    writeFloatWav(dir.file("mono.wav"), 1, 48000, 100, [](unsigned, unsigned f) { return 0.01f * f; });
    AudioMemorySource source(dir.file("mono.wav"), Codec::WAV);
    ASSERT_EQ(source.getNumberOfChannels(), 1u);
    // The first and last frames are included because reading channel 1 as if the data were
    // interleaved stereo would return frame f + 1, and at 99 would run past the end.
    for (int64_t f : {0, 1, 50, 99}) {
        EXPECT_EQ(source.getSample(0, f), 0.01f * f);
        EXPECT_EQ(source.getSample(1, f), 0.01f * f) << "not the following frame's sample";
    }
}

TEST(AudioMemorySource, EightKilohertzConvertsWholeToFortyEightWithItsTone) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    ZENTROVA_RUN_TOOL(made, {"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", dir.file("tone.wav"), "synth", "2",
                             "sine", "1000", "vol", "0.5"});
    AudioMemorySource source(dir.file("tone.wav"), Codec::WAV);
    ASSERT_EQ(source.getNumberOfFrames(), 16000u);
    const std::vector<float> original = allSamples(source);

    source.setSampleRate(48000);
    EXPECT_EQ(source.getSampleRate(), 48000u);
    // Two seconds at 48000 Hz are 96000 frames; one frame of tolerance allows for rounding at the
    // end.
    EXPECT_NEAR(static_cast<double>(source.getNumberOfFrames()), 6.0 * 16000, 1.0);
    const std::vector<float> converted = allSamples(source);
    // Linear interpolation at an eighth of the file's rate keeps sinc^2(1/8) = 0.95 of the tone.
    EXPECT_NEAR(goertzel(converted, 1, 0, 48000, 1000), 0.5 * 0.9497, 0.005);
    EXPECT_LT(goertzel(converted, 1, 0, 48000, 1100), 0.01);
    // 7000 Hz is the mirror image of the tone around the old rate, 8000 - 1000. Linear
    // interpolation weakens it but does not remove it, hence the wider limit than at 1100 Hz.
    EXPECT_LT(goertzel(converted, 1, 0, 48000, 7000), 0.05);
    // Offsets count at the new rate.
    source.setStartOffsetSec(1.0);
    // One second is now 48000 frames and no longer 8000.
    EXPECT_EQ(source.getSample(0, 0), converted[48000]);
    // Needed because allSamples reads through the start offset, and the comparisons below expect
    // the whole signal.
    source.setStartOffsetSec(0.0);

    // Renegotiating at the same rate converts nothing; the file's own rate plays the original.
    source.setSampleRate(48000);
    EXPECT_EQ(allSamples(source), converted);
    source.setSampleRate(44100);
    EXPECT_NEAR(static_cast<double>(source.getNumberOfFrames()), 2.0 * 44100, 1.0);
    source.setSampleRate(48000);
    EXPECT_EQ(allSamples(source), converted) << "every conversion starts from the file's own samples";
    // Going back to the file's rate has to return the samples bit for bit, which a second
    // conversion of converted data could not do.
    source.setSampleRate(8000);
    EXPECT_EQ(allSamples(source), original);
    // A rate of 0 is ignored and the previous one stays.
    source.setSampleRate(0);
    EXPECT_EQ(source.getSampleRate(), 8000u);
}

TEST(AudioMemorySource, ReadingAllocatesNothing) {
    TemporaryDirectory dir;
    writeFloatWav(dir.file("short.wav"), 2, 48000, 1000, [](unsigned c, unsigned f) { return float(c + f); });
    AudioMemorySource source(dir.file("short.wav"), Codec::WAV);
    source.setRepeat(true);
    float sum = 0.0f;
    // The counter starts only after loading, so the allocations of the constructor and of the file
    // reader are left out.
    AllocationCounter counter;
    // The range runs from ten frames before the start through five passes over the 1000 frames, so
    // silence, plain reads and wrapped reads are all covered, with the channels alternating.
    for (int64_t f = -10; f < 5000; ++f)
        sum += source.getSample(static_cast<unsigned>(f & 1), f);
    EXPECT_EQ(counter.getAllocationCount(), 0u);
    // Using the sum keeps the loop from being optimised away and shows that real samples were
    // read.
    EXPECT_GT(sum, 0.0f);
}
