/*
 * Runs MP3 bytes through MpegAudioStreamParser and compares what its callbacks report with what
 * other tools say of the same file. sox makes a tone, lame encodes it and mpg123 counts the
 * frames, which gives the packet total to expect. parseInPieces feeds the bytes in chunks of a
 * chosen size and folds the callbacks into one ParsedStream, so the same checks hold however the
 * stream is cut. Noise spliced into a stream tests recovery, and readHeader is also given
 * four-byte headers directly.
 */
#include <zentrova/platform/linux/MpegAudioStreamParser.h>

#include "../../support/ToolRunner.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

using namespace zentrova;

namespace {

struct ParsedStream {
    int formats = 0;
    AudioStreamDescription format;
    size_t packets = 0;
    size_t packetBytes = 0;
    // Both flags latch: once a packet sets one, later good packets cannot clear it.
    bool packetsBeforeFormat = false;
    bool badPacket = false;
};

// The callbacks write to out by reference, so out is declared before the parser and outlives it.
// piece must not be 0, or the loop would never advance.
ParsedStream parseInPieces(const std::vector<uint8_t>& bytes, size_t piece) {
    ParsedStream out;
    MpegAudioStreamParser parser(
        [&](const AudioStreamDescription& d) {
            ++out.formats;
            out.format = d;
        },
        [&](const uint8_t* data, const AudioPacketDescription* packets, size_t count) {
            out.packetsBeforeFormat = out.packetsBeforeFormat || out.formats == 0;
            for (size_t i = 0; i < count; ++i) {
                // Every packet starts with a frame header of the announced kind.
                const auto header = MpegAudioStreamParser::readHeader(data + packets[i].startOffset);
                // A missing header is tested first, so the short circuit keeps it from being
                // dereferenced.
                out.badPacket = out.badPacket || !header || header->frameBytes != packets[i].dataByteSize ||
                                header->sampleRate != out.format.sampleRate;
                out.packetBytes += packets[i].dataByteSize;
            }
            out.packets += count;
        });
    // The last chunk is shortened to what is left: 2500 bytes in pieces of 1000 go in as 1000,
    // 1000 and 500.
    for (size_t pos = 0; pos < bytes.size(); pos += piece)
        parser.parse(bytes.data() + pos, std::min(piece, bytes.size() - pos));
    return out;
}

// The number of frames mpg123 decodes: its last progress line reads "> played+left".
int mpg123Frames(const std::string& path) {
    test::ToolResult r = test::runTool({"mpg123", "-t", "-v", path}, 60);
    std::regex progress(R"(> (\d+)\+(\d+) )");
    // Stays -1 when no progress line matches, which the caller's lower bound then catches.
    int frames = -1;
    // Each match overwrites the one before, so the last line wins: "> 40+2 " gives 42.
    for (std::sregex_iterator it(r.err.begin(), r.err.end(), progress), end; it != end; ++it)
        frames = std::stoi((*it)[1]) + std::stoi((*it)[2]);
    return frames;
}

// A fixed seed gives the same bytes on every run. Size 0 gives an empty vector, which the cases
// without a prefix rely on.
std::vector<uint8_t> garbage(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(rng());
    return bytes;
}

struct StreamCase {
    const char* name;
    int rate;
    int channels;
    std::vector<std::string> lameOptions;
    uint32_t framesPerPacket;
    size_t garbagePrefix = 0;
};

} // namespace

TEST(MpegAudioStreamParser, FindsTheFormatAndEveryFrameOfLameFiles) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    ZENTROVA_REQUIRE_TOOL("lame", "lame");
    ZENTROVA_REQUIRE_TOOL("mpg123", "mpg123");
    test::TemporaryDirectory dir;
    const std::vector<StreamCase> cases = {
        {"mpeg1 44.1k stereo", 44100, 2, {"-b", "128"}, 1152},
        {"mpeg1 48k stereo", 48000, 2, {"-b", "192"}, 1152},
        {"mpeg1 44.1k mono", 44100, 1, {"-m", "m", "-b", "64"}, 1152},
        {"mpeg2 22.05k", 22050, 2, {"-b", "64"}, 576},
        {"mpeg2 16k mono", 16000, 1, {"-m", "m", "-b", "32"}, 576},
        {"mpeg2.5 8k", 8000, 1, {"-m", "m", "-b", "16"}, 576},
        {"vbr", 44100, 2, {"-V", "2"}, 1152},
        {"id3v2 tag", 44100, 2, {"--add-id3v2", "--tt", "Tone", "--pad-id3v2-size", "20000"}, 1152},
        {"garbage prefix", 44100, 2, {"-b", "128"}, 1152, 7000},
    };
    for (const auto& c : cases) {
        const std::string wav = dir.file("in.wav");
        const std::string mp3 = dir.file("out.mp3");
        // The colon starts a second effects chain, so the file holds one second at 440 Hz followed
        // by one at 880 Hz.
        ZENTROVA_RUN_TOOL(sox, {"sox", "-n", "-r", std::to_string(c.rate), "-c", std::to_string(c.channels), wav,
                                "synth", "1", "sine", "440", ":", "synth", "1", "sine", "880"});
        std::vector<std::string> lame = {"lame", "--quiet"};
        lame.insert(lame.end(), c.lameOptions.begin(), c.lameOptions.end());
        lame.push_back(wav);
        lame.push_back(mp3);
        ZENTROVA_RUN_TOOL(encoded, lame);
        const int expected = mpg123Frames(mp3);
        // Stops a failed count of -1 here, before it is cast to size_t below.
        ASSERT_GT(expected, 10) << c.name;

        // The expected count comes from the MP3 alone, so no packet may be reported out of the
        // noise in front of it.
        std::vector<uint8_t> bytes = garbage(c.garbagePrefix, 3);
        const auto file = test::readBytes(mp3);
        bytes.insert(bytes.end(), file.begin(), file.end());
        // Single bytes split every header across calls; 1000 puts the cuts at changing places
        // within the frames.
        for (size_t piece : {bytes.size(), size_t{1}, size_t{1000}}) {
            const ParsedStream p = parseInPieces(bytes, piece);
            EXPECT_EQ(p.formats, 1) << c.name << " piece " << piece;
            EXPECT_EQ(p.format.sampleRate, c.rate) << c.name;
            EXPECT_EQ(p.format.channelsPerFrame, static_cast<uint32_t>(c.channels)) << c.name;
            EXPECT_EQ(p.format.framesPerPacket, c.framesPerPacket) << c.name;
            EXPECT_EQ(p.format.formatId, fourCharCode("mp3 ")) << c.name;
            // Zero means that the size differs by packet: even at a constant 128 kbit/s and 44.1
            // kHz, frames are 417 or 418 bytes long.
            EXPECT_EQ(p.format.bytesPerPacket, 0u) << c.name;
            EXPECT_EQ(p.packets, static_cast<size_t>(expected)) << c.name << " piece " << piece;
            EXPECT_FALSE(p.packetsBeforeFormat) << c.name;
            EXPECT_FALSE(p.badPacket) << c.name;
        }
    }
}

TEST(MpegAudioStreamParser, ResyncsAfterGarbageInsideTheStream) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    ZENTROVA_REQUIRE_TOOL("lame", "lame");
    test::TemporaryDirectory dir;
    ZENTROVA_RUN_TOOL(sox, {"sox", "-n", "-r", "44100", "-c", "2", dir.file("in.wav"), "synth", "2", "sine", "440"});
    ZENTROVA_RUN_TOOL(lame, {"lame", "--quiet", "-b", "128", dir.file("in.wav"), dir.file("a.mp3")});
    const auto file = test::readBytes(dir.file("a.mp3"));
    const ParsedStream clean = parseInPieces(file, file.size());

    // Garbage cut in right after the 20th packet's start: that packet is lost, the rest are found.
    const ParsedStream whole = parseInPieces(file, file.size());
    // Needs a file longer than 4000 bytes; two seconds at 128 kbit/s make about 32000.
    std::vector<uint8_t> broken(file.begin(), file.begin() + 4000);
    const auto junk = garbage(3000, 9);
    broken.insert(broken.end(), junk.begin(), junk.end());
    broken.insert(broken.end(), file.begin() + 4000, file.end());
    // 333 bytes are less than one frame here, so each frame arrives over several calls.
    const ParsedStream p = parseInPieces(broken, 333);
    EXPECT_EQ(p.formats, 1);
    EXPECT_FALSE(p.badPacket);
    // Up to two packets may be lost. The 2 is added on the left because the counts are unsigned
    // and a subtraction could wrap.
    EXPECT_GE(p.packets + 2, whole.packets);
    EXPECT_LE(p.packets, clean.packets);
}

TEST(MpegAudioStreamParser, RefusesInvalidHeaders) {
    const uint8_t valid[4] = {0xFF, 0xFB, 0x90, 0x64};  // MPEG-1 Layer III 128 kbit/s 44.1 kHz
    const auto h = MpegAudioStreamParser::readHeader(valid);
    ASSERT_TRUE(h);
    // 144 * 128000 / 44100 is 417.96, rounded down because the header's padding bit is clear.
    EXPECT_EQ(h->frameBytes, 417u);
    EXPECT_EQ(h->framesPerPacket, 1152u);
    // Each entry differs from the valid header in one field, so a refusal can be put down to that
    // field.
    const uint8_t invalid[][4] = {
        {0xFF, 0xFB, 0x00, 0x64},  // free format
        {0xFF, 0xFB, 0xF0, 0x64},  // bitrate index 15
        {0xFF, 0xFB, 0x9C, 0x64},  // sample rate index 3
        {0xFF, 0xF9, 0x90, 0x64},  // layer 0
        {0xFF, 0xEB, 0x90, 0x64},  // version 01
        {0xFE, 0xFB, 0x90, 0x64},  // no sync
    };
    for (const auto& bytes : invalid)
        EXPECT_FALSE(MpegAudioStreamParser::readHeader(bytes));
}
