/*
 * Exercises WavDecoder in its two forms: the static decode calls, which append a whole recording
 * from bytes or a path to a vector, and the streaming reader, which opens a path and fetches
 * blocks of frames by position. Sox and WavEncoder supply ordinary files, while the last test
 * builds RIFF files byte by byte. The whole-file result, first checked against known values, then
 * serves as the reference for the streamed one. Failures differ by form: decode returns false,
 * logs an error and leaves the samples alone, while the reader's constructor throws
 * std::runtime_error.
 */
#include <zentrova/media/WavDecoder.h>
#include <zentrova/media/WavEncoder.h>

#include "../support/CapturingLogDestination.h"
#include "MediaTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// Builds a reader only to see it fail. If the constructor succeeds, the returned marker matches
// none of the expected messages, so the calling test fails; an exception of another type is not
// caught here.
std::string runtimeErrorText(const std::string& path) {
    try {
        WavDecoder reader(path);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no exception>";
}

} // namespace

TEST(WavDecoder, FilesFromSoxDecodeToTheirLengthAndLevel) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    struct Case {
        const char* name;
        std::vector<std::string> options;
        unsigned channels;
        unsigned rate;
    };
    // The cases vary sample format, channel count and rate together; the options go to sox
    // unchanged, ahead of the output path.
    const Case cases[] = {
        {"pcm16.wav", {"-b", "16"}, 2, 44100},
        {"pcm24.wav", {"-b", "24"}, 1, 48000},
        {"float.wav", {"-e", "floating-point", "-b", "32"}, 2, 22050},
        {"three.wav", {"-b", "16"}, 3, 8000},
        {"plain24.wav", {"-b", "24", "-t", "wavpcm"}, 2, 96000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        std::vector<std::string> args = {"sox", "-n", "-r", std::to_string(c.rate), "-c", std::to_string(c.channels)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        for (const char* a : {"synth", "1.25", "sine", "300", "vol", "0.7"})
            args.push_back(a);
        // Sox expects the output file before the effects. The loop above appended six effect
        // words, so end() - 6 is the position of "synth".
        args.insert(args.end() - 6, path);
        ZENTROVA_RUN_TOOL(made, args);

        // Two separate vectors, because decode appends: reusing one would leave the recording in
        // it twice.
        std::vector<float> fromBytes, fromPath;
        unsigned rate = 0, channels = 0;
        ASSERT_TRUE(WavDecoder::decode(readBytes(path), fromBytes, rate, channels));
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(channels, c.channels);
        // soxi -s counts samples per channel, hence the division. For 1.25 seconds at 44100 Hz
        // that is 55125 frames, or 110250 floats in stereo.
        EXPECT_EQ(fromBytes.size() / c.channels, toolNumber(runTool({"soxi", "-s", path})));
        ZENTROVA_RUN_TOOL(stats, {"sox", path, "-n", "stats"});
        // The level is compared with sox's own measurement, which would expose a wrong scale that
        // a length check cannot see.
        EXPECT_NEAR(rmsDb(fromBytes), soxStat(stats.err, "RMS lev dB"), 0.1);
        ASSERT_TRUE(WavDecoder::decode(path, fromPath, rate, channels));
        EXPECT_EQ(fromPath, fromBytes);
    }
    // 16-bit samples come back as the file's values divided by 32767, exactly.
    std::vector<float> samples;
    unsigned rate = 0, channels = 0;
    ASSERT_TRUE(WavDecoder::decode(dir.file("pcm16.wav"), samples, rate, channels));
    std::vector<short> values = soxShorts(dir.file("pcm16.wav"));
    ASSERT_EQ(samples.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(samples[i], values[i] / 32767.0f) << i;
}

TEST(WavDecoder, AppendsAfterWhatTheVectorHolds) {
    // Six values in two channels make three frames. They include both ends of the 16-bit range:
    // -32768 / 32767 lies just below -1.0, so the expected result shows that the decoder does not
    // clamp.
    const std::vector<short> values = {32767, -32768, 0, 1, -1, 12345};
    std::vector<float> samples = {7.0f, 8.0f};
    unsigned rate = 0, channels = 0;
    ASSERT_TRUE(WavDecoder::decode(WavEncoder::encode(values, 16000, 2), samples, rate, channels));
    EXPECT_EQ(rate, 16000u);
    EXPECT_EQ(channels, 2u);
    const std::vector<float> expected = {7.0f, 8.0f, 1.0f, -32768 / 32767.0f, 0.0f, 1 / 32767.0f, -1 / 32767.0f,
                                         12345 / 32767.0f};
    EXPECT_EQ(samples, expected);
}

TEST(WavDecoder, AFileWithoutFramesSucceedsWithNothingAppended) {
    const short none = 0;
    std::vector<float> samples = {0.25f};
    unsigned rate = 0, channels = 0;
    // The pointer is valid but the frame count is 0, so the file is only a header. Rate and
    // channels must still be reported from it, and the success must not be taken for a failure
    // because no samples came.
    ASSERT_TRUE(WavDecoder::decode(WavEncoder::encode(&none, 0, 32000, 3), samples, rate, channels));
    EXPECT_EQ(samples, std::vector<float>{0.25f});
    EXPECT_EQ(rate, 32000u);
    EXPECT_EQ(channels, 3u);
}

TEST(WavDecoder, HundredThousandFramesReadWholeAndStreamed) {
    TemporaryDirectory dir;
    const std::vector<short> values = sineShorts(100000, 2, 44100, 1234.5);
    ASSERT_TRUE(writeBytes(dir.file("long.wav"), WavEncoder::encode(values, 44100, 2)));
    std::vector<float> whole;
    unsigned rate = 0, channels = 0;
    ASSERT_TRUE(WavDecoder::decode(dir.file("long.wav"), whole, rate, channels));
    ASSERT_EQ(whole.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(whole[i], values[i] / 32767.0f) << i;

    // One reader serves all the reads below, so each request must find its own position whatever
    // was read before.
    WavDecoder reader(dir.file("long.wav"));
    EXPECT_EQ(reader.getNumberOfChannels(), 2u);
    EXPECT_EQ(reader.getSampleRate(), 44100u);
    EXPECT_EQ(reader.getNumberOfFrames(), 100000u);
    // Blocks of odd sizes, out of order, across the reader's steps (8192 frames), and requests of
    // many steps, whole and not.
    struct Read {
        unsigned start, frames;
    };
    // Read{8191, 2} crosses the first step boundary with one frame on each side. Read{16383, 8194}
    // takes the last frame of one step, a whole step, and the first frame of the next. Read{8192,
    // 91808} starts on a boundary and stops exactly at frame 100000.
    for (auto [start, frames] : {Read{0, 48000}, Read{96000, 4000}, Read{47999, 2}, Read{8191, 2}, Read{3, 777},
                                 Read{16383, 8194}, Read{0, 100000}, Read{8192, 91808}}) {
        // The filler 9.0f lies outside the range of decoded 16-bit samples, so any position the
        // reader failed to write shows up in the comparison.
        std::vector<float> block(size_t(frames) * 2, 9.0f);
        ASSERT_TRUE(reader.read(block.data(), start, frames)) << start;
        ASSERT_TRUE(std::equal(block.begin(), block.end(), whole.begin() + size_t(start) * 2)) << start;
    }
    // Past the end: silence after the last frame; at the end: nothing written.
    std::vector<float> tail(20, 9.0f);
    // Five frames remain from 99995, which fill the first 10 of the 20 floats; the other five
    // frames asked for must be overwritten with zeros.
    EXPECT_TRUE(reader.read(tail.data(), 99995, 10));
    EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 10, whole.end() - 10));
    EXPECT_EQ(tail[10], 0.0f);
    EXPECT_EQ(tail[19], 0.0f);
    std::vector<float> untouched(4, 9.0f);
    EXPECT_FALSE(reader.read(untouched.data(), 100000, 2));
    // A start this large fits in 32 unsigned bits but not in a signed int, and multiplied by two
    // channels it would wrap in 32 bits.
    EXPECT_FALSE(reader.read(untouched.data(), 4000000000u, 2));
    EXPECT_EQ(untouched, std::vector<float>(4, 9.0f));
}

TEST(WavDecoder, StreamingReaderRefusesWhatItCannotRead) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    ASSERT_TRUE(writeBytes(dir.file("page.wav"), {'<', 'h', 't', 'm', 'l', '>'}));
    ZENTROVA_RUN_TOOL(aiff, {"sox", "-n", "-r", "8000", "-b", "16", dir.file("tone.aiff"), "synth", "0.1", "sine", "300"});
    CapturingLogDestination log;
    // A missing file and a directory are both refused without a log line. The HTML page further
    // down throws the same text but also logs one, so the log is what tells the two failures
    // apart.
    EXPECT_EQ(runtimeErrorText(dir.file("missing.wav")), "Path not readable");
    EXPECT_EQ(runtimeErrorText(dir.path()), "Path not readable");
    EXPECT_TRUE(log.lines().empty());
    log.clear();
    EXPECT_EQ(runtimeErrorText(dir.file("page.wav")), "Path not readable");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].second, "Could not create Wav reader for audio data");
    // A file of another format is named by what it holds, before libsndfile (which reads it) is
    // given it.
    log.clear();
    EXPECT_EQ(runtimeErrorText(dir.file("tone.aiff")), "The file holds AIFF audio, not WAV");
    EXPECT_TRUE(log.lines().empty());
}

// An Ogg Vorbis file with a damaged first page (a fuzzer's finding, after its selector byte): read
// by libsndfile, it leaked the stream description libsndfile had begun. Refused on every road.
TEST(WavDecoder, ADamagedOggFileIsRefusedOnEveryRoadAndLeaksNothing) {
    std::vector<uint8_t> damaged = readBytes(std::string(ZENTROVA_SOURCE_DIR) + "/fuzz/corpus/decoders/wav_memory_damaged_ogg");
    // Erasing from an empty vector is undefined, and a nearly empty input would be refused for its
    // length instead of its damage.
    ASSERT_GT(damaged.size(), 4u);
    damaged.erase(damaged.begin());
    TemporaryDirectory dir;
    ASSERT_TRUE(writeBytes(dir.file("damaged.wav"), damaged));
    CapturingLogDestination log;
    // Both decode overloads must refuse the same bytes and keep the sample already in the vector;
    // the streaming constructor is tried after the loop.
    for (const bool fromFile : {false, true}) {
        std::vector<float> samples = {1.0f};
        unsigned rate = 5, channels = 6;
        EXPECT_FALSE(fromFile ? WavDecoder::decode(dir.file("damaged.wav"), samples, rate, channels)
                              : WavDecoder::decode(damaged, samples, rate, channels));
        EXPECT_EQ(samples, std::vector<float>{1.0f});
    }
    EXPECT_THROW({ WavDecoder reader(dir.file("damaged.wav")); }, std::runtime_error);
    EXPECT_FALSE(log.lines().empty());
}

TEST(WavDecoder, WholeFileFailuresAreLoggedAndLeaveTheSamples) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    ASSERT_TRUE(writeBytes(dir.file("page.wav"), {'<', 'h', 't', 'm', 'l', '>'}));
    ZENTROVA_RUN_TOOL(flac, {"sox", "-n", "-r", "8000", "-b", "16", dir.file("tone.flac"), "synth", "0.1", "sine", "300"});
    // Each case wraps one decode overload in a common signature, so the loop can check result,
    // samples and log in the same way for bytes and paths.
    struct Case {
        std::function<bool(std::vector<float>&, unsigned&, unsigned&)> decode;
        std::string message;
    };
    // Failures from memory share one general message, as there is no path to name. Failures from a
    // path name it, separate a file that cannot be opened from one that cannot be parsed, and for
    // the FLAC file also say which format was found.
    const Case cases[] = {
        {[](auto& s, auto& r, auto& c) { return WavDecoder::decode(std::vector<uint8_t>{}, s, r, c); },
         "Could not create Wav reader for audio data"},
        {[&](auto& s, auto& r, auto& c) { return WavDecoder::decode(readBytes(dir.file("tone.flac")), s, r, c); },
         "Could not create Wav reader for audio data"},
        {[&](auto& s, auto& r, auto& c) { return WavDecoder::decode(dir.file("missing.wav"), s, r, c); },
         "Could not open Wav file: " + dir.file("missing.wav")},
        {[&](auto& s, auto& r, auto& c) { return WavDecoder::decode(dir.path(), s, r, c); },
         "Could not open Wav file: " + dir.path()},
        {[&](auto& s, auto& r, auto& c) { return WavDecoder::decode(dir.file("page.wav"), s, r, c); },
         "Could not create Wav reader for file: " + dir.file("page.wav")},
        {[&](auto& s, auto& r, auto& c) { return WavDecoder::decode(dir.file("tone.flac"), s, r, c); },
         "Could not create Wav reader for file: " + dir.file("tone.flac") + ": The file holds FLAC audio, not WAV"},
    };
    for (const auto& c : cases) {
        // A new log for each case makes the count of one line apply to this call alone.
        CapturingLogDestination log;
        std::vector<float> samples = {1.0f, 2.0f};
        unsigned rate = 5, channels = 6;
        EXPECT_FALSE(c.decode(samples, rate, channels));
        EXPECT_EQ(samples, (std::vector<float>{1.0f, 2.0f}));
        ASSERT_EQ(log.lines().size(), 1u) << c.message;
        EXPECT_EQ(log.lines()[0].first, LogLevel::Error);
        EXPECT_EQ(log.lines()[0].second, c.message);
    }
}

// A streamed file is read as libsndfile reads the whole file, whether it is plain 16-bit PCM (read
// directly) or anything else (left to libsndfile): the same rate, channels, frames and samples.
TEST(WavDecoder, StreamedFilesReadAsTheWholeFileDecoderReadsThem) {
    // Appends the lowest size bytes of value, least significant first, as RIFF requires: 32000
    // (0x7D00) in four bytes becomes 00 7D 00 00.
    auto number = [](std::vector<uint8_t>& bytes, uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(uint8_t(value >> (8 * i)));
    };
    // Copies exactly four characters; the terminating zero of the string must not get into the
    // file.
    auto text = [](std::vector<uint8_t>& bytes, const char* four) { bytes.insert(bytes.end(), four, four + 4); };
    // A RIFF WAVE file: a "fmt " chunk of `formatBytes`, then the chunks in `between`, then "data"
    // announcing `dataBytes`, holding `frames` frames of 16-bit (or `bits`) samples.
    struct File {
        const char* name;
        uint16_t tag;          // 1 PCM, 3 float, 0xFFFE extensible
        uint16_t bits;
        uint32_t formatBytes;  // 16, 18 or 40
        bool betweenChunk;     // an odd-sized "LIST" chunk, padded, before the data
        int64_t dataDelta;     // added to the data chunk's true size in its header
    };
    // The last two entries announce a data size that does not match their contents; the others are
    // well formed and vary the format chunk, the sample type or the chunk order.
    const File files[] = {
        {"plain", 1, 16, 16, false, 0},      {"with-cbsize", 1, 16, 18, false, 0},
        {"extensible", 0xFFFE, 16, 40, false, 0}, {"chunk-before-data", 1, 16, 16, true, 0},
        {"24-bit", 1, 24, 16, false, 0},     {"float", 3, 32, 16, false, 0},
        {"data-past-the-end", 1, 16, 16, false, 4000}, {"half-a-frame", 1, 16, 16, false, -2},
    };
    TemporaryDirectory dir;
    const uint32_t channels = 2, rate = 32000, frames = 3000;
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        const uint32_t sampleBytes = f.bits / 8;
        std::vector<uint8_t> samples;
        for (uint32_t i = 0; i < frames * channels; ++i) {
            const double value = std::sin(double(i) * 0.37) * 0.8;
            // Float samples are stored by bit pattern, so memcpy moves the bits into an integer
            // that number can write out.
            if (f.tag == 3) {
                const float sample = float(value);
                uint32_t word;
                std::memcpy(&word, &sample, 4);
                number(samples, word, 4);
            } else {
                // Scales to the sample width: 0.8 becomes about 26214 at 16 bits. Negative values
                // pass through int32_t first, so the low two or three bytes that number keeps are
                // correct two's complement.
                number(samples, uint32_t(int32_t(value * double(1 << (f.bits - 1)))), int(sampleBytes));
            }
        }
        std::vector<uint8_t> body;
        text(body, "WAVE");
        text(body, "fmt ");
        number(body, f.formatBytes, 4);
        number(body, f.tag, 2);
        number(body, channels, 2);
        number(body, rate, 4);
        // Bytes per second, then bytes per frame: 128000 and 4 for 16-bit stereo at 32000 Hz.
        number(body, rate * channels * sampleBytes, 4);
        number(body, channels * sampleBytes, 2);
        number(body, f.bits, 2);
        // The size of the extension that follows: 0 for the 18-byte format chunk, 22 for the
        // 40-byte one, where 2 + 4 + 16 bytes come next.
        if (f.formatBytes >= 18)
            number(body, f.formatBytes == 40 ? 22 : 0, 2);
        if (f.formatBytes == 40) {
            number(body, f.bits, 2);
            number(body, 3, 4); // front left and right
            const uint8_t pcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                     0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
            body.insert(body.end(), pcm, pcm + 16);
        }
        if (f.betweenChunk) {
            text(body, "LIST");
            // The size of 5 covers "INFO" and the single 'x' but not the pad byte, which RIFF
            // requires after an odd-sized chunk. A reader that skips only five bytes would look
            // for "data" one byte too early.
            number(body, 5, 4);
            text(body, "INFO");
            body.push_back('x');
            body.push_back(0); // the pad byte
        }
        text(body, "data");
        // The true size is 12000 bytes for 16-bit samples. A delta of 4000 announces 16000, more
        // than the file holds; -2 announces 11998, which is 2999 frames and one stray sample. The
        // sum is signed so that a negative delta works.
        number(body, uint32_t(int64_t(samples.size()) + f.dataDelta), 4);
        body.insert(body.end(), samples.begin(), samples.end());
        std::vector<uint8_t> bytes;
        text(bytes, "RIFF");
        // The RIFF size counts everything after this field, starting with "WAVE", so it is the
        // length of body and stays true even when the data size is not.
        number(bytes, uint32_t(body.size()), 4);
        bytes.insert(bytes.end(), body.begin(), body.end());
        const std::string path = dir.file(std::string(f.name) + ".wav");
        ASSERT_TRUE(writeBytes(path, bytes));

        std::vector<float> whole;
        unsigned wholeRate = 0, wholeChannels = 0;
        ASSERT_TRUE(WavDecoder::decode(path, whole, wholeRate, wholeChannels));
        WavDecoder reader(path);
        EXPECT_EQ(reader.getSampleRate(), wholeRate);
        EXPECT_EQ(reader.getNumberOfChannels(), wholeChannels);
        // The frame count is compared with the whole-file result and not with 3000, since a
        // changed data size may change it.
        ASSERT_EQ(size_t(reader.getNumberOfFrames()) * wholeChannels, whole.size());
        // Without this, two empty results would agree and the case would prove nothing.
        ASSERT_GT(whole.size(), 0u);
        std::vector<float> streamed(whole.size(), 9.0f);
        ASSERT_TRUE(reader.read(streamed.data(), 0, reader.getNumberOfFrames()));
        EXPECT_EQ(streamed, whole);
        // And from the middle, as a player seeks.
        std::vector<float> middle(200 * size_t(wholeChannels), 9.0f);
        // Starts at frame 1001, so the expected samples begin 1001 times the channel count into
        // the whole recording.
        ASSERT_TRUE(reader.read(middle.data(), 1001, 200));
        EXPECT_TRUE(std::equal(middle.begin(), middle.end(), whole.begin() + 1001 * std::ptrdiff_t(wholeChannels)));
    }
}
