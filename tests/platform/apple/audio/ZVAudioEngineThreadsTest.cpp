#include "BridgeTestSupport.h"

#include <zentrova/platform/apple/audio/AudioEngineV2.h>
#include <zentrova/platform/apple/audio/ZVAudioEngine.h>
#include <zentrova/platform/apple/audio/ZVIOSAudioIO.h>
#include <zentrova/platform/sim/audiotoolbox/AudioToolboxControls.h>
#include <zentrova/platform/sim/dispatch/DispatchQueue.h>
#include <zentrova/platform/sim/avfaudio/AVAudioSession.h>
#include <zentrova/platform/sim/foundation/NotificationCenter.h>
#include <zentrova/platform/sim/foundation/RunLoop.h>
#include <zentrova/platform/sim/hardware/AudioHardware.h>
#include <zentrova/platform/sim/uikit/UIApplication.h>

#include <tests/support/CapturingLogDestination.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

namespace zentrova {
namespace {

using namespace std::chrono_literals;

class ZVAudioEngineThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::initializeSdkOnce();
        sim::AVAudioSession::sharedInstance()->reset();
        sim::AudioToolboxControls::reset();
    }
    void TearDown() override {
        sim::AudioHardware::install(nullptr);
        sim::AVAudioSession::sharedInstance()->reset();
    }
    std::shared_ptr<sim::AudioHardware> install(sim::AudioHardwareSettings::Pacing pacing) {
        sim::AudioHardwareSettings s;
        s.pacing = pacing;
        s.input = sim::AudioHardwareSettings::Input::Sine;
        auto hardware = std::make_shared<sim::AudioHardware>(s);
        sim::AudioHardware::install(hardware);
        return hardware;
    }
    test::CapturingLogDestination log{LogLevel::Debug};
};

// Plays the audio thread: calls the bridge with 480-frame blocks, pausing between them.
class FakeAudioThread {
public:
    FakeAudioThread(ZVAudioEngine& bridge, std::chrono::microseconds pause)
        : thread_([this, &bridge, pause] {
              std::array<std::array<float, 480>, 2> data{};
              std::array<float*, 2> pointers{data[0].data(), data[1].data()};
              while (!done_.load()) {
                  const bool processed = bridge.audioProcessingCallback(pointers.data(), 2, 2, 480, 48000, 0);
                  const uint64_t n = blocks.fetch_add(1) + 1;
                  if (processed)
                      lastProcessed.store(n);
                  if (pause.count() > 0)
                      std::this_thread::sleep_for(pause);
              }
          }) {}
    ~FakeAudioThread() {
        done_.store(true);
        thread_.join();
    }
    std::atomic<uint64_t> blocks{0};
    std::atomic<uint64_t> lastProcessed{0}; // number of the last block the graph processed

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST_F(ZVAudioEngineThreadsTest, StopWhileBlocksArriveEndsAtTheNextBlock) {
    auto backEnd = std::make_shared<test::RecordingBackEnd>();
    auto bridge = ZVAudioEngine::make(backEnd, [] {});
    auto graph = test::makeGainGraph("threads-stop", 0.5f);
    ASSERT_NE(graph, nullptr);
    {
        FakeAudioThread audio(*bridge, 2ms);
        for (int round = 0; round < 5; ++round) {
            bridge->startAudioGraph(graph.get());
            std::this_thread::sleep_for(5ms);
            const uint64_t before = audio.blocks.load();
            ASSERT_TRUE(bridge->stop());
            // At most the block under way when the stop began reached the graph; the next one
            // acknowledged (and the stop ended there, without the time-out).
            EXPECT_LE(audio.lastProcessed.load(), before + 1);
            EXPECT_FALSE(graph->isRunning());
        }
    }
    {
        // A block loop with no pause acknowledges before the stop even begins to wait.
        FakeAudioThread audio(*bridge, 0us);
        for (int round = 0; round < 20; ++round) {
            bridge->startAudioGraph(graph.get());
            const auto begin = std::chrono::steady_clock::now();
            ASSERT_TRUE(bridge->stop());
            EXPECT_LT(std::chrono::steady_clock::now() - begin, 500ms);
        }
    }
    EXPECT_FALSE(log.contains("Could not stop audio graph gracefully - timeout"));
    EXPECT_EQ(backEnd->stops.load(), 25);
}

// Calls the bridge's stop from inside a device block, once.
class StopFromAudioThread : public AudioProcessorDelegate {
public:
    explicit StopFromAudioThread(ZVAudioEngine& bridge) : bridge_(bridge) {}
    bool audioProcessingCallback(float* const* b, uint32_t i, uint32_t o, uint32_t n, uint32_t r, uint64_t h) noexcept override {
        if (!tried_.exchange(true))
            refused.store(!bridge_.stop());
        return bridge_.audioProcessingCallback(b, i, o, n, r, h);
    }
    std::atomic<bool> refused{false};

private:
    ZVAudioEngine& bridge_;
    std::atomic<bool> tried_{false};
};

TEST_F(ZVAudioEngineThreadsTest, StopOnTheAudioThreadIsRefused) {
    auto hardware = install(sim::AudioHardwareSettings::Pacing::Stepped);
    auto bridge = ZVAudioEngine::create();
    auto graph = test::makeGainGraph("threads-refused", 0.5f);
    auto& backEnd = static_cast<AudioEngineV2&>(bridge->engine());
    StopFromAudioThread probe(*bridge);
    bridge->startAudioGraph(graph.get());
    backEnd.audioQueue().drainUntilIdle();
    backEnd.setAudioDelegate(&probe);
    ASSERT_EQ(hardware->runCycles(2), 2u);
    EXPECT_TRUE(probe.refused.load());
    EXPECT_TRUE(log.contains("[ZVAudioEngine] stop must not be called on the audio thread"));
    EXPECT_TRUE(bridge->isRunning());
    backEnd.setAudioDelegate(bridge.get());
    std::atomic<bool> stopping{true};
    std::thread device([&] { // blocks until the stop has been acknowledged
        while (stopping.load() && hardware->isRunning())
            hardware->runCycles(1);
    });
    EXPECT_TRUE(bridge->stop());
    stopping.store(false);
    device.join();
    EXPECT_FALSE(log.contains("Could not stop audio graph gracefully - timeout"));
}

TEST_F(ZVAudioEngineThreadsTest, DeviceThreadAllocatesNothingOverTenThousandCycles) {
    auto hardware = install(sim::AudioHardwareSettings::Pacing::Stepped);
    auto bridge = ZVAudioEngine::create();
    bridge->setMicrophoneEnabled(true);
    auto graph = test::makeGainGraph("threads-alloc", 0.5f);
    auto& backEnd = static_cast<AudioEngineV2&>(bridge->engine());
    test::AllocationProbe probe(*bridge, 10000);
    bridge->startAudioGraph(graph.get());
    backEnd.audioQueue().drainUntilIdle();
    ASSERT_TRUE(backEnd.audioIO().isRunning());
    backEnd.setAudioDelegate(&probe);
    ASSERT_EQ(hardware->runCycles(10003), 10003u);
    backEnd.setAudioDelegate(bridge.get());
    EXPECT_EQ(probe.allocations.load(), 0);
    ASSERT_TRUE(bridge->stop());
}

TEST_F(ZVAudioEngineThreadsTest, NotificationsFromAnotherThreadWhileTheHostDrivesTheEngine) {
    install(sim::AudioHardwareSettings::Pacing::Fast);
    auto session = sim::AVAudioSession::sharedInstance();
    auto bridge = ZVAudioEngine::create();
    auto graph = test::makeGainGraph("threads-notes", 0.5f);
    std::atomic<bool> done{false};
    std::thread platform([&] {
        for (int i = 0; !done.load(); ++i) {
            switch (i % 5) {
            case 0: session->changeRoute({}, {sim::AVAudioSessionPortDescription::make(sim::AVAudioSessionPortHeadphones, "H")}, 1); break;
            case 1: session->changeRoute({}, {sim::AVAudioSessionPortDescription::make(sim::AVAudioSessionPortBuiltInSpeaker, "S")}, 2); break;
            case 2: session->beginInterruption(); break;
            case 3: session->endInterruption(); break;
            case 4: sim::UIApplication::shared()->becomeActive(); break;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int round = 0; round < 20; ++round) {
        bridge->setMicrophoneEnabled(round % 2 == 0);
        bridge->setVoiceProcessingEnabled(round % 3 == 0);
        bridge->startAudioGraph(graph.get());
        std::this_thread::sleep_for(2ms);
        bridge->setAllowBluetoothA2DP(round % 4 == 0);
        ASSERT_TRUE(bridge->stop());
        (void)bridge->currentOutputRoute();
    }
    done.store(true);
    platform.join();
    session->endInterruption();
    bridge.reset();
    EXPECT_EQ(sim::AudioToolboxControls::liveInstances(), 0);
}

TEST_F(ZVAudioEngineThreadsTest, EnginesDestroyedWhileRunningLeaveNothingBehind) {
    auto hardware = install(sim::AudioHardwareSettings::Pacing::Fast);
    const size_t observers = sim::NotificationCenter::defaultCenter().observerCount();
    const size_t timers = sim::RunLoop::current().timerCount();
    auto graph = test::makeGainGraph("threads-many", 0.5f);
    for (int i = 0; i < 100; ++i) {
        auto bridge = ZVAudioEngine::create();
        bridge->startAudioGraph(graph.get());
        if (i % 10 == 0) {
            static_cast<AudioEngineV2&>(bridge->engine()).audioQueue().drainUntilIdle();
            EXPECT_TRUE(hardware->isRunning());
        }
    } // each one is destroyed while it runs (or while its start is still queued)
    EXPECT_EQ(sim::NotificationCenter::defaultCenter().observerCount(), observers);
    EXPECT_EQ(sim::RunLoop::current().timerCount(), timers);
    EXPECT_EQ(sim::AudioToolboxControls::liveInstances(), 0);
    EXPECT_FALSE(hardware->isRunning());
}

} // namespace
} // namespace zentrova
