#include <tests/platform/apple/audio/AudioEngineV3Fixture.h>

#include <zentrova/platform/sim/avfaudio/AVAudioIONode.h>
#include <zentrova/platform/sim/foundation/NotificationCenter.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zentrova::test {
namespace {

class AudioEngineV3ThreadsTest : public AudioEngineV3Fixture {
protected:
    void SetUp() override {
        AudioEngineV3Fixture::SetUp();
        sim::AudioHardwareSettings settings;
        settings.sampleRate = 48000;
        settings.framesPerCycle = 128;
        settings.pacing = sim::AudioHardwareSettings::Pacing::Fast;
        settings.input = sim::AudioHardwareSettings::Input::Sine;
        device_ = std::make_shared<sim::AudioHardware>(settings);
        sim::AudioHardware::install(device_);
    }
};

// The host starts, stops and flips switches while another thread posts route changes,
// configuration changes of whatever engine is current, and interruptions, and the device renders
// through the custom unit into the delegate. Nothing may race; at the end a stop leaves it stopped.
TEST_F(AudioEngineV3ThreadsTest, NotificationsFromAnotherThreadWhileTheHostStartsStopsAndFlipsSwitches) {
    auto engine = makeEngine();
    ASSERT_NE(engine, nullptr);
    RecordingAudioDelegate delegate;
    engine->setAudioDelegate(&delegate);
    auto routes = std::make_shared<RecordingRouteDelegate>();
    engine->setRouteChangeDelegate(routes);

    std::atomic<bool> done{false};
    std::thread platform([&] {
        const char* outputs[] = {sim::AVAudioSessionPortBuiltInSpeaker, sim::AVAudioSessionPortHeadphones,
                                 sim::AVAudioSessionPortBluetoothHFP};
        for (int i = 0; !done.load() && i < 300; ++i) {
            switch (i % 4) {
            case 0:
                session()->changeRoute(ports({sim::AVAudioSessionPortBuiltInMic}), ports({outputs[(i / 4) % 3]}), 1);
                break;
            case 1:
                engine->audioEngine()->postConfigurationChange();
                break;
            case 2:
                session()->beginInterruption();
                break;
            default:
                session()->endInterruption();
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    for (int i = 0; i < 60; ++i) {
        engine->start();
        engine->setShouldRecord(i % 2 == 0);
        engine->setUseThirdPartyEchoCanceller(i % 3 == 0);
        engine->setMixWithOthers(i % 5 == 0);
        engine->setAllowBluetoothA2DP(i % 7 == 0);
        (void)engine->getState();
        (void)engine->currentOutputRoute();
        if (i % 4 == 3)
            engine->stop();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    done.store(true);
    platform.join();
    session()->endInterruption();
    engine->stop();
    drain(*engine);
    EXPECT_FALSE(engine->engineShouldRun());
    EXPECT_FALSE(engine->audioEngine()->isRunning());
    engine->shutdown();
    engine->setAudioDelegate(nullptr);
}

// Holds the first thread that logs a line containing `text` until release() (or its end), so a test
// can act at that point of another thread's work.
class PausingLogDestination : public LogDestination {
public:
    explicit PausingLogDestination(std::string text)
        : text_(std::move(text)), previous_(Logger::getLogDestination()), previousLevel_(Logger::getLogLevel()) {
        Logger::setLogLevel(LogLevel::Debug);
        Logger::setLogDestination(this);
    }
    ~PausingLogDestination() override {
        release();
        Logger::setLogDestination(previous_);
        Logger::setLogLevel(previousLevel_);
    }
    void log(LogLevel, const std::string& message) override {
        if (message.find(text_) == std::string::npos)
            return;
        std::unique_lock lock(mutex_);
        if (paused_)
            return;
        paused_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    bool waitUntilPaused() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return paused_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    const std::string text_;
    LogDestination* previous_;
    LogLevel previousLevel_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool paused_ = false;
    bool released_ = false;
};

// A restart publishes its new platform engine before it has decided about the microphone. A state
// snapshot taken on another thread at that moment must not take the microphone flag of the engine
// before: asking the new engine for an input node would make one (and on a running engine, fail).
TEST_F(AudioEngineV3ThreadsTest, AStateSnapshotDuringARebuildNeverAddsAnInputNodeToTheNewEngine) {
    auto engine = makeEngine();
    ASSERT_NE(engine, nullptr);
    RecordingAudioDelegate delegate;
    engine->setAudioDelegate(&delegate);
    engine->setShouldRecord(true);
    engine->start();
    drain(*engine);
    ASSERT_TRUE(engine->audioEngine()->isRunning());
    ASSERT_TRUE(engine->inputNodeAvailable());

    AudioEngineState during;
    {
        PausingLogDestination pause("[AudioEngineV3][configureRoutes] Current sample rate: ");
        engine->setShouldRecord(false); // a restart without the microphone
        ASSERT_TRUE(pause.waitUntilPaused());
        during = engine->getState();
        pause.release();
        drain(*engine);
    }
    EXPECT_EQ(during.inputNodeNumberOfOutputs, 0);
    EXPECT_EQ(during.inputNodeOutputChannelCount, 0u);
    const auto rebuilt = engine->audioEngine();
    EXPECT_TRUE(rebuilt->isRunning());
    EXPECT_FALSE(engine->inputNodeAvailable());
    for (const auto& node : rebuilt->attachedNodes())
        EXPECT_TRUE(std::dynamic_pointer_cast<sim::AVAudioInputNode>(node) == nullptr) << "an input node nobody connected";
    const AudioEngineState after = engine->getState();
    EXPECT_TRUE(after.isRunning);
    EXPECT_EQ(after.inputNodeNumberOfOutputs, 0);

    engine->stop();
    drain(*engine);
    engine->shutdown();
    engine->setAudioDelegate(nullptr);
}

} // namespace
} // namespace zentrova::test
