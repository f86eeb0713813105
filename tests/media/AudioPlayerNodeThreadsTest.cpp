/*
 * Runs one looping player node from two threads: an audio thread produces blocks without pause
 * while the test's own thread loads, streams, seeks and moves the region. An atomic block counter
 * paces the control side, and an atomic flag ends the audio side before it is joined. The 32000 Hz
 * file is played at 48000 Hz, so rate conversion is exercised as well.
 */
#include <zentrova/media/AudioPlayerNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/engines/ZentrovaSDK.h>

#include "PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace zentrova;
using namespace zentrova::test;

// The node's actions and values from a control thread while an audio thread produces blocks and
// renegotiates its channel count now and then.
TEST(AudioPlayerNodeThreads, ActionsAndValuesWhileBlocksRun) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    ZentrovaSDK::markInitializedForTesting();
    TemporaryDirectory dir;
    const std::string wav = soxSineWav(dir, "s.wav", 32000, 2, 1.0);
    AudioPlayerNode node(ZVAnyMap{{"audioFilePath", ZVAny(wav)}, {"isLoopingEnabled", ZVAny(true)}});

    std::atomic<bool> done{false};
    std::atomic<uint64_t> blocks{0};
    std::thread audio([&] {
        std::vector<float> left(480), right(480);
        float* pointers[2] = {left.data(), right.data()};
        AudioBuffer<float> buffer(2, 480, false, 48000, pointers);
        AudioBus bus(&buffer);
        for (uint64_t i = 0; !done.load(); ++i) {
            if (i % 40 == 0) {
                // Block 0 asks for mono, block 40 for stereo, block 80 for mono again, while the
                // bus itself keeps two channels.
                AudioBusFormat format(48000, i % 80 == 0 ? 1 : 2, 480);
                node.setBusFormat(format);
            }
            node.produce(bus);
            blocks.fetch_add(1);
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 40; ++round) {
        switch (round % 4) {
        // These checks are EXPECTs on purpose: an ASSERT would return with the audio thread still
        // joinable, and destroying it would terminate the process.
        case 0: EXPECT_TRUE(node.callAction("load", {{"audioFilePath", ZVAny(wav)}}).isSuccess()); break;
        case 1: EXPECT_TRUE(node.callAction("stream", {{"audioFilePath", ZVAny(wav)}}).isSuccess()); break;
        case 2: EXPECT_TRUE(node.setValue("startPosition", ZVAny(0.25)).isSuccess()); break;
        default: EXPECT_TRUE(node.setValue("endPosition", ZVAny(0.75)).isSuccess()); break;
        }
        EXPECT_TRUE(node.callAction("play", {}).isSuccess());
        EXPECT_TRUE(node.setValue("position", ZVAny(0.5)).isSuccess());
        (void)node.getValue("position");
        (void)node.getValue("isPlaying");
        const uint64_t seen = blocks.load();
        // Waits for five more blocks, so each round of changes meets running audio.
        while (blocks.load() < seen + 5)
            std::this_thread::yield();
        if (round % 5 == 4) {
            EXPECT_TRUE(node.callAction("stop", {}).isSuccess());
        }
    }
    // Must come before join, since the audio loop ends only on this flag.
    done.store(true);
    audio.join();
}
