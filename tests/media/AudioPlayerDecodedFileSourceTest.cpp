/*
 * Compares decoders that read from disk piece by piece with decoders that take the whole file at
 * once. External tools make the input files, the whole-file decoder supplies the reference
 * samples, and the streaming decoder must reproduce them exactly for several read sizes, with a
 * rewind before each pass. Damaged and unplayable files are covered too. The last test puts a
 * player source on top of an MP3 and checks its end, rewind, loop and region against the same
 * reference.
 */
#include <zentrova/media/AudioPlayerDecodedFileSource.h>
#include <zentrova/media/Mp3Decoder.h>
#include <zentrova/media/Mp3FileDecoder.h>
#include <zentrova/media/OggDecoder.h>
#include <zentrova/media/OggFileDecoder.h>

#include "PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// An MP3 that lame makes from a sox sine, with lame's own options.
std::string lameFile(const TemporaryDirectory& dir, const std::string& name, unsigned rate, unsigned channels,
                     std::vector<std::string> options) {
    const std::string wav = dir.file(name + ".wav"), mp3 = dir.file(name);
    // The sine lasts 1.3 s at half volume. Failures are recorded with EXPECT because ASSERT can't
    // be used in a function that returns a value; the caller therefore goes on even when a tool
    // fails.
    const ToolResult made = runTool({"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b",
                                     "16", wav, "synth", "1.3", "sine", "500", "vol", "0.5"});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    std::vector<std::string> lame = {"lame", "--quiet"};
    // The options go between the program name and the two paths, since the input and output files
    // must come last, in that order.
    lame.insert(lame.end(), options.begin(), options.end());
    lame.push_back(wav);
    lame.push_back(mp3);
    const ToolResult encoded = runTool(lame);
    EXPECT_EQ(encoded.exitCode, 0) << encoded.err;
    return mp3;
}

std::vector<float> wholeDecode(const std::string& mp3, unsigned& rate, unsigned& channels) {
    std::vector<float> samples;
    // The reference for the MP3 tests: interleaved samples, with rate and channels filled in by
    // the decoder and not taken from what the encoder was asked for.
    EXPECT_TRUE(Mp3Decoder::decode(readBytes(mp3), samples, rate, channels));
    return samples;
}

} // namespace

// Decoded a frame at a time from disk, in reads of any size, a file gives exactly the samples the
// whole-file decoder gives, and again after a rewind.
TEST(Mp3FileDecoder, GivesTheWholeFileDecodersSamplesInAnyPieces) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    ZENTROVA_REQUIRE_TOOL("lame", "lame");
    TemporaryDirectory dir;
    struct Case {
        const char* name;
        unsigned rate, channels;
        std::vector<std::string> options;
    };
    // The variants cover mono, stereo at a fixed bit rate, a low sample rate, a variable bit rate,
    // and a padded ID3v2 tag that puts about 3000 bytes in front of the first audio frame, which
    // the decoder has to skip.
    const Case cases[] = {
        {"mono44.mp3", 44100, 1, {"-m", "m"}},
        {"stereo48.mp3", 48000, 2, {"-b", "192"}},
        {"mpeg25.mp3", 8000, 2, {}},
        {"vbr.mp3", 44100, 2, {"-V", "2"}},
        {"id3v2.mp3", 44100, 2, {"--id3v2-only", "--pad-id3v2-size", "3000", "--tt", "A title"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mp3 = lameFile(dir, c.name, c.rate, c.channels, c.options);
        unsigned rate = 0, channels = 0;
        const std::vector<float> whole = wholeDecode(mp3, rate, channels);
        Mp3FileDecoder decoder(mp3);
        EXPECT_EQ(decoder.getSampleRate(), rate);
        // ASSERT, because the channel count sizes the read buffer below; with a wrong count the
        // reads would not fit it.
        ASSERT_EQ(decoder.getNumberOfChannels(), channels);
        // Sizes count frames, not samples. An MP3 frame holds 1152 or 576 samples per channel, so
        // 1 and 441 split a decoded frame over several reads, while 5000 needs several decoded
        // frames for one read.
        for (const unsigned piece : {1u, 441u, 5000u}) {
            SCOPED_TRACE(piece);
            decoder.rewind();
            std::vector<float> pieced, buffer(size_t(piece) * channels);
            for (unsigned got; (got = decoder.read(buffer.data(), piece)) != 0;)
                pieced.insert(pieced.end(), buffer.begin(), buffer.begin() + size_t(got) * channels);
            EXPECT_TRUE(decoder.atEnd());
            EXPECT_EQ(pieced, whole);
        }
    }
}

// The same for Ogg Vorbis: the first channel, as the whole-file decoder gives it, in any pieces.
// Damaged data ends the stream where the whole-file decoder fails, and says so.
TEST(OggFileDecoder, GivesTheWholeFileDecodersSamplesInAnyPiecesAndReportsDamage) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    ZENTROVA_REQUIRE_TOOL("oggenc", "vorbis-tools");
    TemporaryDirectory dir;
    for (const unsigned channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        const std::string wav = dir.file("s" + std::to_string(channels) + ".wav");
        const ToolResult made = runTool({"sox", "-n", "-r", "44100", "-c", std::to_string(channels), "-b", "16", wav,
                                         "synth", "2.5", "sine", "500", "vol", "0.5"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const std::string ogg = oggencOgg(wav, wav + ".ogg");
        std::vector<float> whole;
        unsigned rate = 0, wholeChannels = 0;
        ASSERT_TRUE(OggDecoder::decode(readBytes(ogg), whole, rate, wholeChannels));
        OggFileDecoder decoder(ogg);
        EXPECT_EQ(decoder.getSampleRate(), rate);
        // One channel even for the stereo file, so the buffers below hold one float per frame and
        // are not multiplied by the channel count.
        EXPECT_EQ(decoder.getNumberOfChannels(), 1u);
        for (const unsigned piece : {1u, 441u, 5000u}) {
            SCOPED_TRACE(piece);
            decoder.rewind();
            std::vector<float> pieced, buffer(piece);
            for (unsigned got; (got = decoder.read(buffer.data(), piece)) != 0;)
                pieced.insert(pieced.end(), buffer.begin(), buffer.begin() + got);
            EXPECT_TRUE(decoder.atEnd());
            EXPECT_FALSE(decoder.hasFailed());
            EXPECT_EQ(pieced, whole);
        }

        // Bytes overwritten in the middle of the stream.
        std::vector<uint8_t> bytes = readBytes(ogg);
        // XOR with a nonzero value changes all 64 bytes, whatever they held. The middle of the
        // file is chosen so that the headers at its beginning stay intact and the decoder can
        // still be opened.
        for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i)
            bytes[i] ^= 0x5A;
        const std::string damaged = dir.file("damaged.ogg");
        ASSERT_TRUE(writeBytes(damaged, bytes));
        std::vector<float> partial;
        // Where the damage falls decides whether the decoder notices; both decoders agree.
        const bool wholeDecoded = OggDecoder::decode(bytes, partial, rate, wholeChannels);
        OggFileDecoder broken(damaged);
        std::vector<float> delivered, buffer(1000);
        for (unsigned got; (got = broken.read(buffer.data(), 1000)) != 0;)
            delivered.insert(delivered.end(), buffer.begin(), buffer.begin() + got);
        // Zero frames from read can mean the end or a failure, so the loop above stops either way
        // and hasFailed() tells the two apart.
        EXPECT_EQ(broken.hasFailed(), !wholeDecoded);
        // The whole-file decoder leaves what it decoded before the damage in its output even when
        // it returns false, and the streaming decoder must deliver just as much.
        EXPECT_EQ(delivered, partial);
    }
}

TEST(Mp3FileDecoder, RefusesWhatItCannotPlay) {
    TemporaryDirectory dir;
    EXPECT_THROW(Mp3FileDecoder(dir.file("none.mp3")), std::runtime_error);
    ASSERT_TRUE(writeBytes(dir.file("empty.mp3"), {}));
    EXPECT_THROW(Mp3FileDecoder(dir.file("empty.mp3")), std::runtime_error);
    // Bytes of 0x11 never contain the run of set bits that starts an MPEG audio frame, so there is
    // a file to read but no frame to find.
    ASSERT_TRUE(writeBytes(dir.file("noise.mp3"), std::vector<uint8_t>(5000, 0x11)));
    EXPECT_THROW(Mp3FileDecoder(dir.file("noise.mp3")), std::runtime_error);
}

// The source plays the file to its end and says so in the read that reaches it, as the memory
// source does; it rewinds, loops without a gap, and holds to a region.
TEST(AudioPlayerDecodedFileSource, PlaysToTheEndRewindsLoopsAndKeepsToItsRegion) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    ZENTROVA_REQUIRE_TOOL("lame", "lame");
    TemporaryDirectory dir;
    const std::string mp3 = lameFile(dir, "s.mp3", 44100, 2, {});
    unsigned rate = 0, channels = 0;
    const std::vector<float> whole = wholeDecode(mp3, rate, channels);
    const size_t frames = whole.size() / 2;
    AudioPlayerDecodedFileSource source(mp3, Codec::MP3);
    EXPECT_EQ(source.getSampleRate(), 44100u);
    EXPECT_GT(source.getDuration(), 0.0);

    // Room for the longest read below: the whole file plus 500 stereo frames, which are 1000
    // samples.
    std::vector<float> out(frames * 2 + 1000);
    EXPECT_EQ(source.read(out.data(), unsigned(frames)), frames);
    EXPECT_TRUE(source.isFinished()) << "the read that reaches the end says so";
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + long(frames * 2)), whole);
    EXPECT_EQ(source.read(out.data(), 100), 0u);
    // Once the end has been reached the frame count and the duration must be exact; before that
    // the test asks just for a positive duration.
    EXPECT_EQ(source.getNumberOfFrames(), frames);
    EXPECT_DOUBLE_EQ(source.getDuration(), double(frames) / 44100);

    source.setPosition(0.0);
    EXPECT_FALSE(source.isFinished());
    source.setLoopingEnabled(true);
    // The read runs through the end and takes its last 500 frames from the start of the file,
    // without coming back short at the wrap.
    ASSERT_EQ(source.read(out.data(), unsigned(frames + 500)), frames + 500);
    EXPECT_EQ(std::vector<float>(out.begin() + long(frames * 2), out.begin() + long(frames * 2 + 1000)),
              std::vector<float>(whole.begin(), whole.begin() + 1000));

    source.setLoopingEnabled(false);
    source.setStartPosition(0.5);
    source.setEndPosition(0.75);
    source.setPosition(0.0);
    // 0.5 s and 0.75 s at 44100 Hz. The position 0 set above is held to the region's start, so a
    // request for 20000 frames gets 33075 - 22050 = 11025 and finishes well before the end of the
    // file.
    const size_t from = 22050, to = 33075;
    ASSERT_EQ(source.read(out.data(), 20000), to - from);
    EXPECT_TRUE(source.isFinished());
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + long((to - from) * 2)),
              std::vector<float>(whole.begin() + long(from * 2), whole.begin() + long(to * 2)));
}
