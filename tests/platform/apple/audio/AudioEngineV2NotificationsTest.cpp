/*
 * Puts the audio engine through interruptions, app state changes, route changes and a media
 * services reset, and checks what it logs, whether it runs and what its route delegate is told.
 * One table holds the scripts, each with a starting state, the steps and the expected outcome, and
 * one loop plays them in turn, each on a new engine. Notifications may only queue work on the
 * engine, so most steps call settle() or advance() before the results are examined.
 */
#include "AudioEngineFixture.h"

#include <zentrova/platform/apple/audio/RouteChangeDelegate.h>
#include <zentrova/platform/sim/foundation/NSDictionary.h>
#include <zentrova/platform/sim/foundation/NSNumber.h>
#include <zentrova/platform/sim/foundation/NSString.h>
#include <zentrova/platform/sim/foundation/NotificationCenter.h>
#include <zentrova/platform/sim/uikit/UIApplication.h>

#include <functional>
#include <future>
#include <optional>

namespace zentrova {
namespace {

// Keeps the route types in the order they arrive, so a script can tell a single notice from a
// repeated one.
class RouteRecorder : public RouteChangeDelegate {
public:
    void inputRouteChanged(AudioEngineProtocol&, const std::string& type) override { inputs.push_back(type); }
    void outputRouteChanged(AudioEngineProtocol&, const std::string& type) override { outputs.push_back(type); }
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
};

class AudioEngineV2NotificationsTest : public test::AudioEngineFixture {
protected:
    // True when the lines appear in this order (others may come between them).
    bool inOrder(const std::vector<std::string>& expected) const {
        // One pass with one cursor: a log line can match only the next expected line. A line
        // expected twice therefore needs two log entries, as the restart line does in the speaker
        // script.
        size_t next = 0;
        for (const auto& [level, text] : log.lines())
            if (next < expected.size() && text == expected[next])
                ++next;
        return next == expected.size();
    }
    // Blocks the queue with a waiting task, so whatever work() queues lines up behind it while its
    // direct effects happen at once. The promise has to be fulfilled before settle(), or draining
    // would wait forever; for the same reason work() must not drain the queue itself. The future
    // is shared so that the block can hold a copy.
    void holdQueueWhile(const std::function<void()>& work) {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        engine->audioQueue().async([released] { released.wait(); });
        work();
        release.set_value();
        settle();
    }
};

TEST_F(AudioEngineV2NotificationsTest, ScriptsOfNotifications) {
    // The event's number completes this line: 1 when an interruption begins, 0 when it ends.
    const std::string I = "[AudioEngineV2][handleInterruption] Interruption event received: ";
    const std::string begin = "[AudioEngineV2][beginInterruption] stopping engine";
    const std::string end = "[AudioEngineV2][endInterruption]";
    const std::string starting = "[AudioEngineV2][endInterruption] starting engine";
    const std::string fallback = "[AudioEngineV2][beginInterruption] fallback endInterruption firing \u2014 ";
    const std::string restart = "[AudioEngineV2][handleRouteChange] triggering restart";
    // The last argument is the reason for the change: 1 is logged as newDeviceAvailable, and the 2
    // in speaker as oldDeviceUnavailable.
    auto headphones = [this] {
        session->changeRoute(ports({sim::AVAudioSessionPortHeadsetMic}), ports({sim::AVAudioSessionPortHeadphones}), 1);
    };
    auto speaker = [this] {
        session->changeRoute(ports({sim::AVAudioSessionPortBuiltInMic}), ports({sim::AVAudioSessionPortBuiltInSpeaker}), 2);
    };
    struct Script {
        const char* name;
        // Whether the engine is started before the steps; if not, only the recording flag is set.
        bool running;
        bool record;
        std::function<void()> steps;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
        // Whether audio runs and whether it is wanted are checked apart, because an engine can be
        // wanted and yet stopped, as it is during an interruption.
        bool endRunning;
        bool endShouldRun;
        // Compared as a whole with the recorder's outputs, so an extra or repeated notice fails
        // the script.
        std::vector<std::string> outputsTold;
        // The last audio unit subtype made; when left empty it is not compared.
        std::optional<sim::OSType> subtype;
    };
    const Script scripts[] = {
        {"began while running, then the fallback", true, false,
         [&] {
             session->beginInterruption();
             settle();
             EXPECT_FALSE(engine->audioIO().isRunning());
             // Stopped but still wanted: this is what lets the end of the interruption start the
             // engine again.
             EXPECT_TRUE(engine->engineShouldRun());
             EXPECT_TRUE(engine->isInterrupted());
             // The fallback is due two seconds after the beginning. At 1.9 the engine must still
             // be stopped; the next 0.1 reaches the mark and restarts it with no end event.
             advance(1.9);
             EXPECT_FALSE(engine->audioIO().isRunning());
             advance(0.1);
         },
         {I + "1", begin, "[AudioEngineV2][stopEngine] shouldRun = true",
          fallback + "isInterrupted=true engineShouldRun=true audioIO.isRunning=false", end, starting},
         {},
         true, true, {}, {}},
        {"began and ended half a second apart", true, false,
         [&] {
             session->beginInterruption();
             settle();
             advance(0.5);
             session->endInterruption();
             settle();
             // Goes well past the two-second mark to show that the fallback stays quiet once the
             // interruption has really ended.
             advance(3.0);
         },
         {I + "1", begin, I + "0", end, starting}, {fallback}, true, true, {}, {}},
        {"began while idle", false, false,
         [&] {
             session->beginInterruption();
             settle();
             // The fallback ends this interruption too, but nothing was wanted before it, so no
             // start may follow.
             advance(2.0);
         },
         {begin, "[AudioEngineV2][stopEngine] shouldRun = false",
          "[AudioEngineV2][stopEngine] Engine is currently not running, won't stop", end},
         {starting}, false, false, {}, {}},
        {"ended before the queued stop of its beginning", true, false,
         [&] {
             // Both events arrive while the queue is held, so the end is handled before the stop
             // queued by the beginning has run. The stop then comes late, and the engine must
             // still finish up running.
             holdQueueWhile([&] {
                 session->beginInterruption();
                 session->endInterruption();
             });
         },
         {I + "1", I + "0", end, "[AudioEngineV2][stopEngine] shouldRun = true", starting}, {}, true, true, {}, {}},
        {"ended alone while wanted but stopped", false, false,
         [&] {
             // The failed activation leaves the engine wanted but stopped without any
             // interruption. The end event alone then has to start it.
             session->failNext(sim::AVAudioSession::Operation::SetActive);
             engine->start();
             settle();
             EXPECT_FALSE(engine->audioIO().isRunning());
             session->endInterruption();
             settle();
         },
         {I + "0", end, starting}, {begin}, true, true, {}, {}},
        {"became active during an interruption", true, false,
         [&] {
             session->beginInterruption();
             settle();
             sim::UIApplication::shared()->becomeActive();
             // Becoming active ends the interruption one second later: 0.9 is too early and 0.1
             // more completes it. The last 3.0 seconds pass the fallback's time, and its line must
             // stay absent.
             advance(0.9);
             EXPECT_TRUE(engine->isInterrupted());
             advance(0.1);
             advance(3.0);
         },
         {"[AudioEngineV2][handleAppDidBecomeActive]",
          "[AudioEngineV2][handleAppDidBecomeActive] engine is interrupted, ending interruption", end, starting},
         {fallback}, true, true, {}, {}},
        {"became active without an interruption", true, false, [&] { sim::UIApplication::shared()->becomeActive(); },
         {"[AudioEngineV2][handleAppDidBecomeActive]"},
         {"[AudioEngineV2][handleAppDidBecomeActive] engine is interrupted, ending interruption"}, true, true, {}, {}},
        {"background then foreground", false, false,
         [&] {
             // As the activation fails, the engine is wanted but not running, which gives the
             // return to the foreground something to start.
             session->failNext(sim::AVAudioSession::Operation::SetActive);
             engine->start();
             settle();
             sim::UIApplication::shared()->enterBackground();
             EXPECT_TRUE(engine->isInBackground());
             sim::UIApplication::shared()->enterForeground();
             EXPECT_FALSE(engine->isInBackground());
             // The start after returning to the foreground is expected within this second.
             advance(1.0);
         },
         {"[AudioEngineV2][handleAppDidEnterBackground]", "[AudioEngineV2][handleAppWillEnterForeground]",
          "[AudioEngineV2][handleAppWillEnterForeground] engine is backgrounded, ending interruption", end, starting},
         {}, true, true, {}, {}},
        {"speaker to headphones and back while recording", true, true,
         [&] {
             // Recording with the built-in microphone and speaker uses the voice processing unit.
             // Wired headphones need no echo cancellation, so the engine has to switch to the
             // RemoteIO unit, which takes a restart.
             EXPECT_EQ(sim::AudioToolboxControls::lastSubtypeMade(), sim::kAudioUnitSubType_VoiceProcessingIO);
             headphones();
             settle();
             EXPECT_EQ(sim::AudioToolboxControls::lastSubtypeMade(), sim::kAudioUnitSubType_RemoteIO);
             EXPECT_EQ(session->mode(), sim::AVAudioSessionModeDefault);
             EXPECT_FALSE(engine->needsEchoCancellation());
             // Going back needs voice processing again, hence the second restart line and the
             // final subtype of this script.
             speaker();
             settle();
         },
         {"[AudioEngineV2][handleRouteChange]", "[AudioEngineV2][handleRouteChange] reason = newDeviceAvailable",
          "[AudioEngineV2][checkAudioPortsHaveChanged] Input or output route types did change, currentRouteOutputType = "
          "Speaker newRouteOutputType = Headphones currentRouteInputType = MicrophoneBuiltIn newRouteInputType = "
          "MicrophoneWired",
          "[AudioEngineV2][handleRouteChange] audioPortsChanged = true",
          "[AudioEngineV2][handleRouteChange] audioIO.isVoiceProcessingEnabled = true vpioChangeHappened true", restart,
          "[AudioEngineV2][handleRouteChange] reason = oldDeviceUnavailable", restart},
         {}, true, true, {"Headphones", "Speaker"}, sim::kAudioUnitSubType_VoiceProcessingIO},
        {"headphones without recording", true, false,
         [&] {
             // Without recording, voice processing is off before and after the change, so the
             // delegate is told of the headphones but no restart follows.
             headphones();
             settle();
         },
         {"[AudioEngineV2][handleRouteChange] audioIO.isVoiceProcessingEnabled = false vpioChangeHappened false"},
         {restart}, true, true, {"Headphones"}, sim::kAudioUnitSubType_RemoteIO},
        {"the same route twice", true, true,
         [&] {
             headphones();
             settle();
             // The first change is preparation and brings its own restart, so its lines are
             // dropped. The recorder is not cleared: one "Headphones" at the end shows that the
             // second change told the delegate nothing.
             log.clear();
             headphones();
             settle();
         },
         {"[AudioEngineV2][checkAudioPortsHaveChanged] Input and output route types did not change, "
          "currentRouteOutputType = Headphones currentRouteInputType = MicrophoneWired",
          "[AudioEngineV2][handleRouteChange] audioPortsChanged = false"},
         {restart}, true, true, {"Headphones"}, sim::kAudioUnitSubType_RemoteIO},
        {"media services reset", true, false, [&] { session->resetMediaServices(); },
         {"[AudioEngineV2][handleMediaServicesReset]"}, {}, true, true, {}, {}},
        {"missing reason or type", true, false,
         [&] {
             // Posted without a dictionary, so there is no reason to read; the handler logs an
             // error and the engine keeps running.
             sim::NotificationCenter::defaultCenter().post(sim::AVAudioSessionRouteChangeNotification, session);
             // The type key is present but holds text, not a number, so the event must be ignored:
             // no event line and no stop.
             sim::NotificationCenter::defaultCenter().post(
                 sim::AVAudioSessionInterruptionNotification, session,
                 sim::NSDictionary::withTextKeys({{sim::AVAudioSessionInterruptionTypeKey, sim::NSString::make("began")}}));
             // An interruption of another sender is not this session's.
             sim::NotificationCenter::defaultCenter().post(
                 sim::AVAudioSessionInterruptionNotification, std::make_shared<sim::NSObject>(),
                 sim::NSDictionary::withTextKeys(
                     {{sim::AVAudioSessionInterruptionTypeKey, sim::NSNumber::numberWithUnsignedLongLong(1)}}));
             // The foreign notification carries type 1, which would stop the engine if this
             // session had sent it. Draining the queue gives a wrong stop the chance to show
             // before the checks.
             settle();
         },
         {"[AudioEngineV2][handleRouteChange] error: Reason key not present"}, {I + "1", I + "began", begin}, true, true,
         {}, {}},
    };
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.name);
        // Session, device and controls are shared by all the scripts, so they are reset each round
        // and no script depends on the one before it.
        session->reset();
        hardware->setSuspended(false);
        sim::AudioToolboxControls::reset();
        makeEngine();
        auto recorder = std::make_shared<RouteRecorder>();
        engine->setRouteChangeDelegate(recorder);
        if (s.running)
            startRunning(s.record);
        else
            engine->setShouldRecord(s.record);
        settle();
        // Creating and starting the engine may log as well; from here on the log holds what the
        // steps cause.
        log.clear();
        s.steps();
        EXPECT_TRUE(inOrder(s.lines));
        for (const std::string& line : s.absent)
            EXPECT_FALSE(has(line)) << line;
        EXPECT_EQ(engine->audioIO().isRunning(), s.endRunning);
        EXPECT_EQ(engine->engineShouldRun(), s.endShouldRun);
        // Holds for every script: an interruption that was begun must be over by now, through its
        // end event, the fallback or the app becoming active.
        EXPECT_FALSE(engine->isInterrupted());
        EXPECT_EQ(recorder->outputs, s.outputsTold);
        if (s.subtype) {
            EXPECT_EQ(sim::AudioToolboxControls::lastSubtypeMade(), *s.subtype);
        }
        // Lets go of this engine before the next round resets the session.
        engine.reset();
    }
}

} // namespace
} // namespace zentrova
