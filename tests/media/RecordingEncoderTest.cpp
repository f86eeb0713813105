#include <zentrova/media/RecordingEncoder.h>

#include <zentrova/media/TemporaryRecording.h>

#include "../support/ToolRunner.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// The samples an MP3 stream holds: its frames walked header by header (MPEG 1, 2 and 2.5, layer
// III, as LAME writes them); 0 at a byte that is not a frame header.
uint64_t mp3Samples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const uint64_t size = std::filesystem::file_size(path);
    static const int kBitRates[2][16] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
                                         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
    static const int kRates[4][4] = {{11025, 12000, 8000, 0}, {0, 0, 0, 0}, {22050, 24000, 16000, 0},
                                     {44100, 48000, 32000, 0}};
    uint64_t samples = 0;
    for (uint64_t at = 0; at + 4 <= size;) {
        unsigned char header[4];
        in.seekg(std::streamoff(at));
        in.read(reinterpret_cast<char*>(header), 4);
        if (!in || header[0] != 0xFF || (header[1] & 0xE0) != 0xE0 || (header[1] & 0x06) != 0x02)
            return 0;
        const int version = (header[1] >> 3) & 3; // 3: MPEG 1, 2: MPEG 2, 0: MPEG 2.5
        const int bitRate = kBitRates[version == 3 ? 0 : 1][header[2] >> 4];
        const int rate = kRates[version][(header[2] >> 2) & 3];
        if (bitRate == 0 || rate == 0)
            return 0;
        const int padding = (header[2] >> 1) & 1;
        const bool mpeg1 = version == 3;
        at += uint64_t((mpeg1 ? 144000 : 72000) * bitRate / rate + padding);
        samples += mpeg1 ? 1152 : 576;
    }
    return samples;
}

} // namespace

// A recording past 2^32 frames is encoded whole (the encoders count in 64 bits), never cut at
// 2^32 and reported saved. Its temporary file is /dev/full: every block is lost and kept as
// silence of its length, so the recording takes no disk. Encoding 2^32 samples takes LAME about
// half an hour on one core: the test runs when ZENTROVA_LONG_TESTS is set.
TEST(RecordingEncoder, AnMp3RecordingPastTwoToTheThirtyTwoFramesIsEncodedWhole) {
    if (std::getenv("ZENTROVA_LONG_TESTS") == nullptr)
        GTEST_SKIP() << "encodes 2^32 samples (half an hour or more): set ZENTROVA_LONG_TESTS=1 to run it";
    TemporaryDirectory dir;
    std::filesystem::create_symlink("/dev/full", dir.file("rec"));
    TemporaryRecording recording(dir.file("rec"), 1);
    recording.open();
    const uint64_t frames = (uint64_t(1) << 32) + 576 * 100;
    recording.writeSilence(frames);
    recording.close();
    ASSERT_EQ(recording.getRecordedFrames(), frames);
    const std::string path = dir.file("long.mp3");
    ASSERT_TRUE(RecordingEncoder::save(recording, path, Codec::MP3, 8000));
    // LAME adds its delay and pads the last frame: at least every frame recorded, and not a frame
    // of 576 samples more than those and a few frames of delay and padding.
    const uint64_t samples = mp3Samples(path);
    EXPECT_GE(samples, frames);
    EXPECT_LE(samples, frames + 8 * 576);
}

// A recording past 4 GiB of 16-bit samples (2^31 mono frames and more, some 12 hours at 48 kHz)
// is saved whole, as RF64, and read back with every frame. Its temporary file is /dev/full, as
// above; the WAV file takes 4 GiB of disk and a minute or more to write: the test runs when
// ZENTROVA_LONG_TESTS is set.
TEST(RecordingEncoder, AWavRecordingPastFourGibibytesIsSavedWholeAsRf64) {
    if (std::getenv("ZENTROVA_LONG_TESTS") == nullptr)
        GTEST_SKIP() << "writes a WAV file of 4 GiB: set ZENTROVA_LONG_TESTS=1 to run it";
    TemporaryDirectory dir;
    std::filesystem::create_symlink("/dev/full", dir.file("rec"));
    TemporaryRecording recording(dir.file("rec"), 1);
    recording.open();
    const uint64_t frames = (uint64_t(1) << 31) + 4800;
    recording.writeSilence(frames);
    recording.close();
    const std::string path = dir.file("long.wav");
    std::string failure;
    ASSERT_TRUE(RecordingEncoder::save(recording, path, Codec::WAV, 48000, nullptr, &failure)) << failure;
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    EXPECT_EQ(std::string(magic, 4), "RF64");
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, sf_count_t(frames));
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    sf_close(file);
}
