#include <zentrova/media/stream/AudioStreamer.h>

#include "StreamTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

using namespace zentrova;
using namespace zentrova::test;

// The three threads of a stream at once: the loader's delivery thread downloading and parsing
// (streams of two formats, so converters are replaced while the audio thread may use them), a
// control thread loading, playing, pausing, stopping and changing the rate the audio thread
// reports, and the audio thread reporting the rate and reading blocks, for a bounded number of
// blocks.
TEST(AudioStreamerThreads, ControlDeliveryAndAudioThreadsShareAStreamer) {
    auto streamer = AudioStreamer::create();
    ASSERT_TRUE(streamer);
    const std::string urls[2] = {streamServer().http("/icy/tone1k.mp3?bps=64000"),
                                 streamServer().http("/icy/tone22k.mp3?bps=16000")};
    std::atomic<uint32_t> rate{48000};
    std::atomic<bool> done{false};
    std::atomic<uint64_t> delivered{0};

    std::thread audio([&] {
        std::vector<int16_t> block(512);
        for (int i = 0; i < 6000; ++i) {
            streamer->streamPlayerNodeDidChangeSampleRate(nullptr, rate.load());
            delivered += streamer->getAudioBus().readRenderData(block.data(), 512);
            if (i % 4 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        done = true;
    });
    std::thread control([&] {
        std::mt19937 rng(5);
        streamer->load(urls[0]);
        streamer->play();
        while (!done) {
            switch (rng() % 8) {
            case 0: streamer->load(urls[rng() % 2]); break;
            case 1: streamer->play(); break;
            case 2: streamer->pause(); break;
            case 3: streamer->stop(); break;
            case 4: rate = rng() % 2 ? 44100 : 48000; break;
            case 5: streamer->seek(0.0, nullptr); break;
            default: (void)streamer->getQueuedPacketCount(); break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 30));
        }
    });
    audio.join();
    control.join();
    streamer->stop();
    EXPECT_TRUE(done);
    // Not a measure of how far a loaded machine got: only that the threads met without a race.
    SUCCEED() << delivered.load() << " samples delivered";
}
