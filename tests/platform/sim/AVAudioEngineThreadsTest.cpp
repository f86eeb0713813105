/*
 * Runs one engine from four threads at once to show that rendering, starting, stopping and reading
 * may overlap. Fast pacing keeps the device calling the source without waiting for a clock, while
 * the main thread starts and stops, one thread posts configuration changes and another reads. The
 * test passes when it ends at all, something was rendered, and both engine and device are stopped
 * at the end.
 */
#include <zentrova/platform/sim/avfaudio/AVAudioEngine.h>
#include <zentrova/platform/sim/avfaudio/AVAudioEngineControls.h>
#include <zentrova/platform/sim/avfaudio/AVAudioSourceNode.h>
#include <zentrova/platform/sim/hardware/AudioHardware.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zentrova::sim {
namespace {

// The device renders the chain while the control thread stops and starts the engine, another
// thread stops it through a configuration change, and a third reads its state and formats.
TEST(AVAudioEngineThreads, StartsStopsAndReadersRaceTheDeviceSafely) {
    AVAudioEngineControls::reset();
    AudioHardwareSettings settings;
    settings.sampleRate = 48000;
    settings.framesPerCycle = 64;
    settings.pacing = AudioHardwareSettings::Pacing::Fast;
    auto device = std::make_shared<AudioHardware>(settings);
    AudioHardware::install(device);

    auto engine = AVAudioEngine::make();
    std::atomic<uint64_t> rendered{0};
    auto source = AVAudioSourceNode::make([&](bool*, const AudioTimeStamp*, AVAudioFrameCount frames, AudioBufferList* out) {
        for (uint32_t c = 0; c < out->mNumberBuffers; ++c)
            for (uint32_t i = 0; i < frames; ++i)
                static_cast<float*>(out->mBuffers[c].mData)[i] = 0.25f;
        // Relaxed order is enough, since only the number matters and no other data is published
        // through it.
        rendered.fetch_add(1, std::memory_order_relaxed);
        return noErr;
    });
    engine->attachNode(source);
    engine->connect(source, engine->mainMixerNode(), nullptr);

    std::atomic<bool> done{false};
    std::thread changer([&] {
        while (!done.load()) {
            // Posting stops the engine, so the start loop keeps meeting one that was stopped from
            // another thread.
            engine->postConfigurationChange();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::thread reader([&] {
        while (!done.load()) {
            (void)engine->isRunning();
            (void)engine->outputNode()->outputFormatForBus(0);
            (void)engine->mainMixerNode()->inputFormatForBus(0);
            (void)engine->cyclesRendered();
            (void)engine->outputNode()->isVoiceProcessingEnabled();
        }
    });
    for (int i = 0; i < 100; ++i) {
        std::shared_ptr<NSError> error;
        engine->startAndReturnError(&error); // may lose to the device still being released; fine
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        // Stops in 34 of the 100 rounds; after the others the next start may find the engine still
        // running or stopped by the changer.
        if (i % 3 == 0)
            engine->stop();
    }
    done.store(true);
    // Both threads are joined before the last stop(), so nothing can change the state checked
    // below.
    changer.join();
    reader.join();
    engine->stop();
    EXPECT_FALSE(engine->isRunning());
    EXPECT_FALSE(device->isRunning());
    EXPECT_GT(rendered.load(), 0u);
    AudioHardware::install(nullptr);
}

} // namespace
} // namespace zentrova::sim
