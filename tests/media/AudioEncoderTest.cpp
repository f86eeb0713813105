/*
 * Encodes float and 16-bit buffers to bytes in memory, writes those to a temporary directory and
 * lets independent command line tools judge them. WAV is compared sample by sample, while the
 * lossy codecs are held to channel count, length and a clean decode. The remaining tests pin down
 * the conversion to 16 bits, the interleaving of planar input, and the inputs for which an encoder
 * returns an empty result, with or without a log line.
 */
#include <zentrova/media/AudioEncoder.h>
#include <zentrova/media/Mp3Encoder.h>
#include <zentrova/media/OggEncoder.h>
#include <zentrova/media/WavEncoder.h>

#include "../support/CapturingLogDestination.h"
#include "MediaTestSignals.h"

#include <gtest/gtest.h>

using namespace zentrova;
using namespace zentrova::test;

// Our files read by others: every codec over channel counts and rates.
TEST(AudioEncoder, FilesOpenInTheStandardTools) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    ZENTROVA_REQUIRE_TOOL("mpg123", "mpg123");
    ZENTROVA_REQUIRE_TOOL("ogginfo", "vorbis-tools");
    TemporaryDirectory dir;
    for (Codec codec : {Codec::WAV, Codec::MP3, Codec::OGG}) {
        for (unsigned channels : {1u, 2u}) {
            for (unsigned rate : {22050u, 44100u, 48000u}) {
                SCOPED_TRACE(testing::Message() << fileExtensionFromCodec(codec) << " " << channels << " ch " << rate);
                // Half a second plus 11 frames, so the length is no multiple of the 1152 samples
                // in an MP3 frame and the last frame is only partly filled. At 22050 Hz this gives
                // 11036 frames.
                const unsigned frames = rate / 2 + 11;
                std::vector<float> input = sineFloats(frames, channels, rate);
                AudioBuffer<float> buffer(channels, frames, rate, input.data());
                const std::vector<uint8_t> bytes = AudioEncoder::encode(buffer, codec);
                ASSERT_FALSE(bytes.empty());
                // The name depends on the codec alone, so each round replaces the file of the
                // round before.
                const std::string path = dir.file("ours." + fileExtensionFromCodec(codec));
                ASSERT_TRUE(writeBytes(path, bytes));
                if (codec == Codec::WAV) {
                    EXPECT_EQ(toolNumber(runTool({"soxi", "-c", path})), channels);
                    EXPECT_EQ(toolNumber(runTool({"soxi", "-r", path})), rate);
                    EXPECT_EQ(toolNumber(runTool({"soxi", "-s", path})), frames);
                    EXPECT_EQ(toolNumber(runTool({"soxi", "-b", path})), 16);
                    // The expected shorts repeat the encoder's arithmetic: clamp to -1 to 1, scale
                    // by 32767 and let the cast cut off the fraction.
                    std::vector<short> expected(input.size());
                    for (size_t i = 0; i < input.size(); ++i)
                        expected[i] = static_cast<short>(std::max(-1.0f, std::min(1.0f, input[i])) * 32767.0f);
                    EXPECT_EQ(soxShorts(path), expected);
                } else if (codec == Codec::MP3) {
                    // The file is mono even when the input buffer had two channels.
                    EXPECT_EQ(toolNumber(runTool({"soxi", "-c", path})), 1);
                    EXPECT_EQ(toolNumber(runTool({"soxi", "-r", path})), rate);
                    ZENTROVA_RUN_TOOL(back, {"mpg123", "-q", "--no-gapless", "-w", dir.file("back.wav"), path});
                    EXPECT_EQ(toolNumber(runTool({"soxi", "-c", dir.file("back.wav")})), 1);
                    const long long decoded = toolNumber(runTool({"soxi", "-s", dir.file("back.wav")}));
                    // --no-gapless keeps the padding that the encoder adds, so the decoded length
                    // may exceed the input by up to three frames of 1152 samples, but may never
                    // fall short of it.
                    EXPECT_GE(decoded, frames);
                    EXPECT_LE(decoded, frames + 3 * 1152);
                } else {
                    ToolResult info = runTool({"ogginfo", path});
                    EXPECT_EQ(info.exitCode, 0) << info.out;
                    EXPECT_EQ(info.out.find("WARNING"), std::string::npos) << info.out;
                    EXPECT_NE(info.out.find("Channels: 1"), std::string::npos);
                    EXPECT_NE(info.out.find("Logical stream 1 ended"), std::string::npos);
                    ZENTROVA_RUN_TOOL(back, {"oggdec", "-Q", "-R", "-o", "-", path});
                    // oggdec -R writes bare 16-bit samples and the stream is mono, so each frame
                    // takes two bytes: 11036 frames must give 22072 bytes. Unlike MP3, the length
                    // has to match exactly.
                    EXPECT_EQ(back.out.size(), frames * 2u);
                }
            }
        }
    }
}

TEST(AudioEncoder, FloatSamplesBecome16BitByClampingAndTruncating) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    // 1.5 and -2 are clamped first. 0.99999 * 32767 is about 32766.67 and truncates to 32766,
    // where rounding would give 32767. Scaling by 32767 also means that -1 becomes -32767, so
    // -32768 is never produced.
    std::vector<float> input = {1.5f, 1.0f, 0.99999f, -1.0f, -2.0f, 0.0f};
    AudioBuffer<float> buffer(1, 6, 8000, input.data());
    ASSERT_TRUE(writeBytes(dir.file("clamp.wav"), AudioEncoder::encode(buffer, Codec::WAV)));
    EXPECT_EQ(soxShorts(dir.file("clamp.wav")), (std::vector<short>{32767, 32767, 32766, -32767, -32767, 0}));
}

TEST(AudioEncoder, PlanarBuffersAreWrittenFrameByFrame) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    // 0.5 * 32767 = 16383.5 and 0.25 * 32767 = 8191.75 are both cut towards zero, which is why
    // left and right stay exact mirror images in the first two frames.
    float left[3] = {0.5f, 0.25f, 0.0f}, right[3] = {-0.5f, -0.25f, 1.0f};
    float* channels[2] = {left, right};
    // The false marks the buffer as not interleaved, so the samples come through an array of one
    // pointer per channel.
    AudioBuffer<float> planar(2, 3, false, 16000, channels);
    ASSERT_TRUE(writeBytes(dir.file("planar.wav"), AudioEncoder::encode(planar, Codec::WAV)));
    EXPECT_EQ(soxShorts(dir.file("planar.wav")), (std::vector<short>{16383, -16383, 8191, -8191, 0, 32767}));
    std::vector<short> shortsLeft = {1, 2, 3}, shortsRight = {-1, -2, -3};
    short* shortChannels[2] = {shortsLeft.data(), shortsRight.data()};
    // Input that is already 16-bit must come out unscaled, with only the order changed to left,
    // right, left, right.
    ASSERT_TRUE(writeBytes(dir.file("planar16.wav"),
                           WavEncoder::encode(AudioBuffer<short>(2, 3, false, 16000, shortChannels), 16000)));
    EXPECT_EQ(soxShorts(dir.file("planar16.wav")), (std::vector<short>{1, -1, 2, -2, 3, -3}));
}

TEST(AudioEncoder, AppleHasNoEncoderAndSaysNothing) {
    CapturingLogDestination log;
    std::vector<float> input(6000, 0.1f);
    EXPECT_TRUE(AudioEncoder::encode(AudioBuffer<float>(1, 6000, 44100, input.data()), Codec::APPLE).empty());
    // 9 stands for a value outside the codecs used here; it has to end in the same silent empty
    // result and not in some default encoder.
    EXPECT_TRUE(AudioEncoder::encode(AudioBuffer<float>(1, 6000, 44100, input.data()), static_cast<Codec>(9)).empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST(AudioEncoder, Mp3AndOggEncodersTakeOnlyMonoBuffers) {
    std::vector<short> samples(12000, 100);
    // Both buffers view the same 12000 shorts, as 2 * 6000 and as 1 * 12000, so the channel count
    // is the only thing that can make one fail and the other pass.
    AudioBuffer<short> stereo(2, 6000, 44100, samples.data());
    AudioBuffer<short> mono(1, 12000, 44100, samples.data());
    CapturingLogDestination log(LogLevel::Error);
    EXPECT_TRUE(Mp3Encoder::encode(stereo, 44100).empty());
    EXPECT_TRUE(OggEncoder::encode(stereo, 44100).empty());
    // One line from each encoder, and both with the same text.
    ASSERT_EQ(log.lines().size(), 2u);
    for (const auto& [level, message] : log.lines())
        EXPECT_EQ(message, "Error: Can only encode mono audio.");
    EXPECT_FALSE(Mp3Encoder::encode(mono, 44100).empty());
    EXPECT_FALSE(OggEncoder::encode(mono, 44100).empty());
}
