/*
 * Checks, from the bottom up, how audio state becomes log text. Plain values are turned into words
 * first, then two snapshots are compared into an ordered list of changes, and last the observer
 * repeats that comparison on a timer and logs the list. A missing earlier snapshot counts as a
 * change of each field, which is why a first check logs everything. Time in the observer test is
 * manual: the clock has to be advanced and then the run loop run before a tick happens.
 */
#include <zentrova/platform/apple/audio/AudioEngineState.h>
#include <zentrova/platform/apple/audio/AudioSessionState.h>
#include <zentrova/platform/apple/audio/AudioSessionText.h>
#include <zentrova/platform/apple/audio/AudioStateObserver.h>
#include <zentrova/platform/sim/avfaudio/AVAudioSession.h>
#include <zentrova/platform/sim/foundation/ManualClock.h>
#include <zentrova/platform/sim/foundation/RunLoop.h>

#include <tests/support/CapturingLogDestination.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zentrova {
namespace {

TEST(AudioSessionText, NamesCategoryOptionsInTheirOrder) {
    // The order of names is fixed by the text function and is not the order of the bits: 41 is 1 +
    // 8 + 32, yet allowBluetoothA2DP (32) comes before defaultToSpeaker (8). In 17 = 1 + 16 both
    // names appear. No bits at all still gives a pair of brackets.
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "[]"},
        {9, "[mixWithOthers, defaultToSpeaker]"},
        {17, "[mixWithOthers, interruptSpokenAudioAndMixWithOthers]"},
        {40, "[allowBluetoothA2DP, defaultToSpeaker]"},
        {41, "[mixWithOthers, allowBluetoothA2DP, defaultToSpeaker]"},
        {128, "[overrideMutedMicrophoneInterruption]"},
        {2 | 4 | 64, "[duckOthers, allowBluetooth, allowAirPlay]"},
    };
    for (const auto& [options, text] : cases)
        EXPECT_EQ(AudioSessionText::categoryOptions(options), text) << options;
}

TEST(AudioSessionText, WritesRoutesWithAndWithoutPorts) {
    // Each port is written as its type followed by its name in parentheses, and ports keep the
    // order in which they are given. The text function gets a plain pointer, so the route stays
    // owned by the test.
    auto route = sim::AVAudioSessionRouteDescription::make(
        {sim::AVAudioSessionPortDescription::make(sim::AVAudioSessionPortBuiltInMic, "iPhone Microphone")},
        {sim::AVAudioSessionPortDescription::make(sim::AVAudioSessionPortHeadphones, "Headphones"),
         sim::AVAudioSessionPortDescription::make(sim::AVAudioSessionPortBuiltInSpeaker, "Speaker")});
    EXPECT_EQ(AudioSessionText::route(route.get()),
              "Route(inputs: [MicrophoneBuiltIn(iPhone Microphone)], outputs: [Headphones(Headphones), Speaker(Speaker)])");
    auto empty = sim::AVAudioSessionRouteDescription::make({}, {});
    EXPECT_EQ(AudioSessionText::route(empty.get()), "Route(inputs: [], outputs: [])");
}

TEST(AudioSessionText, NamesRouteChangeReasons) {
    // This sentence belongs to reason 1 and is also the fallback for numbers without a meaning, so
    // the table uses it three times.
    const char* user = "A user action, such as plugging in a headset, has made a preferred audio route available.";
    // 5 is a gap in the platform's numbering and 9 lies past its end. For both, the name carries
    // the number, while the sentence falls back to that of reason 1. Reason 0 is a defined value
    // with a sentence of its own and does not take the fallback.
    const std::tuple<uint64_t, const char*, const char*> cases[] = {
        {0, "unknown", "The reason for the change is unknown."},
        {1, "newDeviceAvailable", user},
        {2, "oldDeviceUnavailable", "The previous audio output path is no longer available."},
        {3, "categoryChange", "The category of the session object changed. Also used when the session is first activated."},
        {4, "override", "The output route was overridden by the app."},
        {5, "Really unknown reason: 5", user},
        {6, "wakeFromSleep", "The route changed when the device woke up from sleep."},
        {7, "noSuitableRouteForCategory",
         "The route changed because no suitable route is now available for the specified category."},
        {8, "routeConfigurationChange",
         "The set of input and output ports has not changed, but their configuration has\u2014for example, a port\u2019s "
         "selected data source has changed."},
        {9, "Really unknown reason: 9", user},
    };
    for (const auto& [reason, name, sentence] : cases) {
        EXPECT_EQ(AudioSessionText::routeChangeReason(reason), name) << reason;
        EXPECT_EQ(AudioSessionText::routeChangeReasonSentence(reason), sentence) << reason;
    }
}

TEST(AudioSessionText, WritesDoublesWithAFraction) {
    // Whole numbers keep a ".0" so that they still read as doubles. The form changes between
    // 0.0001, written out in full, and 1e-5, written with a two-digit exponent and no added
    // fraction. Zero and negative values follow the same rules.
    const std::pair<double, const char*> cases[] = {
        {48000.0, "48000.0"}, {0.005, "0.005"}, {1e-5, "1e-05"}, {0.0, "0.0"}, {10.0, "10.0"}, {0.0001, "0.0001"},
        {-2.5, "-2.5"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(AudioSessionText::doubleText(value), text);
}

// Builds the same state on each call, so a test can alter one copy and know that the altered
// fields are the only differences.
AudioSessionState sessionState() {
    return AudioSessionState("AVAudioSessionCategoryPlayback", "AVAudioSessionModeDefault", "[]", 48000.0, 0.005, 0.006,
                             0.01, false, false, "Route(inputs: [], outputs: [])");
}

TEST(AudioSessionState, ComparesFieldByField) {
    const AudioSessionState a = sessionState();
    AudioSessionState b = sessionState();
    EXPECT_TRUE(AudioSessionState::compare(&a, b).empty());

    // A null earlier state yields one change per field with an empty old value, which tells a
    // first look apart from a real change of value.
    const StateChanges all = AudioSessionState::compare(nullptr, b);
    ASSERT_EQ(all.size(), 10u);
    // The list follows this fixed field order, and the indexes used below rely on it: 3 is
    // sampleRate and 7 is otherAudioPlaying.
    const char* names[] = {"category", "mode", "options", "sampleRate", "inputLatency", "outputLatency",
                           "IOBufferDuration", "otherAudioPlaying", "secondaryAudioShouldBeSilencedHint", "currentRoute"};
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(all[i].name, names[i]);
        EXPECT_FALSE(all[i].oldValue.has_value());
    }
    EXPECT_EQ(StateChange::text(all[3].newValue), "48000.0");
    EXPECT_EQ(StateChange::text(all[7].newValue), "false");

    b.sampleRate = 44100.0;
    b.otherAudioPlaying = true;
    const StateChanges two = AudioSessionState::compare(&a, b);
    // Unchanged fields leave no entry, so the two changes move up to indexes 0 and 1 but keep
    // their field order.
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].name, "sampleRate");
    EXPECT_EQ(StateChange::text(two[0].oldValue), "48000.0");
    EXPECT_EQ(two[1].name, "otherAudioPlaying");

    AudioSessionState n = sessionState();
    n.inputLatency = std::numeric_limits<double>::quiet_NaN();
    // The same object is passed on both sides, so this also shows that compare looks at the values
    // and takes no shortcut for equal addresses. A state holding such a value is reported as
    // changed at each comparison.
    const StateChanges nan = AudioSessionState::compare(&n, n); // not a number never equals itself
    ASSERT_EQ(nan.size(), 1u);
    EXPECT_EQ(nan[0].name, "inputLatency");
}

TEST(AudioEngineState, ComparesSixteenFields) {
    AudioEngineState a;
    EXPECT_TRUE(AudioEngineState::compare(&a, a).empty());
    const StateChanges all = AudioEngineState::compare(nullptr, a);
    // The first, ninth and last names are enough to notice a field that was added, dropped or
    // moved without this test being updated.
    ASSERT_EQ(all.size(), 16u);
    EXPECT_EQ(all.front().name, "isRunning");
    EXPECT_EQ(all[8].name, "inputNodeOutputChannelCount");
    EXPECT_EQ(all.back().name, "outputNodeOutputChannelCount");
    AudioEngineState b = a;
    // The later field is set first on purpose: the result still lists inputNodeNumberOfInputs
    // before outputNodeOutputChannelCount, so the order comes from the fields and not from the
    // assignments.
    b.outputNodeOutputChannelCount = 2;
    b.inputNodeNumberOfInputs = 1;
    const StateChanges two = AudioEngineState::compare(&a, b);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].name, "inputNodeNumberOfInputs");
    EXPECT_EQ(StateChange::text(two[1].newValue), "2");
}

// Stands in for a real engine. getState returns a copy of a public member, so the test decides
// what the observer sees next simply by writing to that member.
class ScriptedEngine : public ObservableAudioEngine {
public:
    bool inputNodeAvailable() const override { return true; }
    AudioEngineState getState() const override { return state; }
    AudioEngineState state;
};

// Keeps only lines that start with the observer's tag, so messages logged by other code during the
// test do not disturb the counts.
std::vector<std::string> debugLines(const test::CapturingLogDestination& log) {
    std::vector<std::string> lines;
    for (const auto& [level, text] : log.lines())
        if (text.rfind("[AudioStateObserver]", 0) == 0)
            lines.push_back(text);
    return lines;
}

TEST(AudioStateObserver, LogsWhatChangedEveryTenthOfASecond) {
    // Declared before the observer so that the manual clock is in place when the observer is built
    // and is still there when it is destroyed.
    sim::ScopedManualClock clock;
    auto session = sim::AVAudioSession::sharedInstance();
    session->reset();
    // A rate other than the 48000 set later, so that the later assignment is a real change.
    session->setSampleRate(44100.0);
    test::CapturingLogDestination log(LogLevel::Debug);
    {
        // Lives in an inner block so that its destructor has run before the timers are counted at
        // the end.
        AudioStateObserver observer;
        sim::RunLoop& loop = sim::RunLoop::current();
        EXPECT_EQ(observer.lastAudioSessionState(), nullptr);
        // Running the loop without moving the clock makes no tick due, so there is still no
        // snapshot and no log line.
        loop.runUntilIdle();
        EXPECT_TRUE(debugLines(log).empty()); // nothing before the first tick

        clock->advanceSeconds(0.1);
        loop.runUntilIdle();
        std::vector<std::string> lines = debugLines(log);
        // Ten session fields plus the start and end lines make twelve. The start line takes index
        // 0, so the fourth field, sampleRate, is found at index 4. The assert protects these index
        // reads.
        ASSERT_EQ(lines.size(), 12u);
        EXPECT_EQ(lines.front(), "[AudioStateObserver] --- SESSION Change list start ---");
        EXPECT_EQ(lines[1], "[AudioStateObserver] Audio session category changed from nil to AVAudioSessionCategorySoloAmbient");
        EXPECT_EQ(lines[4], "[AudioStateObserver] Audio session sampleRate changed from nil to 44100.0");
        EXPECT_EQ(lines.back(), "[AudioStateObserver] --- SESSION Change list end ---");
        for (size_t i = 1; i <= 10; ++i)
            EXPECT_NE(lines[i].find(" changed from nil to "), std::string::npos) << lines[i];
        // The first tick also stores the snapshot that the next one compares against; it must
        // exist before it is dereferenced.
        ASSERT_NE(observer.lastAudioSessionState(), nullptr);
        EXPECT_EQ(observer.lastAudioSessionState()->sampleRate, 44100.0);

        log.clear();
        // A second tick with equal state must leave out the start and end lines too, not print an
        // empty list.
        clock->advanceSeconds(0.1);
        loop.runUntilIdle();
        EXPECT_TRUE(debugLines(log).empty()); // unchanged: nothing logged

        session->setSampleRate(48000.0);
        clock->advanceSeconds(0.1);
        loop.runUntilIdle();
        // The old value comes from the snapshot of an earlier tick, and only the one changed field
        // appears between the start and end lines.
        EXPECT_EQ(debugLines(log), (std::vector<std::string>{
                                       "[AudioStateObserver] --- SESSION Change list start ---",
                                       "[AudioStateObserver] Audio session sampleRate changed from 44100.0 to 48000.0",
                                       "[AudioStateObserver] --- SESSION Change list end ---"}));
        EXPECT_EQ(observer.lastAudioSessionState()->sampleRate, 48000.0);

        // An attached engine is compared the same way.
        auto engine = std::make_shared<ScriptedEngine>();
        observer.setAudioEngine(engine);
        // Cleared after attaching, so the count below covers the direct check alone.
        log.clear();
        observer.checkAudioEngine();
        // Sixteen engine fields, all new because no engine state was stored before, plus the start
        // and end lines. The check is called directly, so neither the clock nor the run loop has
        // to move.
        EXPECT_EQ(debugLines(log).size(), 18u);
        log.clear();
        // The test shares ownership of the engine, so this write is what the observer reads at its
        // next check.
        engine->state.isRunning = true;
        observer.checkAudioEngine();
        EXPECT_EQ(debugLines(log), (std::vector<std::string>{
                                       "[AudioStateObserver] --- ENGINE Change list start ---",
                                       "[AudioStateObserver] Audio engine isRunning changed from false to true",
                                       "[AudioStateObserver] --- ENGINE Change list end ---"}));
        EXPECT_TRUE(observer.lastAudioEngineState()->isRunning);
        engine.reset();
        log.clear();
        observer.checkAudioEngine(); // gone: nothing
        EXPECT_TRUE(debugLines(log).empty());
    }
    // The observer took its timer with it.
    EXPECT_EQ(sim::RunLoop::current().timerCount(), 0u);
    // Returns the shared session to its defaults, so the 48000 rate set here does not reach other
    // tests.
    session->reset();
}

} // namespace
} // namespace zentrova
