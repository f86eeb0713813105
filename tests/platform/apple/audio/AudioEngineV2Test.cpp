/*
 * Checks AudioEngineV2 against a simulated session, audio unit, run loop and notification centre,
 * reading results from engine state, session calls and log text. Start, stop and restart work goes
 * through the engine's audio queue, so the tests call settle() before they assert; state read
 * earlier may still be the old one. A flag change leads to a restart only when it affects the
 * running set-up, and a restart keeps the wish to run, engineShouldRun(), apart from the unit's
 * actual state. Log lines are matched by their text, so rewording one in the engine breaks tests
 * here.
 */
#include "AudioEngineFixture.h"

#include <zentrova/platform/apple/audio/RouteChangeDelegate.h>

#include <atomic>
#include <functional>
#include <future>

#include <zentrova/platform/sim/foundation/NotificationCenter.h>
#include <zentrova/platform/sim/uikit/UIApplication.h>

namespace zentrova {
namespace {

using Fixture = test::AudioEngineFixture;

class AudioEngineV2Test : public Fixture {};

TEST_F(AudioEngineV2Test, SecondStartOnlyLogsAndStopWhenIdleKeepsItIdle) {
    makeEngine();
    EXPECT_EQ(sim::UIApplication::shared()->beginRemoteControlCount() > 0, true);
    engine->stop();
    settle();
    EXPECT_TRUE(has("[AudioEngineV2][stopEngine] Engine is currently not running, won't stop"));
    EXPECT_FALSE(engine->engineShouldRun());

    engine->start();
    // Both starts are queued before either is checked, so the second one finds the unit running
    // and may only log. Exactly one "already running" line shows that the first start did not take
    // that branch.
    engine->start();
    settle();
    EXPECT_EQ(count("[AudioEngineV2][startEngine] Engine is already running, won't start"), 1u);
    EXPECT_TRUE(engine->audioIO().isRunning());
    EXPECT_TRUE(engine->engineShouldRun());
    EXPECT_TRUE(has("[AudioEngineV2][start] with preferred IO buffer duration: 10.0"));
    EXPECT_EQ(session->category(), sim::AVAudioSessionCategoryPlayback);
    EXPECT_TRUE(session->isActive());
    EXPECT_EQ(engine->sampleRate(), 48000); // learnt from the unit while it was configured
    EXPECT_EQ(sim::AudioToolboxControls::lastSubtypeMade(), sim::kAudioUnitSubType_RemoteIO);

    engine->stop();
    settle();
    EXPECT_FALSE(engine->audioIO().isRunning());
    EXPECT_FALSE(engine->engineShouldRun());
    EXPECT_TRUE(session->isActive()); // the session stays active
}

TEST_F(AudioEngineV2Test, RefusedActivationLeavesTheEngineWantedButStopped) {
    makeEngine();
    // The refusal is spent on one activation, which is why the later start in this test gets
    // through without any reset.
    session->failNext(sim::AVAudioSession::Operation::SetActive, "busy");
    engine->start();
    settle();
    EXPECT_TRUE(engine->engineShouldRun());
    EXPECT_FALSE(engine->audioIO().isRunning());
    EXPECT_EQ(sim::AudioToolboxControls::liveInstances(), 0); // nothing configured
    EXPECT_TRUE(has("[AudioEngineV2][startEngine] Could not set session active: busy"));
    const std::string watchdog = "[AudioEngineV2][timer] engine is not running, but it should";
    // The watchdog reports from a timer, not from the failed start, so nothing is logged until the
    // clock moves. The count then goes 0, 1, 2 with one line per second, and stays at 2 once the
    // engine runs.
    EXPECT_EQ(count(watchdog), 0u);
    advance(1.0);
    EXPECT_EQ(count(watchdog), 1u);
    advance(1.0);
    EXPECT_EQ(count(watchdog), 2u);
    engine->start(); // the next start succeeds
    settle();
    advance(1.0);
    EXPECT_EQ(count(watchdog), 2u);
    EXPECT_TRUE(engine->audioIO().isRunning());
}

TEST_F(AudioEngineV2Test, FlagRulesRestartOnlyWhenTheChangeMatters) {
    // One flag change applied to a fresh engine. The route matters as much as the flag: allowing
    // A2DP restarts a recording engine on a hands-free output but not on the speaker, and
    // switching voice processing off restarts it on the speaker but not on headphones.
    struct Row {
        const char* name;
        const char* output;       // route output port type
        bool recording;
        // Serves twice: it decides whether the engine is started before the change, and it is the
        // running state expected afterwards, since a restart must end with the engine running
        // again.
        bool running;
        std::function<void(AudioEngineV2&)> change;
        // Whole log lines in the order they must appear. Other lines are ignored, but a repeated
        // or missing one of these fails the row.
        std::vector<std::string> lines;
        bool restarts;
    };
    const Row rows[] = {
        {"record on", sim::AVAudioSessionPortBuiltInSpeaker, false, true, [](AudioEngineV2& e) { e.setShouldRecord(true); },
         {"[AudioEngineV2][shouldRecord] has been set to true",
          "[AudioEngineV2][shouldRecord] new value = true old value = false"},
         true},
        {"record same", sim::AVAudioSessionPortBuiltInSpeaker, true, true, [](AudioEngineV2& e) { e.setShouldRecord(true); },
         {"[AudioEngineV2][shouldRecord] has been set to true"}, false},
        {"mix", sim::AVAudioSessionPortBuiltInSpeaker, false, true, [](AudioEngineV2& e) { e.setMixWithOthers(true); },
         {"[AudioEngineV2][mixWithOthers] has been set to true",
          "[AudioEngineV2][mixWithOthers] new value = true old value = false"},
         true},
        {"third party", sim::AVAudioSessionPortBuiltInSpeaker, true, true,
         [](AudioEngineV2& e) { e.setUseThirdPartyEchoCanceller(true); },
         {"[AudioEngineV2][useThirdPartyEchoCanceller] has been set to true",
          "[AudioEngineV2][useThirdPartyEchoCanceller] new value = true old value = false"},
         true},
        {"a2dp on speaker", sim::AVAudioSessionPortBuiltInSpeaker, true, true,
         [](AudioEngineV2& e) { e.setAllowBluetoothA2DP(true); },
         {"[AudioEngineV2][allowBluetoothA2DP] has been set to true"}, false},
        {"a2dp on hands-free", sim::AVAudioSessionPortBluetoothHFP, true, true,
         [](AudioEngineV2& e) { e.setAllowBluetoothA2DP(true); },
         {"[AudioEngineV2][allowBluetoothA2DP] has been set to true"}, true},
        {"vp off on speaker", sim::AVAudioSessionPortBuiltInSpeaker, true, true,
         [](AudioEngineV2& e) { e.setVoiceProcessingEnabled(false); },
         {"[AudioEngineV2][isVoiceProcessingEnabled] has been set to false"}, true},
        {"vp off on headphones", sim::AVAudioSessionPortHeadphones, true, true,
         [](AudioEngineV2& e) { e.setVoiceProcessingEnabled(false); },
         {"[AudioEngineV2][isVoiceProcessingEnabled] has been set to false"}, false},
        {"vp off with third party", sim::AVAudioSessionPortBuiltInSpeaker, true, true,
         [](AudioEngineV2& e) {
             e.setUseThirdPartyEchoCanceller(true);
             // Lets the canceller's restart finish first, so that the voice processing change is
             // judged against a settled engine with the canceller already on.
             e.audioQueue().drainUntilIdle();
             e.setVoiceProcessingEnabled(false);
         },
         {"[AudioEngineV2][isVoiceProcessingEnabled] has been set to false"}, true /* the canceller's own restart */},
        {"record while idle", sim::AVAudioSessionPortBuiltInSpeaker, false, false,
         [](AudioEngineV2& e) { e.setShouldRecord(true); },
         {"[AudioEngineV2][shouldRecord] has been set to true",
          "[AudioEngineV2][shouldRecord] new value = true old value = false"},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The route has to be in place before makeEngine(), because the engine reads its current
        // ports while it is constructed.
        session->setRoute(ports({sim::AVAudioSessionPortBuiltInMic}), ports({row.output}));
        makeEngine();
        if (row.running)
            startRunning(row.recording);
        else
            engine->setShouldRecord(row.recording);
        settle();
        // Starting the engine and setting the initial flag write the same kinds of line, so they
        // are dropped before the change under test.
        log.clear();
        row.change(*engine);
        settle();
        std::vector<std::string> flagLines;
        // Collects matches in log order rather than in the row's order, so the comparison below
        // also checks the sequence: "has been set" must come before "new value".
        for (const auto& [level, text] : log.lines())
            for (const std::string& expected : row.lines)
                if (text == expected)
                    flagLines.push_back(text);
        EXPECT_EQ(flagLines, row.lines);
        EXPECT_EQ(count("[AudioEngineV2][restartIfNeeded] restarting") > 0, row.restarts);
        EXPECT_EQ(engine->audioIO().isRunning(), row.running);
        // Ends this row's engine before the next row alters the shared session's route, so that
        // two engines never observe one session.
        engine.reset();
    }
}

// Turning recording on cannot be done on the existing unit: the restart moves the session to
// play-and-record and makes a voice processing unit with input enabled, where playback alone used
// RemoteIO.
TEST_F(AudioEngineV2Test, RecordingRestartRebuildsTheUnitWithTheMicrophone) {
    makeEngine();
    startRunning(false);
    EXPECT_FALSE(engine->audioIO().inputEnabled());
    engine->setShouldRecord(true);
    settle();
    EXPECT_EQ(session->category(), sim::AVAudioSessionCategoryPlayAndRecord);
    EXPECT_EQ(session->mode(), sim::AVAudioSessionModeVoiceChat); // recording on the built-in speaker
    EXPECT_TRUE(engine->audioIO().inputEnabled());
    EXPECT_EQ(sim::AudioToolboxControls::lastSubtypeMade(), sim::kAudioUnitSubType_VoiceProcessingIO);
    EXPECT_TRUE(engine->needsEchoCancellation());
    EXPECT_TRUE(has("[AudioEngineV2][needsEchoCancellation] has been set to true, old value = false"));
}

TEST_F(AudioEngineV2Test, RecordModeSwitchQueuesTwoRestarts) {
    makeEngine();
    startRunning(true);
    ASSERT_EQ(session->category(), sim::AVAudioSessionCategoryPlayAndRecord);
    log.clear();
    engine->reconfigureWithShouldRecord(false);
    settle();
    EXPECT_EQ(count("[AudioEngineV2][restartIfNeeded] restarting"), 2u);
    // The stop inside each restart still reports shouldRun = true, which shows that a restart does
    // not withdraw the wish to run. If it did, the second queued restart would be dropped.
    EXPECT_EQ(count("[AudioEngineV2][stopEngine] shouldRun = true"), 2u);
    EXPECT_EQ(session->category(), sim::AVAudioSessionCategoryPlayback);
    EXPECT_TRUE(engine->audioIO().isRunning());

    log.clear();
    // The session category is already playback, which is what shouldRecord = false asks for, so
    // the call logs its comparison and queues no restart.
    engine->reconfigureWithShouldRecord(false); // matches the category: nothing
    settle();
    EXPECT_EQ(count("[AudioEngineV2][restartIfNeeded] restarting"), 0u);
    EXPECT_TRUE(has("[AudioEngineV2][reconfigure] shouldRecord = false category = AVAudioSessionCategoryPlayback"));
}

TEST_F(AudioEngineV2Test, NewOutputRateIsRequestedFromTheSession) {
    makeEngine();
    startRunning();
    ASSERT_EQ(engine->sampleRate(), 48000);
    session->clearCallLog();
    // An unchanged rate must not touch the session. Both calls here are checked without settle(),
    // so their session requests have to be made before the call returns.
    engine->outputSampleRateChanged(engine->audioIO(), 48000);
    EXPECT_TRUE(session->callLog().empty());
    EXPECT_TRUE(has("[AudioEngineV2][outputSampleRateChanged] current sampleRate = 48000 new sampleRate = 48000 "
                    "engineShouldRun = true"));
    // A new rate is requested before the buffer duration. At 16000 Hz the duration becomes 0.016
    // s, against the 10.0 ms logged for a start at 48000 Hz.
    engine->outputSampleRateChanged(engine->audioIO(), 16000);
    EXPECT_EQ(session->callLog(),
              (std::vector<std::string>{"setPreferredSampleRate:16000", "setPreferredIOBufferDuration:0.016"}));
    EXPECT_TRUE(has("[AudioEngineV2][applySampleRate] Set preferred sample rate = 16000.0"));
    EXPECT_EQ(engine->sampleRate(), 16000);
    EXPECT_TRUE(engine->audioIO().isRunning());
}

TEST_F(AudioEngineV2Test, RestartQueuedBeforeAStopNeverUndoesIt) {
    makeEngine();
    startRunning();
    std::promise<void> release;
    // A shared_future can be copied, and so can the lambda that captures it, which a plain future
    // would prevent.
    std::shared_future<void> released = release.get_future().share();
    // Blocking the queue fixes the order: the stop and the restart are both waiting before either
    // runs. Once released, the stop clears the wish to run, and the restart must check that wish
    // when it runs, not when it was queued.
    engine->audioQueue().async([released] { released.wait(); }); // hold the queue
    engine->stop();                  // queued first
    engine->setMixWithOthers(true);  // the stop has not run yet: a restart is queued behind it
    release.set_value();
    settle();
    EXPECT_FALSE(engine->engineShouldRun());
    EXPECT_FALSE(engine->audioIO().isRunning());
    EXPECT_TRUE(has("[AudioEngineV2][restartIfNeeded] engine should no longer run, restart dropped"));
}

TEST_F(AudioEngineV2Test, RouteWithoutPortsAtConstructionReadsNone) {
    // With no ports there is no type to read, so both routes fall back to "None", and the echo
    // check made during the start can only log that it has nothing to decide on.
    session->setRoute({}, {});
    makeEngine();
    EXPECT_EQ(engine->currentOutputRoute(), "None");
    EXPECT_EQ(engine->currentInputRoute(), "None");
    EXPECT_FALSE(engine->isUsingHeadphones());
    EXPECT_FALSE(engine->isCurrentOutputA2DP());
    startRunning();
    EXPECT_TRUE(has("[AudioEngineV2][reCheckEchoCancellation] Can not check echo cancellation, output type not found"));

    session->setRoute({}, ports({sim::AVAudioSessionPortBluetoothA2DP}));
    // Hands the engine the new output type directly, so this part does not depend on a route
    // notification. A2DP counts as headphones too.
    engine->setCurrentRouteOutputType(std::string(sim::AVAudioSessionPortBluetoothA2DP));
    EXPECT_TRUE(engine->isCurrentOutputA2DP());
    EXPECT_TRUE(engine->isUsingHeadphones());
}

TEST_F(AudioEngineV2Test, ShutdownLeavesNoTimerObserverOrUnit) {
    // The run loop and the notification centre are shared, so the test compares against counts
    // taken beforehand instead of expecting absolute numbers.
    const size_t timersBefore = sim::RunLoop::current().timerCount();
    const size_t observersBefore = sim::NotificationCenter::defaultCenter().observerCount();
    makeEngine();
    EXPECT_EQ(sim::RunLoop::current().timerCount(), timersBefore + 2); // watchdog and state observer
    EXPECT_EQ(sim::NotificationCenter::defaultCenter().observerCount(), observersBefore + 6);
    startRunning(true);
    EXPECT_EQ(sim::AudioToolboxControls::liveInstances(), 1);
    // The engine is destroyed while running and without a stop(), so its destructor alone has to
    // end the timers, remove the observers, dispose of the unit and halt the hardware.
    engine.reset();
    EXPECT_EQ(sim::RunLoop::current().timerCount(), timersBefore);
    EXPECT_EQ(sim::NotificationCenter::defaultCenter().observerCount(), observersBefore);
    EXPECT_EQ(sim::AudioToolboxControls::liveInstances(), 0);
    EXPECT_FALSE(hardware->isRunning());
}

} // namespace
} // namespace zentrova
