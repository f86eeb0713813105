#include <zentrova/media/AudioPlayer.h>
#include <zentrova/media/AudioPlayerBufferQueueSource.h>
#include <zentrova/media/AudioPlayerMemorySource.h>

#include "PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

// Sources are loaded, streamed, handed over and stopped from a control thread while an audio
// thread runs blocks. A replaced source is deleted (by the player, or here right after setSource
// returns) while blocks keep coming: ASan sees no use after free, TSan no race.
TEST(AudioPlayerThreads, SourcesChangeHandsWhileBlocksRun) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    const std::string wav = soxSineWav(dir, "s.wav", 22050, 2, 1.5);
    const std::vector<uint8_t> bytes = readBytes(wav);
    std::vector<float> samples = sineFloats(4000, 1, 16000);

    AudioPlayer player;
    std::atomic<bool> done{false};
    std::atomic<uint64_t> blocks{0};
    std::thread audio([&] {
        std::vector<float> out(2 * 512);
        unsigned rates[] = {48000, 44100};
        for (uint64_t i = 0; !done.load(); ++i) {
            player.process(out.data(), i % 7 == 0 ? 1 : 512, 2, rates[(i / 50) % 2]);
            blocks.fetch_add(1);
            if (i % 4 == 0)
                std::this_thread::yield();
        }
    });

    std::unique_ptr<AudioPlayerSource> callers;
    for (int round = 0; round < 24; ++round) {
        switch (round % 6) {
        case 0: ASSERT_TRUE(player.load(wav, Codec::WAV)); break;
        case 1: ASSERT_TRUE(player.load(bytes, Codec::WAV)); break;
        case 2: ASSERT_TRUE(player.stream(wav, Codec::WAV)); break;
        case 3: ASSERT_TRUE(player.load(AudioBuffer<float>(1, 4000, 16000, samples.data()), round % 12 == 3)); break;
        case 4: {
            auto queue = std::make_unique<AudioPlayerBufferQueueSource>(16000, 1);
            queue->enqueue(AudioBuffer<float>(1, 4000, 16000, samples.data()));
            player.setSource(queue.get());
            callers = std::move(queue);   // the previous caller's source dies here
            break;
        }
        default: {
            AudioBuffer<float> view(1, 4000, 16000, samples.data());
            auto memory = std::make_unique<AudioPlayerMemorySource>(view, true);
            player.setSource(memory.get());
            callers = std::move(memory);
            break;
        }
        }
        player.setLoopingEnabled(round % 2 == 0);
        player.play();
        const uint64_t seen = blocks.load();
        for (int i = 0; i < 30; ++i) {
            player.setPosition(0.01 * i);
            (void)player.getPosition();
            (void)player.getNumberOfBufferedFrames();
            if (i % 10 == 9) {
                player.stop();
                player.play();
            }
            if (i % 10 == 5)
                player.pause();
            if (i % 10 == 6)
                player.play();
            std::this_thread::yield();
        }
        while (blocks.load() < seen + 20)
            std::this_thread::yield();
    }
    // The caller's source must outlive the player's use of it: hand the player another first.
    player.setSource(nullptr);
    callers.reset();
    done.store(true);
    audio.join();
    EXPECT_GT(blocks.load(), 24u * 20);
}
