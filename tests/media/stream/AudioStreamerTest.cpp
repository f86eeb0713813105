#include <zentrova/media/stream/AudioStreamer.h>

#include <zentrova/core/Logger.h>
#include <zentrova/platform/linux/PacketToPcmConverter.h>

#include "StreamTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// Stands in for the loader's delivery thread: hands a file's bytes to the streamer in small
// pieces, as many as it takes to reach a number of queued packets.
class Feed {
public:
    Feed(AudioStreamer& streamer, std::vector<uint8_t> bytes) : streamer_(streamer), bytes_(std::move(bytes)) {}

    // Feeds 50 bytes; false at the end of the file.
    bool step() {
        if (pos_ >= bytes_.size())
            return false;
        const size_t n = std::min<size_t>(50, bytes_.size() - pos_);
        streamer_.downloaderDidReceiveData(downloader_, bytes_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    void all() {
        while (step()) {
        }
    }

private:
    AudioStreamer& streamer_;
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
    AudioDownloader downloader_;
};

class AudioStreamerTest : public ::testing::Test {
protected:
    void SetUp() override { streamServer(); }
};

} // namespace

TEST_F(AudioStreamerTest, IsSilentUntilASecondOfPacketsIsQueued) {
    auto streamer = AudioStreamer::create();
    ASSERT_TRUE(streamer);
    streamer->play();
    Feed feed(*streamer, streamFileBytes("tone1k.mp3"));
    std::vector<int16_t> out(512);
    // 1152 frames at 44.1 kHz: 38 packets are 0.993 s; the 39th completes the second.
    while (streamer->getQueuedPacketCount() < 39) {
        ASSERT_TRUE(feed.step());
        if (streamer->getQueuedPacketCount() < 39) {
            ASSERT_EQ(streamer->getAudioBus().readRenderData(out.data(), 512), 0u) << streamer->getQueuedPacketCount();
        }
    }
    EXPECT_EQ(streamer->getQueuedPacketCount(), 39u);
    EXPECT_EQ(streamer->getAudioBus().readRenderData(out.data(), 512), 512u);
}

TEST_F(AudioStreamerTest, ConvertsOnePacketsFramesAtATimeAtEitherRate) {
    for (uint32_t rate : {48000u, 44100u}) {
        auto streamer = AudioStreamer::create();
        streamer->streamPlayerNodeDidChangeSampleRate(nullptr, rate);
        Feed feed(*streamer, streamFileBytes("tone1k.mp3"));
        feed.all();
        const size_t before = streamer->getQueuedPacketCount();
        for (int i = 0; i < 20; ++i) {
            const PcmBuffer* buffer = streamer->readAudioBufferForPCMBufferStreamAudioBus();
            ASSERT_NE(buffer, nullptr) << rate;
            EXPECT_EQ(buffer->frameLength, 1152u) << rate;
            EXPECT_EQ(buffer->stride, 2u);
        }
        // 1152 frames at 48 kHz take about 1058 source frames: fewer packets than steps.
        const size_t used = before - streamer->getQueuedPacketCount();
        if (rate == 48000) {
            EXPECT_LT(used, 20u);
            EXPECT_GE(used, 17u);
        } else {
            EXPECT_NEAR(double(used), 20.0, 1.0);
        }
    }
}

TEST_F(AudioStreamerTest, FirstRateReportKeepsPlayingLaterOnesClearIt) {
    auto streamer = AudioStreamer::create();
    streamer->play();
    Feed feed(*streamer, streamFileBytes("tone1k.mp3"));
    feed.all();
    const size_t queued = streamer->getQueuedPacketCount();
    streamer->streamPlayerNodeDidChangeSampleRate(nullptr, 44100);
    EXPECT_TRUE(streamer->isPlaying());
    EXPECT_EQ(streamer->getQueuedPacketCount(), queued);
    std::vector<int16_t> out(2048);
    ASSERT_EQ(streamer->getAudioBus().readRenderData(out.data(), 2048), 2048u);

    streamer->streamPlayerNodeDidChangeSampleRate(nullptr, 44100);  // the same rate: nothing changes
    EXPECT_TRUE(streamer->isPlaying());
    streamer->streamPlayerNodeDidChangeSampleRate(nullptr, 48000);
    EXPECT_FALSE(streamer->isPlaying());
    EXPECT_EQ(streamer->getQueuedPacketCount(), 0u);
    EXPECT_EQ(streamer->getAudioBus().readRenderData(out.data(), 2048), 0u);
}

// The audio thread never builds a decoder: not for the first rate report, not for a later one that
// empties the queues, not for the decoder reset a stop asks for. Each time it plays on with a
// decoder made on the delivery or the control thread.
TEST_F(AudioStreamerTest, ResetsAndRateChangesBuildNoDecoderOnTheAudioThread) {
    auto streamer = AudioStreamer::create();
    const std::vector<uint8_t> file = streamFileBytes("tone1k.mp3");
    // One step of the audio thread, on a thread of its own: what it read, and how many decoders
    // it made meanwhile.
    struct Step {
        uint32_t read = 0;
        uint64_t decoders = 0;
    };
    const auto onAudioThread = [&](uint32_t rate) {
        Step step;
        std::thread audio([&] {
            std::vector<int16_t> out(2048);
            streamer->streamPlayerNodeDidChangeSampleRate(nullptr, rate);
            step.read = streamer->getAudioBus().readRenderData(out.data(), 2048);
            step.decoders = PacketToPcmConverter::getDecodersMadeOnThisThread();
        });
        audio.join();
        return step;
    };
    streamer->play();
    Feed(*streamer, file).all();
    Step step = onAudioThread(44100);  // the first report: a new target for what is queued
    EXPECT_EQ(step.read, 2048u);
    EXPECT_EQ(step.decoders, 0u);

    step = onAudioThread(48000);       // a later one: both queues emptied, the decoder reset
    EXPECT_EQ(step.read, 0u);
    EXPECT_EQ(step.decoders, 0u);
    streamer->play();
    Feed(*streamer, file).all();
    step = onAudioThread(48000);
    EXPECT_EQ(step.read, 2048u);
    EXPECT_EQ(step.decoders, 0u);

    streamer->stop();                  // a decoder reset for the audio thread's next conversion
    streamer->play();
    Feed(*streamer, file).all();
    step = onAudioThread(48000);
    EXPECT_EQ(step.read, 2048u);
    EXPECT_EQ(step.decoders, 0u);
}

TEST_F(AudioStreamerTest, SeekWaitsForASecondOfPacketsThenWarnsAndPlays) {
    CapturedLog log;
    auto streamer = AudioStreamer::create();
    int completions = 0;
    size_t queuedAtCompletion = 0;
    streamer->seek(0.0, [&](const std::optional<std::string>& error) {
        EXPECT_FALSE(error);
        ++completions;
        queuedAtCompletion = streamer->getQueuedPacketCount();
    });
    EXPECT_EQ(completions, 0);
    Feed feed(*streamer, streamFileBytes("tone1k.mp3"));
    while (completions == 0 && feed.step()) {
    }
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(queuedAtCompletion, 39u);
    EXPECT_TRUE(log.capture.contains("Seeking is not allowed during live streams"));
    EXPECT_TRUE(streamer->isPlaying());
    feed.all();
    EXPECT_EQ(completions, 1);
}

TEST_F(AudioStreamerTest, StopEmptiesTheQueuesAndPlayAloneBringsNothingBack) {
    auto streamer = AudioStreamer::create();
    streamer->play();
    Feed feed(*streamer, streamFileBytes("tone1k.mp3"));
    feed.all();
    std::vector<int16_t> out(4096);
    ASSERT_EQ(streamer->getAudioBus().readRenderData(out.data(), 4096), 4096u);
    streamer->stop();
    EXPECT_EQ(streamer->getQueuedPacketCount(), 0u);
    streamer->play();
    EXPECT_EQ(streamer->getAudioBus().readRenderData(out.data(), 2), 0u);
}

TEST_F(AudioStreamerTest, KeepsAtMostThirtySecondsOfUnreadPackets) {
    auto streamer = AudioStreamer::create();
    const auto file = streamFileBytes("tone1k.mp3");
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 5; ++i)  // 40 s
        bytes.insert(bytes.end(), file.begin(), file.end());
    Feed feed(*streamer, bytes);
    feed.all();
    const size_t thirtySeconds = static_cast<size_t>(std::ceil(30.0 * 44100 / 1152)) + 1;
    EXPECT_LE(streamer->getQueuedPacketCount(), thirtySeconds);
    EXPECT_GE(streamer->getQueuedPacketCount(), thirtySeconds - 2);
}

TEST_F(AudioStreamerTest, PacketsBeforeAnyFormatAreDroppedWithAWarning) {
    CapturedLog log;
    auto streamer = AudioStreamer::create();
    AudioParser parser;
    const uint8_t frame[4] = {0xFF, 0xFB, 0x90, 0x64};
    (void)frame;
    // The parser never hands out packets before a format; the streamer still refuses a packet that
    // arrives without a converter.
    streamer->parserDidParseAudioPacket(parser, frame, sizeof frame);
    EXPECT_TRUE(log.capture.contains("Parsed audio packet received before converter was created"));
    EXPECT_EQ(streamer->getQueuedPacketCount(), 0u);
}

TEST_F(AudioStreamerTest, StopCancelsTheDownloadAtOnce) {
    auto streamer = AudioStreamer::create();
    ASSERT_TRUE(streamer->load(streamServer().http("/icy/tone1k.mp3?bps=16000")));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (streamer->getQueuedPacketCount() < 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(streamer->getQueuedPacketCount(), 10u);
    streamer->stop();
    EXPECT_EQ(streamer->getQueuedPacketCount(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(streamer->getQueuedPacketCount(), 0u);
    // A new load continues the same stream.
    ASSERT_TRUE(streamer->load(streamServer().http("/icy/tone1k.mp3?bps=16000")));
    const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (streamer->getQueuedPacketCount() == 0 && std::chrono::steady_clock::now() < again)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(streamer->getQueuedPacketCount(), 0u);
    EXPECT_FALSE(streamer->load("gopher://127.0.0.1/"));
}
