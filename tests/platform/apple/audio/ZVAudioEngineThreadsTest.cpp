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
#include <mutex>
#include <thread>
#include <vector>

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

// Plays the audio thread: calls the bridge with 480-frame blocks, pausing between them. Each block
// is recorded in order, with whether the bridge's stop flag was already raised when the block began
// and whether the block reached the graph.
class FakeAudioThread {
public:
    struct Block {
        bool stopRaisedBefore = false;
        bool processed = false;
    };

    FakeAudioThread(ZVAudioEngine& bridge, std::chrono::microseconds pause)
        : thread_([this, &bridge, pause] {
              std::array<std::array<float, 480>, 2> data{};
              std::array<float*, 2> pointers{data[0].data(), data[1].data()};
              while (!done_.load()) {
                  begun.fetch_add(1);
                  const bool raised = bridge.stopAudioThreadFlag();
                  const bool processed = bridge.audioProcessingCallback(pointers.data(), 2, 2, 480, 48000, 0);
                  {
                      std::lock_guard lock(mutex_);
                      blocks_.push_back({raised, processed});
                  }
                  // Without a pause the loop still yields, so on a machine with fewer cores
                  // than busy threads the stopping thread is not starved of its turn.
                  if (pause.count() > 0)
                      std::this_thread::sleep_for(pause);
                  else
                      std::this_thread::yield();
              }
          }) {}
    ~FakeAudioThread() {
        done_.store(true);
        thread_.join();
    }

    // The blocks numbered [from, to) in the order they began, once every one of them has been
    // recorded (empty when that takes longer than a generous while).
    std::vector<Block> blocks(uint64_t from, uint64_t to) const {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (blocks_.size() >= to)
                    return {blocks_.begin() + from, blocks_.begin() + to};
            }
            if (std::chrono::steady_clock::now() > deadline)
                return {};
            std::this_thread::sleep_for(1ms);
        }
    }

    std::atomic<uint64_t> begun{0}; // blocks begun so far

private:
    std::atomic<bool> done_{false};
    mutable std::mutex mutex_;
    std::vector<Block> blocks_;
    std::thread thread_;
};

TEST_F(ZVAudioEngineThreadsTest, StopWhileBlocksArriveEndsAtTheNextBlock) {
    auto backEnd = std::make_shared<test::RecordingBackEnd>();
    auto bridge = ZVAudioEngine::make(backEnd, [] {});
    auto graph = test::makeGainGraph("threads-stop", 0.5f);
    ASSERT_NE(graph, nullptr);
    {
        // What the stop promises does not hang on when the control thread gets to raise its flag
        // (a loaded machine may hold it back for many blocks), so each block is judged by what the
        // flag said as it began: no block that began with the flag raised reaches the graph, the
        // first such block is the only one (it acknowledged, and the stop ended there, without the
        // time-out), and once a block did not reach the graph no later one does until the next
        // start. The one block under way when the flag went up may still reach the graph.
        FakeAudioThread audio(*bridge, 2ms);
        // Waits until `count` more blocks than `from` have begun; answers how many have.
        auto awaitBlocks = [&audio](uint64_t from, uint64_t count) {
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (audio.begun.load() < from + count && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            return audio.begun.load();
        };
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(round);
            const uint64_t first = audio.begun.load();
            bridge->startAudioGraph(graph.get());
            // The first of two more blocks began after the start and ended before the stop.
            awaitBlocks(audio.begun.load(), 2);
            ASSERT_TRUE(bridge->stop());
            EXPECT_FALSE(graph->isRunning());
            // Every block that ended before the next start, including one begun after the stop
            // returned.
            const uint64_t last = awaitBlocks(audio.begun.load(), 2) - 1;
            const std::vector<FakeAudioThread::Block> blocks = audio.blocks(first, last);
            ASSERT_FALSE(blocks.empty());
            int raisedBefore = 0;
            bool ended = false, anyProcessed = false;
            for (size_t b = 0; b < blocks.size(); ++b) {
                SCOPED_TRACE(b);
                raisedBefore += blocks[b].stopRaisedBefore ? 1 : 0;
                ended = ended || blocks[b].stopRaisedBefore || (anyProcessed && !blocks[b].processed);
                EXPECT_FALSE(ended && blocks[b].processed);
                anyProcessed = anyProcessed || blocks[b].processed;
            }
            EXPECT_TRUE(anyProcessed);
            EXPECT_TRUE(ended); // the block that acknowledged began before the stop returned
            EXPECT_LE(raisedBefore, 1);
        }
    }
    {
        // A block loop with no pause acknowledges every stop: none reaches its time-out (the log
        // below has no time-out line). How long a stop takes is the scheduler's on a loaded
        // machine, so it is not timed here.
        FakeAudioThread audio(*bridge, 0us);
        for (int round = 0; round < 20; ++round) {
            bridge->startAudioGraph(graph.get());
            ASSERT_TRUE(bridge->stop());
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
