/*
 * Runs the policy against the simulated, process-wide audio session and checks three traces of
 * each call: the returned decision, the session calls in the order they were recorded, and the log
 * lines. The early tests cover option bits and session configuration, the later ones the voice
 * processing and echo decisions, the start sequence and the switch of record mode. Session and log
 * keep what they collect, so a test that loops over rows clears what it is about to compare before
 * each call. Expected log texts are exact, so a change of wording in the policy must be repeated
 * here.
 */
#include <zentrova/platform/apple/audio/AudioSessionPolicy.h>
#include <zentrova/platform/sim/avfaudio/AVAudioSession.h>

#include <tests/support/CapturingLogDestination.h>

#include <gtest/gtest.h>

#include <optional>

namespace zentrova {
namespace {

class AudioSessionPolicyTest : public ::testing::Test {
protected:
    // sharedInstance gives every test the same session object. Resetting before the test drops
    // whatever ran earlier, and resetting after it leaves nothing behind for the next user of the
    // session.
    void SetUp() override { session->reset(); }
    void TearDown() override { session->reset(); }
    // Picks the texts of one operation in the order they were logged and drops the level. rfind
    // with position 0 can match only at the start, so this is a prefix test. The closing bracket
    // belongs to the prefix, so asking for "configure" would not also return "configureSession"
    // lines.
    std::vector<std::string> policyLines(const char* operation) const {
        std::vector<std::string> lines;
        const std::string prefix = std::string("[AudioEngineV2][") + operation + "]";
        for (const auto& [level, text] : log.lines())
            if (text.rfind(prefix, 0) == 0)
                lines.push_back(text);
        return lines;
    }

    std::shared_ptr<sim::AVAudioSession> session = sim::AVAudioSession::sharedInstance();
    test::CapturingLogDestination log{LogLevel::Debug};
    // This name becomes the first bracketed tag of the policy's log lines. policyLines and the
    // literal texts below spell it out again, so they must change together. Being declared after
    // the log, the policy is destroyed before it.
    AudioSessionPolicy policy{"AudioEngineV2"};
};

TEST_F(AudioSessionPolicyTest, CategoryOptionsFollowRecordingBluetoothAndMixing) {
    struct Row { bool record, a2dp, mix; uint64_t options; };
    // The numbers are sums of option bits: 1 mixes with others, 4 allows Bluetooth, 8 defaults to
    // the speaker, 32 allows Bluetooth A2DP. Recording with A2DP and mixing gives 32 + 8 + 1 = 41;
    // without A2DP the 32 is replaced by 4, giving 13. When not recording, the A2DP flag adds
    // nothing, so the first row stays 0.
    const Row rows[] = {{false, true, false, 0}, {false, false, true, 1}, {true, false, false, 12},
                        {true, false, true, 13}, {true, true, false, 40}, {true, true, true, 41}};
    for (const Row& r : rows)
        EXPECT_EQ(AudioSessionPolicy::categoryOptions(r.record, r.a2dp, r.mix), r.options)
            << r.record << r.a2dp << r.mix;
}

TEST_F(AudioSessionPolicyTest, BufferDurationDependsOnTheRate) {
    struct Row { double rate, requestedMs; std::string call; };
    // Below 44100 Hz the requested duration is ignored and 16 ms is used: 22050 Hz with 5 ms asked
    // still yields 0.016 s. From 44100 Hz upwards the request goes through, so 48000 Hz with 5 ms
    // yields 0.005 s. The 44100 row pins the boundary itself.
    const Row rows[] = {{16000, 10.0, "setPreferredIOBufferDuration:0.016"},
                        {22050, 5.0, "setPreferredIOBufferDuration:0.016"},
                        {44100, 10.0, "setPreferredIOBufferDuration:0.01"},
                        {48000, 5.0, "setPreferredIOBufferDuration:0.005"}};
    for (const Row& r : rows) {
        // The policy and session live on across the rows, so both records are emptied to make the
        // call count and the log lines belong to this row alone.
        session->clearCallLog();
        log.clear();
        policy.configureSession(false, false, 0, r.rate, r.requestedMs);
        const auto calls = session->callLog();
        // One configuration makes three session calls: rate, duration, category. The assert stops
        // the test before calls[1], the duration, is read from a shorter list.
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[1], r.call) << r.rate;
        const double ms = r.rate < 44100 ? 16.0 : r.requestedMs;
        // The comparison is exact, so the expected value is formed by multiplying milliseconds by
        // 0.001. Another way of converting could differ in the last bit.
        EXPECT_EQ(session->preferredIOBufferDuration(), ms * 0.001);
        // The nested choice knows only the three durations in the table and takes anything else
        // for 5.0, so a row with a new duration needs its own branch here.
        EXPECT_EQ(policyLines("applyBufferSize"),
                  std::vector<std::string>{"[AudioEngineV2][applyBufferSize] Set preferred IO buffer duration = " +
                                           std::string(ms == 16.0 ? "16.0" : ms == 10.0 ? "10.0" : "5.0") + " ms"});
    }
}

TEST_F(AudioSessionPolicyTest, ConfigureSessionRequestsRateAndDurationBeforeTheCategory) {
    // Options 12 is 4 + 8, which the log spells as allowBluetooth and defaultToSpeaker. The value
    // is handed in ready made and must reach setCategory unchanged.
    policy.configureSession(true, true, 12, 48000.0, 10.0);
    EXPECT_EQ(session->callLog(), (std::vector<std::string>{
                                      "setPreferredSampleRate:48000", "setPreferredIOBufferDuration:0.01",
                                      "setCategory:AVAudioSessionCategoryPlayAndRecord mode:AVAudioSessionModeVoiceChat "
                                      "routeSharingPolicy:0 options:12"}));
    EXPECT_EQ(policyLines("configureSession"),
              (std::vector<std::string>{
                  "[AudioEngineV2][configureSession] shouldRecord = true shouldUseVoiceProcessing = true "
                  "audioSessionOptions = [allowBluetooth, defaultToSpeaker]",
                  "[AudioEngineV2][configureSession] Set session category = AVAudioSessionCategoryPlayAndRecord mode = "
                  "AVAudioSessionModeVoiceChat options = [allowBluetooth, defaultToSpeaker]"}));
    EXPECT_EQ(policyLines("applySampleRate"),
              std::vector<std::string>{"[AudioEngineV2][applySampleRate] Set preferred sample rate = 48000.0"});
    // The call log shows what was requested; these three read the session back to show that it
    // took effect.
    EXPECT_EQ(session->category(), sim::AVAudioSessionCategoryPlayAndRecord);
    EXPECT_EQ(session->mode(), sim::AVAudioSessionModeVoiceChat);
    EXPECT_EQ(session->categoryOptions(), 12u);
}

TEST_F(AudioSessionPolicyTest, RefusedStepsAreLoggedAndTheRestStillRuns) {
    // Each failNext makes the next call of that one operation fail with the given text, so all
    // three steps of a single configureSession are refused.
    session->failNext(sim::AVAudioSession::Operation::SetPreferredSampleRate, "rate refused");
    session->failNext(sim::AVAudioSession::Operation::SetPreferredIOBufferDuration, "duration refused");
    session->failNext(sim::AVAudioSession::Operation::SetCategory, "category refused");
    policy.configureSession(false, false, 1, 44100.0, 10.0);
    // Refused calls are recorded too. A count of three therefore proves that neither the failed
    // rate nor the failed duration cut the sequence short.
    EXPECT_EQ(session->callLog().size(), 3u);
    EXPECT_TRUE(log.contains("[AudioEngineV2][applySampleRate] Error while using AVAudioSession: rate refused"));
    EXPECT_TRUE(log.contains("[AudioEngineV2][applyBufferSize] Error while using AVAudioSession: duration refused"));
    EXPECT_TRUE(log.contains("[AudioEngineV2][configureSession] Error while using AVAudioSession: category refused"));
    // SoloAmbient is the category the session has after a reset, so a refused setCategory leaves
    // the old one in force.
    EXPECT_EQ(session->category(), sim::AVAudioSessionCategorySoloAmbient);
}

// Voice processing needs recording, permission, a known output port that is the speaker or the
// receiver, and no third party canceller. The echo check looks only at recording and the port. The
// two answers therefore part in the rows with a third party canceller or with voice processing
// disallowed: decision false, echo true.
TEST_F(AudioSessionPolicyTest, VoiceProcessingAndEchoChecksLogEachBranch) {
    using Port = std::optional<std::string>;
    struct Row {
        bool record, thirdParty, vpAllowed;
        // An empty optional means there is no output port. Both functions then answer false, and
        // the log writes it as nil.
        Port port;
        bool decision, echo;
        std::vector<std::string> decisionLines;
        std::string echoLine;
    };
    // This tag has no trailing space because the first line of each decision is the bare tag; the
    // echo tag below always has text after it.
    const std::string d = "[AudioEngineV2][shouldUseVoiceProcessing]";
    const std::string e = "[AudioEngineV2][checkNeedsEchoCancellation] ";
    const Row rows[] = {
        {true, false, true, Port("Speaker"), true, true,
         {d, d + " currentRoute output routeType = Speaker", d + " returning shouldUseVoiceProcessing = true"},
         e + "returning needsEchoCancellation = true"},
        {true, false, true, Port("Receiver"), true, true,
         {d, d + " currentRoute output routeType = Receiver", d + " returning shouldUseVoiceProcessing = true"},
         e + "returning needsEchoCancellation = true"},
        {true, false, true, Port("Headphones"), false, false,
         {d, d + " currentRoute output routeType = Headphones", d + " returning shouldUseVoiceProcessing = false"},
         e + "returning needsEchoCancellation = false"},
        {true, true, true, Port("Receiver"), false, true,
         {d, d + " using third party echo canceller, shouldUseVoiceProcessing = false"},
         e + "returning needsEchoCancellation = true"},
        {false, false, true, Port("Speaker"), false, false,
         {d, d + " conditions failed, returning (outputType = Speaker shouldRecord = false isVoiceProcessingEnabled = "
                 "true, shouldUseVoiceProcessing = false)"},
         e + "inputRecordingEnabled is false, does not need echo cancellation"},
        {true, false, false, Port("Speaker"), false, true,
         {d, d + " conditions failed, returning (outputType = Speaker shouldRecord = true isVoiceProcessingEnabled = "
                 "false, shouldUseVoiceProcessing = false)"},
         e + "returning needsEchoCancellation = true"},
        {true, false, true, std::nullopt, false, false,
         {d, d + " conditions failed, returning (outputType = nil shouldRecord = true isVoiceProcessingEnabled = true, "
                 "shouldUseVoiceProcessing = false)"},
         e + "outputPortType is nil, does not need echo cancellation"},
    };
    for (const Row& r : rows) {
        log.clear();
        AudioSessionPolicy::Flags flags;
        flags.shouldRecord = r.record;
        flags.useThirdPartyEchoCanceller = r.thirdParty;
        flags.isVoiceProcessingEnabled = r.vpAllowed;
        // The last expected line states the outcome of the branch, so it doubles as the failure
        // message. Every row therefore needs at least one decision line.
        EXPECT_EQ(policy.shouldUseVoiceProcessing(flags, r.port), r.decision) << r.decisionLines.back();
        EXPECT_EQ(policyLines("shouldUseVoiceProcessing"), r.decisionLines);
        EXPECT_EQ(policy.checkNeedsEchoCancellation(r.record, r.port), r.echo) << r.echoLine;
        const auto echo = policyLines("checkNeedsEchoCancellation");
        // The echo check logs its inputs first and its result second, whichever branch it takes;
        // the assert guards the two index reads.
        ASSERT_EQ(echo.size(), 2u);
        EXPECT_EQ(echo[0], e + "inputRecordingEnabled = " + (r.record ? "true" : "false") +
                               " outputPortType = " + (r.port ? *r.port : "nil"));
        EXPECT_EQ(echo[1], r.echoLine);
    }
}

TEST_F(AudioSessionPolicyTest, StartSequenceActivatesBeforeConfiguringTheIO) {
    AudioSessionPolicy::Flags flags;
    flags.shouldRecord = true;
    int configured = 0;
    bool usedVP = false, recorded = false;
    // The callback is where the IO gets configured. It receives the voice processing decision and
    // the record flag, and checking isActive inside it proves the order, which could not be seen
    // once startSequence has returned.
    EXPECT_TRUE(policy.startSequence(flags, std::string("Speaker"), 48000.0, 10.0, [&](bool vp, bool record) {
        ++configured;
        usedVP = vp;
        recorded = record;
        EXPECT_TRUE(session->isActive());
    }));
    EXPECT_EQ(configured, 1);
    EXPECT_TRUE(usedVP);
    EXPECT_TRUE(recorded);
    // Activation is the last session call of the sequence, so category, rate and duration requests
    // have to come before it.
    EXPECT_EQ(session->callLog().back(), "setActive:YES withOptions:1");

    session->reset();
    log.clear();
    session->failNext(sim::AVAudioSession::Operation::SetActive, "session busy");
    EXPECT_FALSE(policy.startSequence(flags, std::string("Speaker"), 48000.0, 10.0, [&](bool, bool) { ++configured; }));
    // The counter still holds the 1 from the successful start above; a callback run after the
    // failed activation would have made it 2.
    EXPECT_EQ(configured, 1); // nothing configured
    bool found = false;
    // The lines are walked by hand because the level matters as well as the text: a failed
    // activation has to be logged as an error.
    for (const auto& [level, text] : log.lines())
        if (text == "[AudioEngineV2][startEngine] Could not set session active: session busy") {
            found = true;
            EXPECT_EQ(level, LogLevel::Error);
        }
    EXPECT_TRUE(found);
}

TEST_F(AudioSessionPolicyTest, RecordModeSwitchActsOnlyAgainstTheCategory) {
    struct Row { const char* category; bool value; bool acts; };
    // Only two pairs act: Playback when recording is wanted, and PlayAndRecord when it is not.
    // Ambient acts for neither value, so the rule is not simply that the category differs from the
    // wanted one.
    const Row rows[] = {{sim::AVAudioSessionCategoryPlayback, true, true},     {sim::AVAudioSessionCategoryPlayback, false, false},
                        {sim::AVAudioSessionCategoryPlayAndRecord, true, false}, {sim::AVAudioSessionCategoryPlayAndRecord, false, true},
                        {sim::AVAudioSessionCategoryAmbient, true, false},      {sim::AVAudioSessionCategoryAmbient, false, false}};
    for (const Row& r : rows) {
        // The category is set on the session itself because shouldReconfigure takes only the
        // wanted value and has to read the current category from there.
        ASSERT_TRUE(session->setCategory(r.category, sim::AVAudioSessionModeDefault, 0, 0, nullptr));
        log.clear();
        EXPECT_EQ(policy.shouldReconfigure(r.value), r.acts) << r.category << " " << r.value;
        // The line is logged whether or not the answer is to act, so it is expected for each row.
        EXPECT_EQ(policyLines("reconfigure"),
                  std::vector<std::string>{std::string("[AudioEngineV2][reconfigure] shouldRecord = ") +
                                           (r.value ? "true" : "false") + " category = " + r.category});
    }
}

} // namespace
} // namespace zentrova
