/*
 * Exercises the simulated audio unit and its hardware while callbacks arrive on a thread the tests
 * do not control. A unit is built, given a render callback and started, the test spins on atomics
 * the callback updates, and then it stops or disposes of the unit and compares what both sides
 * counted. The installed AudioHardware is process-wide state, so it is installed before a unit is
 * created and replaced again at the end. The last test drops the units and swaps that shared
 * device under a reading thread.
 */
#include <zentrova/platform/sim/audiotoolbox/AudioToolbox.h>
#include <zentrova/platform/sim/audiotoolbox/AudioToolboxControls.h>
#include <zentrova/platform/sim/hardware/AudioHardware.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace zentrova::sim {
namespace {

// An initialised output unit whose render callback is `render` with `context`.
AudioUnit makeUnit(AURenderCallback render, void* context) {
    // The callback is set before initialisation, so the unit is ready to start on return. The
    // caller must dispose of the unit and keep the context alive until then. EXPECT does not
    // abort, so after a failure the returned unit may still be null.
    AudioComponentDescription d{kAudioUnitType_Output, kAudioUnitSubType_RemoteIO, kAudioUnitManufacturer_Apple, 0, 0};
    AudioUnit unit = nullptr;
    EXPECT_EQ(AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &d), &unit), noErr);
    AURenderCallbackStruct callback{render, context};
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Global, 0, &callback,
                                   sizeof callback),
              noErr);
    EXPECT_EQ(AudioUnitInitialize(unit), noErr);
    return unit;
}

struct SlowRender {
    // True from a callback's entry until just before its return, so reading false after a stop
    // shows that no callback was left halfway.
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
    std::atomic<bool> slow{false};
};

OSStatus slowRender(void* context, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                    AudioBufferList*) {
    auto* state = static_cast<SlowRender*>(context);
    state->inside.store(true);
    state->calls.fetch_add(1);
    // Sleeping while inside is true gives the stopping thread a 30 ms window in which it must wait
    // for the callback.
    if (state->slow.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    state->inside.store(false);
    return noErr;
}

TEST(AudioUnitThreads, StopAndDisposeReturnOnlyAfterARunningCallbackReturned) {
    AudioHardwareSettings settings;
    settings.pacing = AudioHardwareSettings::Pacing::Fast;
    AudioHardware::install(std::make_shared<AudioHardware>(settings));
    // Round 0 stops the unit and then disposes of it; round 1 disposes of it while it is still
    // running.
    for (int round = 0; round < 2; ++round) {
        SlowRender state;
        AudioUnit unit = makeUnit(&slowRender, &state);
        ASSERT_EQ(AudioOutputUnitStart(unit), noErr);
        while (state.calls.load() < 3)
            std::this_thread::yield();
        // Callbacks are slowed only after three quick calls have shown that the device is cycling.
        state.slow.store(true);
        while (!state.inside.load())
            std::this_thread::yield();
        if (round == 0) {
            ASSERT_EQ(AudioOutputUnitStop(unit), noErr);
            EXPECT_FALSE(state.inside.load());
            const int calls = state.calls.load();
            // 40 ms outlasts a 30 ms callback, so a device that kept cycling would have raised the
            // count by now.
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            EXPECT_EQ(state.calls.load(), calls); // no cycle after stop returned
        }
        // Disposing of a running unit stops it first, with the same wait.
        ASSERT_EQ(AudioComponentInstanceDispose(unit), noErr);
        EXPECT_FALSE(state.inside.load());
    }
    AudioHardware::install(nullptr);
}

struct MarkingRender {
    std::atomic<uint64_t> cycles{0};
};

// Fills every speaker buffer with ones: a cycle of zeros on the speaker is one nothing rendered.
OSStatus markingRender(void* context, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                       AudioBufferList* data) {
    // Each buffer is treated as one channel of floats: with 64 frames, 64 ones go into each.
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b)
        std::fill_n(static_cast<float*>(data->mBuffers[b].mData), frames, 1.0f);
    static_cast<MarkingRender*>(context)->cycles.fetch_add(1);
    return noErr;
}

TEST(AudioUnitThreads, TheSpeakerRecordsOnlyCyclesTheUnitRendered) {
    // A stop that lands between two cycles must not leave one more cycle recorded and counted
    // that the unit never saw; rounds of back-to-back cycles make the moment likely.
    for (int round = 0; round < 40; ++round) {
        AudioHardwareSettings settings;
        settings.pacing = AudioHardwareSettings::Pacing::Fast;
        // The small cycle gives many cycle boundaries for a stop to land on. The 1 << 18 below is
        // 262144 frames, or 4096 cycles of 64.
        settings.framesPerCycle = 64;
        settings.output = AudioHardwareSettings::Output::Memory;
        settings.memoryFrames = 1 << 18;
        auto hardware = std::make_shared<AudioHardware>(settings);
        AudioHardware::install(hardware);
        MarkingRender state;
        AudioUnit unit = makeUnit(&markingRender, &state);
        // Ends the test here if an EXPECT inside makeUnit failed, before the unit is used.
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(AudioOutputUnitStart(unit), noErr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (state.cycles.load() < 20 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(AudioOutputUnitStop(unit), noErr);
        ASSERT_EQ(AudioComponentInstanceDispose(unit), noErr);

        // Stop has returned, so both counts are final. With 20 rendered cycles the hardware must
        // report 20 cycles and 20 * 64 = 1280 frames; one unseen cycle would make it 21 and 1344.
        ASSERT_EQ(hardware->cycleCount(), state.cycles.load()) << "round " << round;
        ASSERT_EQ(hardware->framesRendered(), state.cycles.load() * 64) << "round " << round;
        const auto speaker = hardware->memoryOutput();
        ASSERT_EQ(speaker.size(), 2u);
        for (const auto& channel : speaker)
            for (size_t i = 0; i < channel.size(); ++i)
                ASSERT_EQ(channel[i], 1.0f) << "round " << round << " frame " << i;
    }
    AudioHardware::install(nullptr);
}

TEST(AudioUnitThreads, ProcessDeviceCanBeReplacedWhileAnotherThreadReadsIt) {
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load())
            (void)AudioHardware::current()->sampleRate();
    });
    for (int i = 0; i < 50; ++i)
        AudioHardware::install(std::make_shared<AudioHardware>());
    // The reader is joined before the final install, so it never dereferences the device while
    // null is being installed.
    done.store(true);
    reader.join();
    AudioHardware::install(nullptr);
}

} // namespace
} // namespace zentrova::sim
