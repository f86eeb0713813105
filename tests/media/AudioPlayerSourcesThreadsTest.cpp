#include <zentrova/media/AudioPlayerBufferQueueSource.h>
#include <zentrova/media/AudioPlayerFileSource.h>

#include "PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

// Seeks, loop and region changes stormed from a control thread while the audio side reads. Every
// read stays within what was asked; nothing races (TSan) and the reader never stalls for good.
TEST(AudioPlayerFileSourceThreads, ControlStormWhileReading) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    AudioPlayerFileSource source(soxSineWav(dir, "s.wav", 16000, 2, 2.0), Codec::WAV);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> delivered{0};
    std::thread audio([&] {
        std::vector<float> out(2 * 256);
        while (!done.load()) {
            const unsigned got = source.read(out.data(), 256);
            EXPECT_LE(got, 256u);
            delivered.fetch_add(got);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::mt19937 random(5);
    std::uniform_real_distribution<double> seconds(-0.5, 2.5);
    for (int i = 0; i < 400; ++i) {
        switch (i % 5) {
        case 0: source.setPosition(seconds(random)); break;
        case 1: source.setLoopingEnabled(random() % 2 == 0); break;
        case 2: source.setStartPosition(seconds(random)); break;
        case 3: source.setEndPosition(seconds(random)); break;
        default: (void)source.getPosition(); (void)source.isFinished(); break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    // Settle on a plain looping region: the source must play again.
    source.setLoopingEnabled(true);
    source.setStartPosition(0.0);
    source.setEndPosition(2.0);
    source.setPosition(0.5);
    const uint64_t before = delivered.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (delivered.load() < before + 16000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    done.store(true);
    audio.join();
    EXPECT_GE(delivered.load(), before + 16000);
}

// The last samples of a file reach the ring just before the reader marks its end. Read on the
// audio side while that happens, every frame of the file is delivered before the source says it
// has finished. Many sources, read by more threads than there are processors so that a read is
// often interrupted at any point of its course, make a loss likely to show if there is one.
TEST(AudioPlayerFileSourceThreads, TheLastSamplesBeforeTheEndAreNeverDropped) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    // Longer than the ring's second: the reader thread writes the last 0.2 s and marks the end.
    const std::string path = soxSineWav(dir, "short.wav", 8000, 1, 1.2);
    const unsigned threads = std::max(8u, 2 * std::thread::hardware_concurrency());
    constexpr int kSourcesPerThread = 16;
    std::atomic<int> lossy{0};
    std::atomic<int> played{0};
    std::vector<std::thread> readers;
    for (unsigned t = 0; t < threads; ++t) {
        readers.emplace_back([&] {
            std::vector<float> out(64);
            for (int i = 0; i < kSourcesPerThread; ++i) {
                AudioPlayerFileSource source(path, Codec::WAV);
                const uint64_t frames = source.getNumberOfFrames();
                uint64_t delivered = 0;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!source.isFinished() && std::chrono::steady_clock::now() < deadline)
                    delivered += source.read(out.data(), 64);
                if (delivered != frames)
                    lossy.fetch_add(1);
                played.fetch_add(1);
            }
        });
    }
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(played.load(), int(threads) * kSourcesPerThread);
    EXPECT_EQ(lossy.load(), 0) << "of " << played.load() << " sources";
}

// Buffers queued during playback arrive whole and in order.
TEST(AudioPlayerBufferQueueSourceThreads, EnqueueWhilePlaying) {
    AudioPlayerBufferQueueSource source(48000, 1);
    constexpr unsigned kBuffers = 300, kFrames = 97;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        std::vector<float> out(64);
        float expected = 0.0f;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (expected < float(kBuffers * kFrames) && std::chrono::steady_clock::now() < deadline) {
            const unsigned got = source.read(out.data(), 64);
            for (unsigned i = 0; i < got; ++i, expected += 1.0f)
                ASSERT_EQ(out[i], expected);
            if (got == 0)
                std::this_thread::yield();
        }
        done.store(true);
    });
    std::vector<float> block(kFrames);
    for (unsigned b = 0; b < kBuffers; ++b) {
        for (unsigned i = 0; i < kFrames; ++i)
            block[i] = float(b * kFrames + i);
        ASSERT_TRUE(source.enqueue(AudioBuffer<float>(1, kFrames, 48000, block.data())));
        if (b % 16 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    audio.join();
    EXPECT_TRUE(done.load());
    EXPECT_TRUE(source.isFinished());
}
