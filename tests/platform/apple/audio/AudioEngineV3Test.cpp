/*
 * Follows AudioEngineV3 from construction through session set-up, building of the node chain,
 * start and rendering to stop, and makes single steps fail on the way. A start records the wish to
 * run, then on the audio queue configures and activates the session, connects the routes and
 * starts the platform engine. Some refusals are only logged, others leave the engine wanted but
 * stopped. Two tests push audio through a stepped device and check what comes out; the others read
 * logs, session calls and node state after a drain.
 */
#include <tests/platform/apple/audio/AudioEngineV3Fixture.h>

#include <zentrova/platform/apple/audio/ZVAudioEngine.h>
#include <zentrova/platform/apple/audio/ZVCustomAudioUnit.h>
#include <zentrova/platform/sim/foundation/ManualClock.h>
#include <zentrova/platform/sim/foundation/RunLoop.h>

#include <tests/platform/apple/audio/BridgeTestSupport.h>
#include <tests/support/ToolRunner.h>

#include <sndfile.h>

namespace zentrova::test {
namespace {

using AudioEngineV3Test = AudioEngineV3Fixture;

// Reads the whole file as interleaved floats. A file that cannot be opened gives an empty vector,
// so callers check the frame count before they compare samples.
std::vector<float> readWav(const std::string& path, SF_INFO& info) {
    // libsndfile expects a cleared format field when it opens a file for reading.
    info = SF_INFO{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return {};
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    // Counts in frames, not samples: 9600 stereo frames fill 19200 floats, which is why the vector
    // is sized by frames times channels.
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

TEST_F(AudioEngineV3Test, MicrophoneOffPlaysTheSilentSourceThroughTheUnitAtTheHardwareRate) {
    auto engine = makeEngine();
    RecordingAudioDelegate delegate;
    engine->setAudioDelegate(&delegate);
    EXPECT_EQ(engine->audioDelegate(), &delegate);
    engine->start();
    drain(*engine);
    auto platform = engine->audioEngine();
    ASSERT_TRUE(platform->isRunning());
    // With the microphone off no input node is used. A silent source feeds the chain instead, so
    // the delegate is still called and sees a peak of exactly 0.
    EXPECT_FALSE(engine->inputNodeAvailable());
    EXPECT_EQ(engine->customUnit().sampleRate(), static_cast<int32_t>(kRate));
    for (auto format : {platform->outputNode()->inputFormatForBus(0), platform->mainMixerNode()->inputFormatForBus(0)}) {
        EXPECT_EQ(format->sampleRate(), kRate);
        EXPECT_EQ(format->channelCount(), 2u);
    }
    EXPECT_EQ(platform->attachedNodes().size(), 5u) << "unit, mixer, silent source, output, main mixer";

    // Each cycle renders one block, so 10 cycles give 10 callbacks of 256 frames. Nothing renders
    // between cycles, which keeps the counts exact.
    ASSERT_EQ(device_->runCycles(10), 10u);
    EXPECT_EQ(delegate.calls.load(), 10);
    EXPECT_EQ(delegate.channels.load(), 2u);
    EXPECT_EQ(delegate.frames.load(), kFrames);
    EXPECT_EQ(delegate.rate.load(), kRate);
    EXPECT_EQ(delegate.maxAbs.load(), 0.0f);
    EXPECT_FALSE(platform->outputNode()->isVoiceProcessingEnabled());

    engine->stop();
    EXPECT_FALSE(engine->engineShouldRun()) << "cleared at once, on the caller's thread";
    drain(*engine);
    EXPECT_FALSE(platform->isRunning());
    // The engine was given a plain pointer, and the delegate, declared after the engine, is
    // destroyed first. Clearing it keeps the engine from holding a dangling pointer during its own
    // destruction.
    engine->setAudioDelegate(nullptr);
}

TEST_F(AudioEngineV3Test, MicrophoneOnCarriesAWavThroughAGainGraphIntoTheSpeakerSampleForSample) {
    initializeSdkOnce();
    TemporaryDirectory dir;
    const std::string in = dir.file("in.wav"), out = dir.file("out.wav");
    // Makes 0.2 s of a 1 kHz stereo tone, 9600 frames at 48000 Hz. It is stored as 32-bit float so
    // that no rounding to integers disturbs the sample comparison.
    const auto made = runTool({"sox", "-n", "-r", "48000", "-c", "2", "-b", "32", "-e", "floating-point", in, "synth",
                               "0.2", "sine", "1000", "vol", "0.5"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    installDevice(0, in, out);
    std::string error;
    auto bridge = ZVAudioEngine::init(&error);
    ASSERT_NE(bridge, nullptr) << error;
    // Casting to a reference throws if the bridge has chosen another back end, so the test cannot
    // go on against the wrong engine.
    auto& backEnd = dynamic_cast<AudioEngineV3&>(bridge->engine());
    auto graph = makeGainGraph("v3-gain", 0.5f);
    ASSERT_NE(graph, nullptr);
    // Set before the start, so the first build of the chain already has the input node and no
    // restart is needed.
    bridge->setMicrophoneEnabled(true);
    bridge->startAudioGraph(graph.get());
    drain(backEnd);
    ASSERT_TRUE(backEnd.audioEngine()->isRunning());
    EXPECT_TRUE(backEnd.inputNodeAvailable());
    EXPECT_FALSE(backEnd.audioEngine()->outputNode()->isVoiceProcessingEnabled())
        << "the third-party echo canceller is on by default";
    // 9600 / 256 is 37 in integer division, and 4 more make 41 cycles or 10496 frames. That covers
    // the whole input and leaves 896 frames of silence to check.
    const size_t cycles = 48000 / 5 / kFrames + 4;
    ASSERT_EQ(device_->runCycles(cycles), cycles);
    ASSERT_TRUE(bridge->stop());
    drain(backEnd);
    EXPECT_FALSE(backEnd.audioEngine()->isRunning());
    // The simulator and the fixture each hold the device, so both have to let go before the output
    // file is complete and can be read.
    sim::AudioHardware::install(nullptr);
    device_.reset(); // closes the speaker's file

    SF_INFO inInfo, outInfo;
    const auto input = readWav(in, inInfo);
    const auto output = readWav(out, outInfo);
    ASSERT_EQ(inInfo.frames, 9600);
    ASSERT_GE(outInfo.frames, inInfo.frames);
    // Comparing equal indices checks the timing as well as the gain: a delay of a single sample
    // between microphone and speaker would fail.
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_FLOAT_EQ(output[i], 0.5f * input[i]) << "sample " << i;
    for (size_t i = input.size(); i < output.size(); ++i)
        ASSERT_EQ(output[i], 0.0f) << "after the input ends";
}

TEST_F(AudioEngineV3Test, ABridgeWhoseBackEndCannotBeMadeIsNotMade) {
    // The failure is armed before init, since the back end makes its custom unit during
    // construction. The bridge must pass the back end's error text on unchanged.
    sim::AUAudioUnitControls::failNext(sim::AUAudioUnitControls::Step::UnitConstruction);
    std::string error;
    EXPECT_EQ(ZVAudioEngine::init(&error), nullptr);
    EXPECT_EQ(error, "Could not instantiate ZentrovaAudioUnit");
}

TEST_F(AudioEngineV3Test, VoiceProcessingIsSwitchedOnTheOutputNodeAndARefusalKeepsTheState) {
    auto engine = makeEngine();
    // Voice processing is chosen because three things hold together: recording is on, the
    // third-party canceller is off and the output is the built-in speaker.
    engine->setShouldRecord(true);
    engine->setUseThirdPartyEchoCanceller(false);
    engine->start();
    drain(*engine);
    auto platform = engine->audioEngine();
    ASSERT_TRUE(platform->isRunning());
    EXPECT_TRUE(platform->outputNode()->isVoiceProcessingEnabled());
    EXPECT_TRUE(logged("[AudioEngineV3] updating audio output VPIO: true"));

    // The next rebuild's switch is refused: its new engine keeps voice processing off.
    sim::AVAudioEngineControls::failNext(sim::AVAudioEngineControls::Operation::VoiceProcessing, "no VPIO today");
    // A restart builds a new platform engine. The test still holds the old one in platform, so the
    // two pointers can be compared without the address being reused.
    engine->restartIfNeeded();
    drain(*engine);
    EXPECT_NE(engine->audioEngine(), platform);
    // A refused switch is not fatal: the engine runs on without voice processing and only logs the
    // reason.
    EXPECT_TRUE(engine->audioEngine()->isRunning());
    EXPECT_FALSE(engine->audioEngine()->outputNode()->isVoiceProcessingEnabled());
    EXPECT_TRUE(logged("[AudioEngineV3] Could not set voice processing enabled flag no VPIO today"));
    engine->stop();
    drain(*engine);
}

TEST_F(AudioEngineV3Test, ConstructionFailsWithoutTheCustomUnit) {
    // Fails a later step than unit construction does, yet the caller gets the same message,
    // because an engine without a complete custom unit is not made.
    sim::AUAudioUnitControls::failNext(sim::AUAudioUnitControls::Step::BusCreation);
    std::string error;
    EXPECT_EQ(AudioEngineV3::create(&error), nullptr);
    EXPECT_EQ(error, "Could not instantiate ZentrovaAudioUnit");
    EXPECT_TRUE(logged("Could not instantiate ZentrovaAudioUnit"));
}

TEST_F(AudioEngineV3Test, StartsAndStopsAsOneTable) {
    // One start under one condition. Refused preferences or a refused category are logged and the
    // start goes on, while a refused activation, an output without format or a refused platform
    // start leave the engine stopped.
    struct Case {
        const char* name;
        uint32_t rate;
        // May be empty, in which case it is skipped. It runs after construction, so a failure
        // armed here hits the start and not the making of the engine.
        std::function<void(AudioEngineV3&)> arrange;     // before start
        bool running;                                    // after the start
        std::vector<std::string> lines;                  // each logged
        // Parts of call texts, so "setCategory" matches whatever category and options follow.
        std::vector<std::string> sessionCalls;           // each made, in this order
        std::vector<std::string> callsNotMade;
    };
    const std::string playback = sim::AVAudioSessionCategoryPlayback;
    const Case cases[] = {
        {"defaults at 48 kHz", 48000, nullptr, true,
         {"[AudioEngineV3] start with preferred IO buffer duration: 10.0", "[AudioEngineV3] startEngine",
          "[AudioEngineV3][configureSession] Current sample rate: 48000.0",
          "[AudioEngineV3][configureSession] Preferred IO buffer duration: 10.0 ms",
          "[AudioEngineV3][configureRoutes] Current sample rate: 48000.0", "[AudioEngineV3] Calling AVAudioEngine start"},
         {"setPreferredSampleRate:48000", "setPreferredIOBufferDuration:0.01", "setCategory:" + playback, "setActive:YES"},
         {}},
        {"16 ms below 44100 Hz", 22050, nullptr, true,
         {"[AudioEngineV3][configureSession] Preferred IO buffer duration: 16.0 ms"},
         {"setPreferredSampleRate:22050", "setPreferredIOBufferDuration:0.016"}, {}},
        {"refused preferred rate skips the other two calls", 48000,
         [](AudioEngineV3&) { session()->failNext(sim::AVAudioSession::Operation::SetPreferredSampleRate, "rate refused"); },
         true, {"[AudioEngineV3] Error while using AVAudioSession: rate refused"},
         {"setPreferredSampleRate:48000", "setActive:YES"}, {"setPreferredIOBufferDuration", "setCategory"}},
        {"refused category", 48000,
         [](AudioEngineV3&) { session()->failNext(sim::AVAudioSession::Operation::SetCategory, "category refused"); }, true,
         {"[AudioEngineV3] Error while using AVAudioSession: category refused"}, {"setCategory", "setActive:YES"}, {}},
        {"refused activation", 48000,
         [](AudioEngineV3&) { session()->failNext(sim::AVAudioSession::Operation::SetActive, "busy"); }, false,
         {"[AudioEngineV3] Could not set session active: busy"}, {"setActive:YES"}, {}},
        {"output node without format", 48000, [](AudioEngineV3&) { sim::AVAudioEngineControls::setOutputAvailable(false); },
         false,
         {"[AudioEngineV3][configureRoutes] Output node is not available", "[AudioEngineV3] Could not configure routes"},
         {}, {}},
        {"platform start refused, echo check still runs", 48000,
         [](AudioEngineV3& e) {
             e.setShouldRecord(true);
             // The echo check comes after the attempt to start and must run even when that attempt
             // fails, so that needsEchoCancellation is current for a later start.
             sim::AVAudioEngineControls::failNext(sim::AVAudioEngineControls::Operation::Start, "no start");
         },
         false, {"[AudioEngineV3] Could not start Engine: no start", "[AudioEngineV3] needsEchoCancellation has been set to true"},
         {}, {}},
        {"mix with others and A2DP while recording", 48000,
         [](AudioEngineV3& e) {
             e.setMixWithOthers(true);
             e.setAllowBluetoothA2DP(true);
             // The third-party canceller is on by default, so recording alone does not choose
             // voice processing and the session keeps the default mode.
             e.setShouldRecord(true);
         },
         true, {}, {"setCategory:" + std::string(sim::AVAudioSessionCategoryPlayAndRecord) + " mode:" +
                    sim::AVAudioSessionModeDefault + " routeSharingPolicy:0 options:41"}, {}},
        {"voice processing chosen: voice chat mode", 48000,
         [](AudioEngineV3& e) {
             e.setShouldRecord(true);
             // With the canceller off and the speaker as output, voice processing is chosen, and
             // the session must be put into voice chat mode to match.
             e.setUseThirdPartyEchoCanceller(false);
         },
         true, {"[AudioEngineV3] currentRoute output routeType: Speaker", "[AudioEngineV3] shouldUseVPIO: true"},
         {"mode:" + std::string(sim::AVAudioSessionModeVoiceChat)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier row may have made the output unavailable, and that setting lasts until it is
        // reset.
        sim::AVAudioEngineControls::reset();
        session()->reset();
        session()->setRoute(ports({sim::AVAudioSessionPortBuiltInMic}), ports({sim::AVAudioSessionPortBuiltInSpeaker}));
        installDevice(c.rate);
        auto engine = makeEngine();
        ASSERT_NE(engine, nullptr);
        if (c.arrange)
            c.arrange(*engine);
        log_.clear();
        // Calls made during construction or arrangement must not satisfy the expectations for the
        // start.
        session()->clearCallLog();
        engine->start();
        drain(*engine);
        EXPECT_EQ(engine->audioEngine()->isRunning(), c.running);
        // Holds in the failing rows too: a start that did not succeed still leaves the engine
        // wanted, which is what lets a later event or start bring it up.
        EXPECT_TRUE(engine->engineShouldRun());
        for (const auto& line : c.lines)
            EXPECT_TRUE(logged(line)) << line;
        const auto calls = session()->callLog();
        size_t at = 0;
        // One cursor moves forward through the calls and never back. Calls in between are passed
        // over, but one made earlier than its place in the list is not found, and the cursor then
        // runs to the end.
        for (const auto& expected : c.sessionCalls) {
            while (at < calls.size() && calls[at].find(expected) == std::string::npos)
                ++at;
            EXPECT_LT(at, calls.size()) << "missing or out of order: " << expected;
        }
        for (const auto& absent : c.callsNotMade)
            for (const auto& call : calls)
                EXPECT_EQ(call.find(absent), std::string::npos) << call;
        engine->stop();
        drain(*engine);
        EXPECT_FALSE(engine->audioEngine()->isRunning());
    }
}

TEST_F(AudioEngineV3Test, AnOutputWithoutFormatLeavesTheChainAttachedButUnconnected) {
    sim::AVAudioEngineControls::setOutputAvailable(false);
    auto engine = makeEngine();
    engine->start();
    drain(*engine);
    auto platform = engine->audioEngine();
    EXPECT_FALSE(platform->isRunning());
    // A complete build attaches five nodes. Here the main mixer is missing, because the build ends
    // when the output node turns out to have no format, before anything is connected.
    const auto nodes = platform->attachedNodes();
    EXPECT_NE(std::find(nodes.begin(), nodes.end(), engine->audioEngine()->outputNode()), nodes.end());
    EXPECT_EQ(engine->customUnit().sampleRate(), 44100) << "untouched by a rebuild that stopped early";
    EXPECT_EQ(nodes.size(), 4u) << "the three chain nodes and the output node";
}

TEST_F(AudioEngineV3Test, ASecondStartOnlyLogsAndAStartDuringAnInterruptionWaitsForItsEnd) {
    auto engine = makeEngine();
    engine->start();
    drain(*engine);
    auto platform = engine->audioEngine();
    engine->start();
    drain(*engine);
    // Holding the first platform engine makes this a test of identity: a rebuild would have put a
    // different object in its place.
    EXPECT_EQ(engine->audioEngine(), platform) << "no rebuild";
    EXPECT_TRUE(logged("[AudioEngineV3] Engine is already running, won't start"));
    engine->stop();
    drain(*engine);

    session()->beginInterruption();
    EXPECT_TRUE(engine->isInterrupted());
    // The start is refused for now but still recorded as a wish, so the end of the interruption
    // starts the engine without another call from the host.
    engine->start();
    drain(*engine);
    EXPECT_TRUE(engine->engineShouldRun());
    EXPECT_FALSE(engine->audioEngine()->isRunning());
    EXPECT_TRUE(logged("[AudioEngineV3] Could not start, interruption in progress"));
    session()->endInterruption();
    drain(*engine);
    EXPECT_TRUE(engine->audioEngine()->isRunning());
    engine->stop();
    drain(*engine);
}

TEST_F(AudioEngineV3Test, ReconfigureRestartsTwiceOnlyFromTheOtherModeWhileTheEngineShouldRun) {
    auto engine = makeEngine();
    engine->start();
    drain(*engine);
    ASSERT_EQ(session()->category(), sim::AVAudioSessionCategoryPlayback);
    // The initial start also logs "startEngine", which would spoil the exact counts below.
    log_.clear();
    engine->reconfigureWithShouldRecord(true);
    drain(*engine);
    EXPECT_TRUE(engine->shouldRecord());
    EXPECT_EQ(countExact("[AudioEngineV3] restarting"), 2u) << "one from the observer, one from the call";
    EXPECT_EQ(count("[AudioEngineV3] startEngine"), 2u);
    EXPECT_EQ(session()->category(), sim::AVAudioSessionCategoryPlayAndRecord);

    log_.clear();
    engine->reconfigureWithShouldRecord(true); // already recording: nothing
    drain(*engine);
    EXPECT_EQ(count("[AudioEngineV3] startEngine"), 0u);

    engine->stop();
    drain(*engine);
    log_.clear();
    // The new mode is stored all the same, so the next start would use it; only the restarts are
    // left out.
    engine->reconfigureWithShouldRecord(false); // the other mode, but the engine should not run
    drain(*engine);
    EXPECT_FALSE(engine->shouldRecord());
    EXPECT_EQ(count("[AudioEngineV3] startEngine"), 0u);
}

TEST_F(AudioEngineV3Test, TheWatchdogSpeaksOnlyWhileTheEngineShouldRunAndDoesNot) {
    sim::ScopedManualClock clock;
    auto engine = makeEngine();
    session()->failNext(sim::AVAudioSession::Operation::SetActive, "busy");
    engine->start();
    drain(*engine);
    log_.clear();
    clock->advanceSeconds(1.0);
    // The watchdog is a run loop timer, so moving the clock makes it due and running the loop lets
    // it fire.
    sim::RunLoop::current().runUntilIdle();
    EXPECT_EQ(count("[AudioEngineV3] engine is not running"), 1u);
    engine->stop();
    // The queue is deliberately not drained after stop(), so the stop's queued work may still be
    // waiting when the timer fires. Only a wish cleared on the caller's thread keeps the watchdog
    // quiet.
    clock->advanceSeconds(1.0);
    sim::RunLoop::current().runUntilIdle();
    EXPECT_EQ(count("[AudioEngineV3] engine is not running"), 1u) << "stop cleared engineShouldRun at once";
    drain(*engine);
}

} // namespace
} // namespace zentrova::test

namespace zentrova::test {
namespace {

TEST_F(AudioEngineV3Test, TheSnapshotReadsThePlatformEnginesNodes) {
    auto engine = makeEngine();
    // The state is a snapshot taken by the call and does not follow the engine, so it is fetched
    // again after each start and stop.
    AudioEngineState state = engine->getState();
    EXPECT_FALSE(state.isRunning);
    EXPECT_EQ(state.inputNodeInputSampleRate, 0.0) << "no input node while the microphone is off";

    engine->setShouldRecord(true);
    engine->start();
    drain(*engine);
    state = engine->getState();
    EXPECT_TRUE(state.isRunning);
    // Off although recording is on, because the third-party canceller is on by default.
    EXPECT_FALSE(state.voiceProcessingEnabled);
    EXPECT_EQ(state.inputNodeNumberOfInputs, 1);
    EXPECT_EQ(state.inputNodeNumberOfOutputs, 1);
    EXPECT_EQ(state.inputNodeInputSampleRate, kRate);
    EXPECT_EQ(state.inputNodeOutputChannelCount, 2u);
    // One device cycle: 256 / 48000 is about 0.0053 s.
    EXPECT_DOUBLE_EQ(state.inputNodeLatency, static_cast<double>(kFrames) / kRate);
    EXPECT_EQ(state.outputNodeInputSampleRate, kRate);
    EXPECT_EQ(state.outputNodeInputChannelCount, 2u);
    EXPECT_EQ(state.outputNodeOutputSampleRate, kRate);
    EXPECT_EQ(state.outputNodeOutputChannelCount, 2u);

    engine->stop();
    drain(*engine);
    EXPECT_FALSE(engine->getState().isRunning);
}

} // namespace
} // namespace zentrova::test
