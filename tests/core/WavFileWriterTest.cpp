#include <zentrova/core/WavFileWriter.h>

#include <tests/core/ScratchDirectory.h>
#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>
#include <sndfile.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace zentrova {
namespace {

using Samples = WavFileWriter::Samples;

struct Written {
    bool ok = false;
    std::string failure;
};

// `frames` frames of a ramp per channel, written to `path` by a writer that expects
// `expectedFrames`.
Written writeFile(const std::string& path, Samples samples, uint32_t channels, uint64_t frames,
                  double expectedFrames) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return {false, std::strerror(errno)};
    WavFileWriter writer(samples, 48000, channels, expectedFrames);
    bool ok = writer.open(descriptor);
    std::vector<float> floats(frames * channels);
    std::vector<short> shorts(frames * channels);
    for (size_t i = 0; i < floats.size(); ++i) {
        shorts[i] = static_cast<short>(int(i % 2000) - 1000);
        floats[i] = float(shorts[i]) / 32768.0f;
    }
    if (ok)
        ok = samples == Samples::Int16 ? writer.write(shorts.data(), frames) : writer.write(floats.data(), frames);
    ok = writer.close() && ok;
    ::close(descriptor);
    return {ok, writer.failure()};
}

std::string firstBytes(const std::string& path, size_t count) {
    std::string bytes = test::readAll(path);
    return bytes.substr(0, std::min(count, bytes.size()));
}

// What sox says of the file beyond its figures: a warning, or nothing.
std::string soxWarnings(const std::string& path) {
    std::string warnings;
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"sox", "--i", path}, std::vector<std::string>{"sox", path, "-n", "stat"}}) {
        const test::ToolResult result = test::runTool(argv, 60);
        if (result.exitCode != 0)
            warnings += "exit " + std::to_string(result.exitCode) + ": " + result.err;
        for (size_t at = result.err.find("WARN"); at != std::string::npos; at = result.err.find("WARN", at + 1))
            warnings += result.err.substr(at, result.err.find('\n', at) - at) + "\n";
    }
    return warnings;
}

// Every form the writer makes, 16-bit and float, of one, two and six channels, of a length known
// or not: a plain WAV file that libsndfile reads back sample for sample and sox reads without a
// warning (float samples as WAVE_FORMAT_IEEE_FLOAT with its extension's size, which sox asks for).
TEST(WavFileWriter, EveryFormReadsBackAndSoxReadsItWithoutAWarning) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    test::ScratchDirectory dir;
    const double unknown = std::numeric_limits<double>::infinity();
    for (const Samples samples : {Samples::Int16, Samples::Float32}) {
        for (const uint32_t channels : {1u, 2u, 6u}) {
            for (const double expected : {1000.0, unknown}) {
                const std::string path = dir / ("f" + std::to_string(int(samples)) + "_" + std::to_string(channels) +
                                                (std::isfinite(expected) ? "_known" : "_unknown") + ".wav");
                SCOPED_TRACE(path);
                const Written written = writeFile(path, samples, channels, 1000, expected);
                ASSERT_TRUE(written.ok) << written.failure;
                EXPECT_EQ(firstBytes(path, 4), "RIFF");

                SF_INFO info{};
                SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
                ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
                EXPECT_EQ(info.frames, 1000);
                EXPECT_EQ(info.channels, int(channels));
                EXPECT_EQ(info.samplerate, 48000);
                EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, samples == Samples::Int16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
                // Both forms hold the values exactly: n / 32768 as 16 bits and as a float.
                std::vector<float> back(1000 * channels);
                EXPECT_EQ(sf_read_float(file, back.data(), sf_count_t(back.size())), sf_count_t(back.size()));
                sf_close(file);
                for (size_t i = 0; i < back.size(); ++i)
                    ASSERT_EQ(back[i], float(int(i % 2000) - 1000) / 32768.0f) << i;
                EXPECT_EQ(soxWarnings(path), "");
                EXPECT_LE(std::filesystem::file_size(path), WavFileWriter::fileBytes(1000, channels, samples));
            }
        }
    }
}

// Samples that would pass a plain WAV file's 32-bit sizes make RF64, WAV's large-file form: chosen
// from the length the caller is sure of, so a file is RF64 from its first byte without 4 GiB of
// writing here (a real take past 4 GiB: RecordingEncoderTest).
TEST(WavFileWriter, ALengthPastThePlainSizesIsWrittenAsRf64) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    test::ScratchDirectory dir;
    const struct {
        uint64_t dataBytes;
        bool rf64;
    } sizes[] = {
        {0, false},
        {uint64_t(48000) * 2 * 2 * 3600, false}, // an hour of 48 kHz stereo
        {WavFileWriter::LARGEST_PLAIN_DATA_BYTES, false},
        {WavFileWriter::LARGEST_PLAIN_DATA_BYTES + 1, true},
        {uint64_t(1) << 32, true},
    };
    for (const auto& s : sizes)
        EXPECT_EQ(WavFileWriter::needsRf64(s.dataBytes), s.rf64) << s.dataBytes;
    // A plain WAV file's sizes hold the largest plain data with its header.
    EXPECT_LE(WavFileWriter::LARGEST_PLAIN_DATA_BYTES + 80, uint64_t(0xFFFFFFFF));

    for (const Samples samples : {Samples::Int16, Samples::Float32}) {
        const uint64_t sampleBytes = samples == Samples::Int16 ? 2 : 4;
        const double past = double(WavFileWriter::LARGEST_PLAIN_DATA_BYTES / (2 * sampleBytes) + 1);
        const std::string path = dir / ("large" + std::to_string(int(samples)) + ".wav");
        SCOPED_TRACE(path);
        const Written written = writeFile(path, samples, 2, 4800, past);
        ASSERT_TRUE(written.ok) << written.failure;
        EXPECT_EQ(firstBytes(path, 4), "RF64");
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
        EXPECT_EQ(info.frames, 4800);
        sf_close(file);
        EXPECT_EQ(soxWarnings(path), "");
        EXPECT_LE(std::filesystem::file_size(path), WavFileWriter::fileBytes(4800, 2, samples));
    }
}

// A write the disk refuses fails the writer with the system's reason, and nothing after it is
// written.
TEST(WavFileWriter, AFullDiskFailsWithTheSystemsReason) {
    const int descriptor = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (descriptor < 0)
        GTEST_SKIP() << "no /dev/full";
    for (const Samples samples : {Samples::Int16, Samples::Float32}) {
        WavFileWriter writer(samples, 48000, 2, std::numeric_limits<double>::infinity());
        EXPECT_FALSE(writer.open(descriptor));
        EXPECT_EQ(writer.failure(), std::strerror(ENOSPC));
        const std::vector<float> block(2 * 480);
        EXPECT_FALSE(writer.write(block.data(), 480));
        EXPECT_FALSE(writer.close());
        EXPECT_EQ(writer.failure(), std::strerror(ENOSPC));
    }
    ::close(descriptor);
}

// The saved size counted for a quota holds the file: samples and the largest header.
TEST(WavFileWriter, TheCountedSizeHoldsTheSamplesAndAHeader) {
    EXPECT_EQ(WavFileWriter::fileBytes(48000, 2, Samples::Int16), 48000u * 2 * 2 + WavFileWriter::HEADER_BYTES);
    EXPECT_EQ(WavFileWriter::fileBytes(48000, 2, Samples::Float32), 48000u * 2 * 4 + WavFileWriter::HEADER_BYTES);
    EXPECT_EQ(WavFileWriter::fileBytes(0, 1, Samples::Int16), WavFileWriter::HEADER_BYTES);
}

} // namespace
} // namespace zentrova
