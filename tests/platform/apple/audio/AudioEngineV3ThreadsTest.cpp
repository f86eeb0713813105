#include <tests/platform/apple/audio/AudioEngineV3Fixture.h>

#include <zentrova/platform/sim/foundation/NotificationCenter.h>

#include <atomic>
#include <chrono>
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

} // namespace
} // namespace zentrova::test
