/*
 * Drives AudioEngineV3 through events from outside: route changes, interruptions, configuration
 * changes, a media services reset, flag changes and application state. Most are rows of one table,
 * each with a prepared engine, an event and the restarts, delegate calls, log lines and state that
 * must follow. The events reach the engine through the session or the notification centre, and the
 * starts and stops they cause go through its audio queue, so each check follows a drain. Behaviour
 * that depends on a one-second delay is tested apart, on a manual clock.
 */
#include <tests/platform/apple/audio/AudioEngineV3Fixture.h>

#include <zentrova/platform/sim/foundation/ManualClock.h>
#include <zentrova/platform/sim/foundation/NSNumber.h>
#include <zentrova/platform/sim/foundation/NotificationCenter.h>
#include <zentrova/platform/sim/uikit/UIApplication.h>

namespace zentrova::test {
namespace {

using AudioEngineV3NotificationsTest = AudioEngineV3Fixture;

constexpr const char* kSpeaker = sim::AVAudioSessionPortBuiltInSpeaker;
constexpr const char* kHeadphones = sim::AVAudioSessionPortHeadphones;
constexpr const char* kHFP = sim::AVAudioSessionPortBluetoothHFP;
constexpr const char* kMic = sim::AVAudioSessionPortBuiltInMic;

// One script: how the engine is set up, what happens, and what must follow.
struct Script {
    const char* name;
    bool record = false;
    bool thirdPartyCanceller = true;
    // When false, the engine is made but never wanted, so events that would normally bring it back
    // must leave it stopped unless the event itself calls start().
    bool started = true;                           // started (and so should run) before the event
    // Runs on the test's thread after the log is cleared. It may drain the queue itself when an
    // intermediate state has to be checked; a final drain follows in any case.
    std::function<void(AudioEngineV3&)> event;
    // An exact count of whole lines. A plain start does not write this line, so an engine resumed
    // after an interruption still counts 0.
    int restarts = 0;                              // "[AudioEngineV3] restarting" lines after the event
    // Compared as a complete list, so an empty one demands that the delegate is not called at all.
    std::vector<std::string> delegateCalls;
    // Each must occur somewhere in the log; order and additional lines do not matter.
    std::vector<std::string> lines;
    // Left empty, the state is not checked, which differs from expecting false. The same holds for
    // voiceProcessingAfter.
    std::optional<bool> runningAfter;
    std::optional<bool> voiceProcessingAfter;
    // Comes last and has a default, so only the rows that begin on another output need to name it.
    const char* initialOutput = kSpeaker;          // the route's output when the engine is made
};

TEST_F(AudioEngineV3NotificationsTest, ScriptsAsOneTable) {
    // The last argument of changeRoute is the platform's reason code: 1 for a new device that
    // became available, 2 for an old one that went away. Whether a restart follows depends on the
    // need for voice processing: headphones to speaker while recording turns it on and costs one
    // restart, while the same kind of change without recording only informs the delegate.
    const Script scripts[] = {
        {"headphones swapped for other headphones", true, false, true,
         [](AudioEngineV3&) { session()->changeRoute(ports({kMic}), ports({kHeadphones}), 1); }, 0, {},
         {"[AudioEngineV3] Input and output route types did not change"}, true, false, kHeadphones},
        {"headphones to speaker while recording with voice processing allowed", true, false, true,
         [](AudioEngineV3&) { session()->changeRoute(ports({kMic}), ports({kSpeaker}), 2); }, 1, {"output Speaker"},
         {"[AudioEngineV3] handleRouteChange oldDeviceUnavailable", "[AudioEngineV3] handleRouteChange triggering start"},
         true, true, kHeadphones},
        {"speaker to headphones while recording with voice processing on", true, false, true,
         [](AudioEngineV3&) { session()->changeRoute(ports({kMic}), ports({kHeadphones}), 1); }, 1, {"output Headphones"},
         {"[AudioEngineV3] handleRouteChange newDeviceAvailable"}, true, false},
        {"headphones without recording", false, false, true,
         [](AudioEngineV3&) { session()->changeRoute(ports({kMic}), ports({kHeadphones}), 1); }, 0, {"output Headphones"},
         {}, true, false},
        {"output route gone, then a start", false, true, false,
         [](AudioEngineV3& e) {
             session()->changeRoute(ports({kMic}), {}, 2);
             // Without an output the echo check cannot be decided, but that must not keep the
             // engine from starting.
             e.start();
         },
         0, {"output None"}, {"[AudioEngineV3] Can not check echo cancellation, output type not found"}, true, std::nullopt},
        {"missing reason", false, true, true,
         [](AudioEngineV3&) { sim::NotificationCenter::defaultCenter().post(sim::AVAudioSessionRouteChangeNotification, session()); },
         0, {}, {"[AudioEngineV3] handleRouteChange error: Reason key not present"}, true, std::nullopt},
        {"configuration change from a replaced engine", false, true, true,
         [](AudioEngineV3& e) {
             // Holding the old platform engine keeps it alive through the restart that replaces
             // it, so it can still post. The single expected restart is the explicit one; the late
             // notification must be recognised as foreign and ignored.
             auto replaced = e.audioEngine();
             e.restartIfNeeded();
             drain(e);
             replaced->postConfigurationChange();
         },
         1, {}, {"[AudioEngineV3] received AudioEngineConfigurationChange event for unknown AVAudioEngine"}, true,
         std::nullopt},
        {"configuration change from the current engine, which it stopped", false, true, true,
         [](AudioEngineV3& e) { e.audioEngine()->postConfigurationChange(); }, 1, {},
         {"[AudioEngineV3] handleAudioEngineConfigurationChange triggering start"}, true, std::nullopt},
        {"configuration change while the host does not want it running", false, true, false,
         [](AudioEngineV3& e) { e.audioEngine()->postConfigurationChange(); }, 0, {},
         {"[AudioEngineV3] handleAudioEngineConfigurationChange triggering start"}, false, std::nullopt},
        {"shouldRecord set to its value", false, true, true, [](AudioEngineV3& e) { e.setShouldRecord(false); }, 0, {},
         {"[AudioEngineV3][shouldRecord] has been set to false"}, true, std::nullopt},
        {"shouldRecord set to a new value", false, true, true, [](AudioEngineV3& e) { e.setShouldRecord(true); }, 1, {},
         {"[AudioEngineV3][shouldRecord] new value = true old value = false"}, true, std::nullopt},
        {"allowBluetoothA2DP on the speaker", true, true, true, [](AudioEngineV3& e) { e.setAllowBluetoothA2DP(true); }, 0,
         {}, {"[AudioEngineV3] didSet allowA2DP: true"}, true, std::nullopt},
        {"allowBluetoothA2DP on HFP while recording", true, true, true,
         [](AudioEngineV3& e) {
             // This call accounts for the delegate entry and the next one for the restart. On HFP
             // while recording, allowing A2DP can change the route, whereas on the speaker it
             // makes no difference.
             e.setCurrentRouteOutputType(kHFP);
             e.setAllowBluetoothA2DP(true);
         },
         1, {"output BluetoothHFP"}, {}, true, std::nullopt},
        {"third-party canceller cleared", true, true, true,
         [](AudioEngineV3& e) { e.setUseThirdPartyEchoCanceller(false); }, 1, {},
         {"[AudioEngineV3] useThirdPartyEchoCanceller enabled false"}, true, true},
        {"interruption while running, then its end", false, true, true,
         [](AudioEngineV3& e) {
             session()->beginInterruption();
             // The stop caused by the interruption is queued, so it has to run before the state is
             // read. The engine is then stopped but still wanted, and that wish is what lets the
             // end of the interruption start it again.
             drain(e);
             EXPECT_FALSE(e.audioEngine()->isRunning());
             EXPECT_TRUE(e.engineShouldRun());
             session()->endInterruption();
         },
         0, {}, {"[AudioEngineV3] beginInterruption", "[AudioEngineV3] endInterruption"}, true, std::nullopt},
        {"interruption, host stop, then its end", false, true, true,
         [](AudioEngineV3& e) {
             session()->beginInterruption();
             // Withdraws the wish to run during the interruption, so the end finds nothing to
             // resume.
             e.stop();
             session()->endInterruption();
         },
         0, {}, {}, false, std::nullopt},
        {"an end that overtakes its beginning's stop", false, true, true,
         [](AudioEngineV3& e) {
             // The end is handled before the queued stop runs: the start test waits for it.
             e.audioQueue().async([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
             session()->beginInterruption();
             session()->endInterruption();
         },
         0, {}, {}, true, std::nullopt},
        {"unknown interruption type", false, true, true,
         [](AudioEngineV3&) {
             // The value 7 is no interruption type the platform defines. The event is logged as
             // received, but the engine must neither stop nor count as interrupted.
             sim::NotificationCenter::defaultCenter().post(
                 sim::AVAudioSessionInterruptionNotification, session(),
                 sim::NSDictionary::withTextKeys({{sim::AVAudioSessionInterruptionTypeKey, sim::NSNumber::numberWithInt(7)}}));
         },
         0, {}, {"[AudioEngineV3] Interruption event received"}, true, std::nullopt},
        {"media services reset", false, true, true, [](AudioEngineV3&) { session()->resetMediaServices(); }, 0, {},
         {"[AudioEngineV3] handleMediaServicesReset"}, true, std::nullopt},
    };
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.name);
        session()->reset();
        // Set before the engine is made, so the initial route is what it reads at construction and
        // not a change it reports to the delegate.
        session()->setRoute(ports({kMic}), ports({s.initialOutput}));
        auto engine = makeEngine();
        ASSERT_NE(engine, nullptr);
        auto routes = std::make_shared<RecordingRouteDelegate>();
        engine->setRouteChangeDelegate(routes);
        engine->setShouldRecord(s.record);
        engine->setUseThirdPartyEchoCanceller(s.thirdPartyCanceller);
        if (s.started) {
            engine->start();
            drain(*engine);
            // Without a running engine the row's expectations mean nothing, so a failure here ends
            // the whole table, not just this row.
            ASSERT_TRUE(engine->audioEngine()->isRunning());
        }
        // The flags set above log lines that some rows look for, such as "has been set to false",
        // so only what the event causes may remain.
        log_.clear();
        s.event(*engine);
        drain(*engine);
        EXPECT_EQ(countExact("[AudioEngineV3] restarting"), static_cast<size_t>(s.restarts));
        EXPECT_EQ(routes->calls(), s.delegateCalls);
        for (const auto& line : s.lines)
            EXPECT_TRUE(logged(line)) << line;
        if (s.runningAfter) {
            EXPECT_EQ(engine->audioEngine()->isRunning(), *s.runningAfter);
        }
        if (s.voiceProcessingAfter) {
            EXPECT_EQ(engine->audioEngine()->outputNode()->isVoiceProcessingEnabled(), *s.voiceProcessingAfter);
        }
        engine->stop();
        drain(*engine);
    }
}

TEST_F(AudioEngineV3NotificationsTest, BecomingActiveEndsAnInterruptionOneSecondLater) {
    // Declared before the engine, so it is in place when the engine sets up its timers and is
    // destroyed after the engine.
    sim::ScopedManualClock clock;
    auto engine = makeEngine();
    engine->start();
    drain(*engine);
    session()->beginInterruption();
    drain(*engine);
    ASSERT_FALSE(engine->audioEngine()->isRunning());
    sim::UIApplication::shared()->becomeActive();
    // The two steps pin the delay from both sides: at 0.9 s the interruption still holds, at 1.0 s
    // it is over. No end notification is sent, so becoming active alone has to clear it.
    clock->advanceSeconds(0.9);
    drain(*engine);
    EXPECT_TRUE(engine->isInterrupted());
    clock->advanceSeconds(0.1);
    drain(*engine);
    EXPECT_FALSE(engine->isInterrupted());
    EXPECT_TRUE(engine->audioEngine()->isRunning());
    engine->stop();
    drain(*engine);
}

TEST_F(AudioEngineV3NotificationsTest, ReturningToTheForegroundStartsAnEngineFoundStopped) {
    sim::ScopedManualClock clock;
    auto engine = makeEngine();
    // A refused activation is a simple way to get an engine that is wanted but stopped, the state
    // that the return to the foreground must repair.
    session()->failNext(sim::AVAudioSession::Operation::SetActive, "busy");
    engine->start();
    drain(*engine);
    ASSERT_FALSE(engine->audioEngine()->isRunning());
    sim::UIApplication::shared()->enterBackground();
    EXPECT_TRUE(engine->isInBackground());
    // The background flag changes at once, but the start comes later, so the clock is moved by a
    // second and the queue drained before the engine is checked.
    sim::UIApplication::shared()->enterForeground();
    EXPECT_FALSE(engine->isInBackground());
    clock->advanceSeconds(1.0);
    drain(*engine);
    EXPECT_TRUE(engine->audioEngine()->isRunning());
    engine->stop();
    drain(*engine);
}

TEST_F(AudioEngineV3NotificationsTest, WithoutADelegateRouteChangesStillUpdateTheRoutes) {
    auto engine = makeEngine();
    EXPECT_EQ(engine->currentOutputRoute(), "Speaker");
    EXPECT_EQ(engine->currentInputRoute(), "MicrophoneBuiltIn");
    // The engine was never started and nothing is drained here: the routes must be up to date by
    // the time the notification has been delivered. The empty input side reads "None".
    session()->changeRoute({}, ports({sim::AVAudioSessionPortBluetoothA2DP}), 1);
    EXPECT_EQ(engine->currentOutputRoute(), "BluetoothA2DPOutput");
    EXPECT_EQ(engine->currentInputRoute(), "None");
    EXPECT_TRUE(engine->isCurrentOutputA2DP());
    EXPECT_TRUE(engine->isUsingHeadphones());
}

} // namespace
} // namespace zentrova::test
