#include <zentrova/media/RecordingFileWriter.h>

#include <zentrova/media/OggDecoder.h>
#include <zentrova/media/RecordingEncoder.h>
#include <zentrova/media/RecordingWriter.h>
#include <zentrova/media/TemporaryRecording.h>

#include "../support/ToolRunner.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// The 16-bit samples of a WAV or RF64 file, interleaved; empty when it cannot be read.
std::vector<short> wavSamples(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return {};
    std::vector<short> samples(size_t(info.frames) * info.channels);
    (void)sf_read_short(file, samples.data(), sf_count_t(samples.size()));
    sf_close(file);
    return samples;
}

// Planar blocks of a signal that differs in each channel, some of it clipped.
struct Signal {
    Signal(uint32_t channels, uint32_t frames) : planar(channels, std::vector<float>(frames)) {
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t f = 0; f < frames; ++f)
                planar[c][f] = float(std::sin(double(f) * 0.01 * (c + 1))) * 1.1f;
    }
    // Hands each block, as a planar buffer at `rate`, to `take`.
    template <typename Take>
    void blocks(uint32_t blockFrames, uint32_t rate, Take take) {
        const auto frames = static_cast<uint32_t>(planar[0].size());
        for (uint32_t at = 0; at < frames; at += blockFrames) {
            std::vector<float*> pointers;
            for (std::vector<float>& channel : planar)
                pointers.push_back(channel.data() + at);
            const uint32_t n = std::min(blockFrames, frames - at);
            take(AudioBuffer<float>(static_cast<unsigned>(pointers.size()), n, false, rate, pointers.data()), n);
        }
    }
    std::vector<std::vector<float>> planar;
};

} // namespace

// What an offline render writes as it renders is what the recorder wrote through its temporary
// recording: the same bytes (WAV, MP3), the same samples (Ogg, whose stream serial is drawn at
// random), at the render rate and converted to another, in blocks shorter and longer than a
// conversion step; a WAV file whose length is not known ahead holds the same samples in a plain
// WAV file all the same.
TEST(RecordingFileWriter, WritesWhatTheTemporaryRecordingWrote) {
    struct Case {
        Codec codec;
        uint32_t channels;
        uint32_t inputRate;
        uint32_t recordingRate;
        uint32_t blockFrames;
        bool lengthKnown;
    };
    const Case cases[] = {
        {Codec::WAV, 2, 44100, 44100, 441, true},   {Codec::WAV, 3, 22050, 48000, 10000, true},
        {Codec::WAV, 2, 48000, 48000, 480, false},  {Codec::WAV, 1, 48000, 8000, 960, false},
        {Codec::MP3, 2, 44100, 44100, 441, true},   {Codec::MP3, 1, 48000, 22050, 480, true},
        {Codec::OGG, 2, 48000, 48000, 480, true},   {Codec::OGG, 1, 44100, 16000, 9000, false},
    };
    TemporaryDirectory dir;
    int n = 0;
    for (const Case& c : cases) {
        ++n;
        SCOPED_TRACE("case " + std::to_string(n));
        Signal signal(c.channels, 40000);
        const std::string before = dir.file("before" + std::to_string(n));
        const std::string after = dir.file("after" + std::to_string(n));
        {
            TemporaryRecording recording(dir.file("rec"), c.channels);
            recording.open();
            RecordingWriter writer(recording, c.channels, c.recordingRate);
            writer.noteInputRate(c.inputRate);
            ASSERT_TRUE(writer.prepare(false));
            signal.blocks(c.blockFrames, c.inputRate,
                          [&](const AudioBuffer<float>& block, uint32_t frames) { writer.writeBlock(block, frames); });
            writer.drain(nullptr, true);
            recording.close();
            std::string failure;
            ASSERT_TRUE(RecordingEncoder::save(recording, before, c.codec, c.recordingRate, nullptr, &failure))
                << failure;
        }
        const double expected = c.lengthKnown ? std::ceil(40000.0 * c.recordingRate / c.inputRate) + 64
                                              : std::numeric_limits<double>::infinity();
        RecordingFileWriter writer(after, c.codec, c.channels, c.inputRate, c.recordingRate, expected);
        ASSERT_TRUE(writer.open()) << writer.failure();
        signal.blocks(c.blockFrames, c.inputRate, [&](const AudioBuffer<float>& block, uint32_t frames) {
            EXPECT_TRUE(writer.writeBlock(block, frames));
        });
        EXPECT_FALSE(std::filesystem::exists(after)) << "in place before it was whole";
        ASSERT_TRUE(writer.finish()) << writer.failure();

        if (c.codec == Codec::OGG) {
            std::vector<float> samplesBefore, samplesAfter;
            unsigned rate = 0, channels = 0;
            ASSERT_TRUE(OggDecoder::decode(readBytes(before), samplesBefore, rate, channels));
            ASSERT_TRUE(OggDecoder::decode(readBytes(after), samplesAfter, rate, channels));
            EXPECT_EQ(rate, c.recordingRate);
            EXPECT_EQ(samplesAfter, samplesBefore);
        } else if (c.codec == Codec::MP3 || c.lengthKnown) {
            EXPECT_EQ(readBytes(after), readBytes(before));
        } else {
            // Begun as RF64 and made a plain WAV file at its close: RIFF, with the room the larger
            // header took kept as a chunk every reader skips.
            const std::vector<uint8_t> bytes = readBytes(after);
            ASSERT_GE(bytes.size(), 4u);
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
        }
        if (c.codec == Codec::WAV) {
            EXPECT_FALSE(wavSamples(after).empty());
            EXPECT_EQ(wavSamples(after), wavSamples(before));
        }
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().rfind(".zentrova-", 0), std::string::npos) << entry.path();
    }
}

// A writer that is not finished leaves nothing: neither under the name nor beside it, and an
// earlier file of the name stays as it was. A file that cannot be made says why.
TEST(RecordingFileWriter, AWriterNotFinishedLeavesTheEarlierFile) {
    TemporaryDirectory dir;
    const std::string path = dir.file("take.wav");
    std::ofstream(path) << "earlier";
    Signal signal(2, 4800);
    {
        RecordingFileWriter writer(path, Codec::WAV, 2, 48000, 48000, 4800);
        ASSERT_TRUE(writer.open()) << writer.failure();
        signal.blocks(480, 48000, [&](const AudioBuffer<float>& block, uint32_t frames) {
            EXPECT_TRUE(writer.writeBlock(block, frames));
        });
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"take.wav"});
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "earlier");

    RecordingFileWriter nowhere(dir.file("missing/take.mp3"), Codec::MP3, 1, 48000, 48000, 4800);
    EXPECT_FALSE(nowhere.open());
    EXPECT_EQ(nowhere.failure(), "No such file or directory");
    RecordingFileWriter apple(dir.file("take.m4a"), Codec::APPLE, 1, 48000, 48000, 4800);
    EXPECT_FALSE(apple.open());
    EXPECT_EQ(apple.failure(), "no encoder for its codec");
}
