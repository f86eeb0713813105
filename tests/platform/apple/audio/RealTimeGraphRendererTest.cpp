/*
 * Checks RealTimeGraphRenderer through its named values and actions, with a simulated audio device
 * behind it. The fixture installs a stepped device before each test, and a test advances it with
 * runCycles from a helper thread while "stop" is in progress. Most tests build a renderer from a
 * configuration map, call it, then compare its answer with the state of the back end, the device
 * or the object store. The device, the audio session and the resource limits are shared by the
 * process, so tests that change them put them back.
 */
#include "BridgeTestSupport.h"

#include <zentrova/core/ResourceLimits.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/objects/ZentrovaObjectStore.h>
#include <zentrova/platform/apple/audio/AudioEngineV2.h>
#include <zentrova/platform/apple/audio/RealTimeGraphRenderer.h>
#include <zentrova/platform/apple/audio/ZVAudioEngine.h>
#include <zentrova/platform/apple/audio/ZVIOSAudioIO.h>
#include <zentrova/platform/sim/audiotoolbox/AudioToolboxControls.h>
#include <zentrova/platform/sim/avfaudio/AVAudioSession.h>
#include <zentrova/platform/sim/dispatch/DispatchQueue.h>
#include <zentrova/platform/sim/hardware/AudioHardware.h>

#include <atomic>
#include <functional>
#include <thread>

namespace zentrova {
namespace {

// Holds the stepped device that the tests drive. The fixture keeps its own share of it, so a test
// can install another device and later return to this one.
class RealTimeGraphRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::initializeSdkOnce();
        // The session is a process-wide singleton, so it is reset here to drop what an earlier
        // test left in it.
        sim::AVAudioSession::sharedInstance()->reset();
        sim::AudioHardwareSettings s;
        s.pacing = sim::AudioHardwareSettings::Pacing::Stepped;
        hardware = std::make_shared<sim::AudioHardware>(s);
        sim::AudioHardware::install(hardware);
    }
    void TearDown() override { sim::AudioHardware::install(nullptr); }
    // The downcast is unchecked: it holds as long as the renderer's engine is an AudioEngineV2. A
    // different back end would need a different accessor.
    static AudioEngineV2& backEnd(RealTimeGraphRenderer& r) { return static_cast<AudioEngineV2&>(r.audioEngine().engine()); }
    // Folds both outcomes into one string, so a check can compare an id or an error message alike.
    // It does not tell which of the two it was.
    static std::string text(const Result<ZVAny>& r) { return r.isError() ? r.error().message : ZVAny::convert<std::string>(r.value()); }
    std::shared_ptr<sim::AudioHardware> hardware;
};

// Runs each row on a renderer of its own. An ASSERT inside a check leaves that lambda only, so the
// rows after it still run.
TEST_F(RealTimeGraphRendererTest, EdgeCases) {
    struct Case {
        const char* name;
        ZVAnyMap config;
        std::function<void(RealTimeGraphRenderer&)> check;
    };
    const Case cases[] = {
        {"start without a graph", {},
         [](RealTimeGraphRenderer& r) {
             const auto started = r.callAction("start", {});
             ASSERT_TRUE(started.isError());
             EXPECT_EQ(started.error().message, "audioGraph has not been set");
             EXPECT_FALSE(r.audioEngine().isRunning());
             EXPECT_EQ(text(r.getValue("graph")), "No audio graph is set.");
         }},
        {"graph id and state", {{"graph", ZVAny(test::gainGraphConfig("rt-edge-a", 0.5f))}},
         [](RealTimeGraphRenderer& r) {
             EXPECT_EQ(text(r.getValue("graph")), "rt-edge-a");
             const ZVAnyMap state = ZVAny::convert<ZVAnyMap>(r.callAction("getState", {}).value());
             EXPECT_EQ(ZVAny::convert<std::string>(state.getAny("type")), "Zentrova.Realtime");
             EXPECT_EQ(state.getAny("graph").type(), ZVAnyType::Map);
         }},
        {"state without a graph", {},
         [](RealTimeGraphRenderer& r) {
             const ZVAnyMap state = ZVAny::convert<ZVAnyMap>(r.callAction("getState", {}).value());
             // The key is present even without a graph, with an Empty value, so a reader of the
             // state can rely on finding it.
             ASSERT_TRUE(state.hasKey("graph"));
             EXPECT_EQ(state.getAny("graph").type(), ZVAnyType::Empty);
         }},
        {"microphone from the configuration", {{"microphoneEnabled", ZVAny(true)}},
         [](RealTimeGraphRenderer& r) {
             EXPECT_TRUE(ZVAny::convert<bool>(r.getValue("microphoneEnabled").value()));
             // Checks the back end as well as the value, since the setting has to reach the engine
             // and not just be remembered by the renderer.
             EXPECT_TRUE(backEnd(r).shouldRecord());
             EXPECT_TRUE(r.setValue("microphoneEnabled", ZVAny(false)).isSuccess());
             EXPECT_FALSE(backEnd(r).shouldRecord());
         }},
        {"switches", {},
         [](RealTimeGraphRenderer& r) {
             // The value is the inverse of the back end's flag: voice processing false makes
             // useThirdPartyEchoCanceller true, and reading the value turns it round again.
             EXPECT_TRUE(r.setValue("voiceProcessingEnabled", ZVAny(false)).isSuccess());
             EXPECT_TRUE(backEnd(r).useThirdPartyEchoCanceller());
             EXPECT_FALSE(ZVAny::convert<bool>(r.getValue("voiceProcessingEnabled").value()));
             EXPECT_TRUE(r.setValue("allowBluetoothA2DP", ZVAny(true)).isSuccess());
             EXPECT_TRUE(backEnd(r).allowBluetoothA2DP());
             EXPECT_TRUE(ZVAny::convert<bool>(r.getValue("allowBluetoothA2DP").value()));
             EXPECT_FALSE(ZVAny::convert<bool>(r.getValue("isRunning").value()));
         }},
        {"a failed graph keeps the previous one", {{"graph", ZVAny(test::gainGraphConfig("rt-edge-b", 0.5f))}},
         [](RealTimeGraphRenderer& r) {
             ZVAnyMap broken = test::gainGraphConfig("rt-edge-c", 0.5f);
             // Replaces the whole "config" entry, so the id "rt-edge-c" stays valid and the
             // unknown node type is what makes the creation fail.
             broken.set("config", ZVAny(ZVAnyMap{{"nodes", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"type", ZVAny("No.Such")}})})}}));
             const auto set = r.setValue("graph", ZVAny(broken));
             ASSERT_TRUE(set.isError());
             // rfind with position 0 can match at the start only, so this tests for a prefix. The
             // cause follows it and has to name the type that failed.
             EXPECT_EQ(set.error().message.rfind("Could not create audio graph. ", 0), 0u) << set.error().message;
             EXPECT_NE(set.error().message.find("No.Such"), std::string::npos) << set.error().message;
             EXPECT_EQ(text(r.getValue("graph")), "rt-edge-b");
         }},
        {"graph while running is refused", {{"graph", ZVAny(test::gainGraphConfig("rt-edge-d", 0.5f))}},
         [this](RealTimeGraphRenderer& r) {
             ASSERT_TRUE(r.callAction("start", {}).isSuccess());
             EXPECT_TRUE(ZVAny::convert<bool>(r.getValue("isRunning").value()));
             const auto set = r.setValue("graph", ZVAny(test::gainGraphConfig("rt-edge-e", 0.5f)));
             ASSERT_TRUE(set.isError());
             EXPECT_EQ(set.error().message, "Could not set audio graph while the engine is running.");
             EXPECT_EQ(text(r.getValue("graph")), "rt-edge-d");
             // A refused graph must leave nothing registered under its id, as the same id is used
             // again below once the engine has stopped.
             EXPECT_FALSE(ZentrovaObjectStore::getInstance().findObjectByID("rt-edge-e").has_value());
             ASSERT_TRUE(r.callAction("start", {}).isSuccess()); // a second start only warns
             // Lets the work that the starts put on the audio queue finish before the device is
             // stepped and stopped.
             backEnd(r).audioQueue().drainUntilIdle();
             std::atomic<bool> stopping{true};
             // The stepped device needs someone to run its cycles while "stop" is being handled on
             // this thread. The loop ends when the device stops or when the flag is cleared,
             // whichever comes first.
             std::thread device([this, &stopping] { // the block that acknowledges the stop
                 while (stopping.load() && hardware->isRunning())
                     hardware->runCycles(1);
             });
             // EXPECT rather than ASSERT matters here: an early return would destroy a thread that
             // is still joinable, which terminates the process.
             EXPECT_TRUE(r.callAction("stop", {}).isSuccess());
             stopping.store(false);
             device.join();
             EXPECT_FALSE(ZVAny::convert<bool>(r.getValue("isRunning").value()));
             // The configuration refused while running is accepted after the stop, and the graph
             // it replaces leaves the object store.
             EXPECT_TRUE(r.setValue("graph", ZVAny(test::gainGraphConfig("rt-edge-e", 0.5f))).isSuccess());
             EXPECT_EQ(text(r.getValue("graph")), "rt-edge-e");
             EXPECT_FALSE(ZentrovaObjectStore::getInstance().findObjectByID("rt-edge-d").has_value());
         }},
        {"secondary outputs and stream parameters fall to the base", {{"defaultStreamParameters", ZVAny(ZVAnyMap{})}},
         [](RealTimeGraphRenderer& r) {
             EXPECT_TRUE(r.callAction("addSecondaryOutput", {}).isError());
             EXPECT_TRUE(r.callAction("clearSecondaryOutputs", {}).isError());
             // The same key is tolerated in the configuration this renderer was built from, yet
             // setting it afterwards is an error. "isRunning" can be read but not set.
             EXPECT_TRUE(r.setValue("defaultStreamParameters", ZVAny(ZVAnyMap{})).isError());
             EXPECT_TRUE(r.setValue("isRunning", ZVAny(true)).isError());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop, so its engine is gone before the next row builds another
        // under the same id.
        RealTimeGraphRenderer renderer("rt-edge", c.config);
        c.check(renderer);
    }
    // Checked after the last renderer is destroyed, so an audio unit left behind by any row shows
    // up here.
    EXPECT_EQ(sim::AudioToolboxControls::liveInstances(), 0);
}

// Each row breaks one stage of starting and names the text the answer must contain. The fault is
// then removed and the same renderer must start, which shows that the failed attempt left no state
// in the way.
TEST_F(RealTimeGraphRendererTest, StartAnswersWhyTheDeviceOrItsUnitCouldNotStart) {
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        const char* says;
    };
    const Case cases[] = {
        {"a speaker file that cannot be written",
         [] {
             sim::AudioHardwareSettings s;
             s.pacing = sim::AudioHardwareSettings::Pacing::Stepped;
             s.output = sim::AudioHardwareSettings::Output::Wav;
             s.outputPath = "/nonexistent-folder/out.wav";
             sim::AudioHardware::install(std::make_shared<sim::AudioHardware>(s));
         },
         "Could not create the output WAV file '/nonexistent-folder/out.wav'"},
        {"a unit that refuses to start",
         [] { sim::AudioToolboxControls::failNext(sim::AudioToolboxFunction::OutputUnitStart); },
         "Could not start the audio unit: it cannot start in its current state."},
        {"a unit that cannot be configured",
         [] { sim::AudioToolboxControls::failNext(sim::AudioToolboxFunction::Initialize); },
         "Could not start the audio unit: it could not be configured."},
        {"a session that cannot be activated",
         [] { sim::AVAudioSession::sharedInstance()->failNext(sim::AVAudioSession::Operation::SetActive); },
         "Could not activate the audio session."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::AudioHardware::install(hardware);
        RealTimeGraphRenderer renderer("rt-fail", {{"graph", ZVAny(test::gainGraphConfig("rt-fail-graph", 0.5f))}});
        // The fault is put in place after the renderer is built and before it starts, so it is
        // "start" that meets it and not the constructor.
        c.breakIt();
        const auto started = renderer.callAction("start", {});
        ASSERT_TRUE(started.isError());
        EXPECT_NE(started.error().message.find(c.says), std::string::npos) << started.error().message;
        EXPECT_FALSE(ZVAny::convert<bool>(renderer.getValue("isRunning").value()));
        // Work queued by the failed start has to finish first, otherwise the flags below could be
        // read too early.
        backEnd(renderer).audioQueue().drainUntilIdle();
        EXPECT_FALSE(backEnd(renderer).engineShouldRun()); // no watchdog left hoping for it
        EXPECT_FALSE(backEnd(renderer).audioIO().isRunning());
        // Nothing is left half-started: once the fault is gone, the same engine starts.
        sim::AudioToolboxControls::reset();
        // A row breaks the audio unit, the session or the device, so all three are restored
        // without asking which one it was.
        sim::AVAudioSession::sharedInstance()->reset();
        sim::AudioHardware::install(hardware);
        ASSERT_TRUE(renderer.callAction("start", {}).isSuccess());
        EXPECT_TRUE(backEnd(renderer).audioIO().isRunning());
        std::atomic<bool> stopping{true};
        // Steps the device while "stop" is handled, and must be joined before the pass ends
        // because it uses the local flag by reference.
        std::thread device([this, &stopping] {
            while (stopping.load() && hardware->isRunning())
                hardware->runCycles(1);
        });
        EXPECT_TRUE(renderer.callAction("stop", {}).isSuccess());
        stopping.store(false);
        device.join();
    }
}

// A graph at its own rate reserves what its nodes need for its blocks as it starts: a VU meter's
// 60 s window the buffered-audio budget refuses fails "start" with the refusal, rather than let the
// device play a graph that never runs and answer success; with room for it, the same engine starts.
TEST_F(RealTimeGraphRendererTest, StartAnswersABudgetRefusalOfWhatTheGraphNeeds) {
    // The window size follows from these numbers: 60,000 ms at 48,000 Hz is 2,880,000 frames, and
    // blocks of 128 frames make that 22,500 readings.
    const ZVAnyMap graph{
        {"id", ZVAny("rt-meter-graph")},
        {"config", ZVAny(ZVAnyMap{
                       {"sampleRate", ZVAny(48000u)},
                       {"bufferSize", ZVAny(128u)},
                       {"nodes", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{
                                     {"type", ZVAny("Zentrova.VUMeter")},
                                     {"id", ZVAny("rt-meter")},
                                     {"config", ZVAny(ZVAnyMap{{"smoothingDurationMs", ZVAny(60000.0f)}})}})})},
                   })},
    };
    // Built before the limit is lowered, so the refusal comes from "start" and not from creating
    // the graph.
    RealTimeGraphRenderer renderer("rt-budget", {{"graph", ZVAny(graph)}});
    ResourceLimits::Settings limits;
    // Counts from what is already held, so the room left is 65,536 bytes whatever ran before. At
    // 16 bytes a reading that is enough for 4,096 of the 22,500.
    limits.maxBufferedAudioBytes = ResourceLimits::bufferedAudioBytesHeld() + 64 * 1024; // 22,500 readings need 360,000
    ResourceLimits::set(limits);
    const auto refused = renderer.callAction("start", {});
    ASSERT_TRUE(refused.isError());
    EXPECT_NE(refused.error().message.find("A VU meter's window of 22500 readings: "), std::string::npos)
        << refused.error().message;
    EXPECT_NE(refused.error().message.find("(setting maxBufferedAudioBytes)"), std::string::npos);
    EXPECT_FALSE(ZVAny::convert<bool>(renderer.getValue("isRunning").value()));
    EXPECT_FALSE(backEnd(renderer).audioIO().isRunning());

    // Leaves 1,114,112 bytes above what was held at first, which covers the 360,000 needed.
    limits.maxBufferedAudioBytes += 1024 * 1024;
    ResourceLimits::set(limits);
    ASSERT_TRUE(renderer.callAction("start", {}).isSuccess());
    EXPECT_TRUE(backEnd(renderer).audioIO().isRunning());
    std::atomic<bool> stopping{true};
    std::thread device([this, &stopping] {
        while (stopping.load() && hardware->isRunning())
            hardware->runCycles(1);
    });
    EXPECT_TRUE(renderer.callAction("stop", {}).isSuccess());
    stopping.store(false);
    device.join();
    // The limits are not tied to the renderer, so default settings are put back for the tests that
    // follow.
    ResourceLimits::set({});
}

// A value of the wrong type throws, both from the constructor and from setValue. This differs from
// a well-formed graph map that cannot be built, which comes back as an error result.
TEST_F(RealTimeGraphRendererTest, ValuesThatDoNotConvertThrow) {
    EXPECT_ANY_THROW(RealTimeGraphRenderer("rt-bad", {{"microphoneEnabled", ZVAny(ZVAnyMap{{"a", ZVAny(1)}})}}));
    RealTimeGraphRenderer renderer("rt-bad2", {});
    EXPECT_ANY_THROW((void)renderer.setValue("graph", ZVAny(std::string("not a map"))));
}

// Both type names must lead to the same class, while the type information lists the shorter one as
// its subtype.
TEST_F(RealTimeGraphRendererTest, TheFactoryBuildsItForBothNamesWithTheListedTypeInformation) {
    for (const char* type : {"Zentrova.Realtime", "Zentrova.RealTimeGraphRenderer"}) {
        const auto created = Zentrova::createEngine({{"type", ZVAny(type)}, {"id", ZVAny("rt-factory")}});
        ASSERT_TRUE(created.isSuccess()) << (created.isError() ? created.error().message : "");
        const auto found = ZentrovaObjectStore::getInstance().findObjectByID("rt-factory");
        ASSERT_TRUE(found.has_value());
        EXPECT_NE(dynamic_cast<RealTimeGraphRenderer*>(*found), nullptr);
        // Destroying the engine frees the id "rt-factory", which the second pass uses again.
        EXPECT_TRUE(Zentrova::destroyEngine("rt-factory").isSuccess());
    }
    const ZVAnyMap info = RealTimeGraphRenderer::getObjectTypeInfo();
    EXPECT_EQ(ZVAny::convert<std::string>(info.getAny("subtype")), "Zentrova.Realtime");
}

} // namespace
} // namespace zentrova
