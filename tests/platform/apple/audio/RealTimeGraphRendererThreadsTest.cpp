// The real-time engine and the listeners of its nodes' events, which run on the device thread.
#include "BridgeTestSupport.h"

#include <zentrova/engines/Zentrova.h>
#include <zentrova/platform/sim/audiotoolbox/AudioToolboxControls.h>
#include <zentrova/platform/sim/avfaudio/AVAudioSession.h>
#include <zentrova/platform/sim/hardware/AudioHardware.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace zentrova {
namespace {

using namespace std::chrono_literals;

// Installs a device that is not set to stepped pacing, so these tests wait for its progress
// instead of running cycles themselves.
class RealTimeGraphRendererThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::initializeSdkOnce();
        sim::AVAudioSession::sharedInstance()->reset();
        sim::AudioHardwareSettings settings;
        settings.sampleRate = 48000;
        // 480 frames at 48,000 Hz make a cycle of 10 ms, so the 20 ms timer below spans two
        // cycles.
        settings.framesPerCycle = 480;
        settings.input = sim::AudioHardwareSettings::Input::Sine;
        device = std::make_shared<sim::AudioHardware>(settings);
        sim::AudioHardware::install(device);
    }
    void TearDown() override { sim::AudioHardware::install(nullptr); }

    // Polls every millisecond for at most 20 seconds. The condition is tested before the time
    // limit, so one that already holds returns at once. A timeout is returned as false, leaving
    // the caller to choose between ASSERT and EXPECT.
    template <typename Condition>
    static bool waitFor(Condition condition) {
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= limit)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    std::shared_ptr<sim::AudioHardware> device;
};

// The microphone into a timer that ticks every 20 ms.
ZVAnyMap timerEngineConfig(const std::string& id) {
    // The timer gets its blocks from the graph's input, which is why the engine configuration
    // below also enables the microphone. Node and graph ids are derived from the engine id: "x"
    // gives "x-timer" and "x-graph".
    const ZVAnyMap graph{
        {"id", ZVAny(id + "-graph")},
        {"config", ZVAny(ZVAnyMap{
                       {"nodes", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.Timer")},
                                                                  {"id", ZVAny(id + "-timer")},
                                                                  {"config", ZVAny(ZVAnyMap{{"interval", ZVAny(20)}})}})})},
                       {"connections", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"sourceNode", ZVAny("inputNode")},
                                                                        {"destinationNode", ZVAny(id + "-timer")}})})},
                   })},
    };
    return ZVAnyMap{{"type", ZVAny("Zentrova.Realtime")},
                    {"id", ZVAny(id)},
                    {"config", ZVAny(ZVAnyMap{{"microphoneEnabled", ZVAny(true)}, {"graph", ZVAny(graph)}})}};
}

// Destroying the engine from its own device thread would delete the graph that thread is still
// processing: it is refused with an error, the engine goes on ticking, and the host's own destroy
// afterwards stops it and lets everything go.
TEST_F(RealTimeGraphRendererThreadsTest, DestroyFromATickListenerIsRefusedAndTheEngineRunsOn) {
    const std::string id = "rt-destroy-from-tick";
    const Result<std::string> created = Zentrova::createEngine(timerEngineConfig(id));
    ASSERT_TRUE(created.isSuccess()) << created.error().message;

    // The listener captures these locals by reference and runs on the device thread, so they have
    // to outlive the ticking engine.
    std::atomic<int> ticks{0};
    std::atomic<bool> answered{false};
    std::mutex mutex;
    std::string answer = "(no answer)";
    const Result<uint32_t> listener = Zentrova::addEventListener(id + "-timer", "tick", [&](const Event&) {
        // fetch_add returns the count before the increment, so the first tick alone tries to
        // destroy the engine. Later ticks are just counted.
        if (ticks.fetch_add(1) != 0)
            return;
        const Result<void> destroyed = Zentrova::destroyEngine(id);
        {
            // The string is written on the device thread and read on the test thread, hence the
            // lock. The flag is set after the text is in place, so a waiter that sees it finds the
            // final answer.
            std::lock_guard lock(mutex);
            answer = destroyed.isError() ? destroyed.error().message : "success";
        }
        answered.store(true);
    });
    ASSERT_TRUE(listener.isSuccess()) << listener.error().message;

    ASSERT_TRUE(Zentrova::callAction(id, "start", {}).isSuccess());
    ASSERT_TRUE(waitFor([&] { return answered.load(); }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(answer, "Could not destroy the engine from the audio thread.");
    }
    // Asks for three ticks beyond the current count, about 60 ms of audio, so a single tick
    // already under way cannot pass for a running engine.
    const int seen = ticks.load();
    EXPECT_TRUE(waitFor([&] { return ticks.load() >= seen + 3; })) << "the engine stopped ticking";
    const Result<ZVAny> running = Zentrova::getValue(id, "isRunning");
    ASSERT_TRUE(running.isSuccess()) << running.error().message;
    EXPECT_TRUE(ZVAny::convert<bool>(running.value()));

    // No "stop" comes first: destroying from the host thread must itself stop the running device.
    const Result<void> destroyed = Zentrova::destroyEngine(id);
    EXPECT_TRUE(destroyed.isSuccess()) << destroyed.error().message;
    // After the destroy the id no longer answers, the device is idle and no audio unit is left
    // alive.
    EXPECT_TRUE(Zentrova::getValue(id, "isRunning").isError());
    EXPECT_FALSE(device->isRunning());
    EXPECT_EQ(sim::AudioToolboxControls::liveInstances(), 0);
}

} // namespace
} // namespace zentrova
