/*
 * Drives the manual engine with blocks of samples held in the test's own vectors and compares the
 * results, error texts, log lines and stored objects with what is expected. A test builds an
 * engine around a small graph, fills a parameter map with block sizes and buffer pointers, and
 * hands it to the "process" action. Some tests construct the engine directly; others go through
 * the Zentrova facade, which finds engines by ID. The SDK, the object store and the resource
 * limits belong to the process, so the fixture starts the SDK before an engine is made, and a test
 * that changes limits or creates facade engines puts things back itself.
 */
#include <zentrova/engines/ManualGraphRenderer.h>

#include <zentrova/core/ResourceLimits.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/objects/ZentrovaObjectStore.h>
#include <tests/core/ScratchDirectory.h>
#include <tests/support/CapturingLogDestination.h>
#include <tests/support/TestNodeFactory.h>
#include <tests/support/ResultText.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// Start-up happens once per process; ctest runs every test here in a process of its own.

using namespace zentrova;
using zentrova::test::errorOf;

namespace {

// inputNode -> amp (gain 2) -> outputNode: every output sample is exactly twice its input sample.
ZVAnyMap doublingGraph(const std::string& id = "doubler") {
    // The amp's ID is derived from the graph's, so "first" brings "first-amp" and "second" brings
    // "second-amp". Two of these graphs can then exist at the same moment, as they do while one
    // replaces the other, without their nodes sharing an ID.
    return ZVAnyMap{
        {"id", ZVAny(id)},
        {"config", ZVAny(ZVAnyMap{
                       {"nodes", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"type", ZVAny("Test.Processor")},
                                                                  {"id", ZVAny(id + "-amp")},
                                                                  {"config", ZVAny(ZVAnyMap{{"gain", ZVAny(2.0f)}})}})})},
                       {"connections",
                        ZVAny(ZVAnyVector{
                            ZVAny(ZVAnyMap{{"sourceNode", ZVAny("inputNode")}, {"destinationNode", ZVAny(id + "-amp")}}),
                            ZVAny(ZVAnyMap{{"sourceNode", ZVAny(id + "-amp")}, {"destinationNode", ZVAny("outputNode")}}),
                        })},
                   })},
    };
}

// Gives each channel its own offset, so swapped channels or shifted frames show up in a
// comparison. Frame 10 is 0.01 + 0.125 = 0.135 on channel 0 and 0.01 - 0.25 + 0.125 = -0.115 on
// channel 1.
float sampleAt(unsigned channel, unsigned frame) {
    return 0.001f * static_cast<float>(frame) - 0.25f * static_cast<float>(channel) + 0.125f;
}

// Makes sure the SDK runs and the test node type is registered before a test body builds its first
// engine. Engines are left to the tests, as each needs its own graph and ID.
class ManualGraphRendererTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {}

    ManualGraphRendererTest() {
        if (!ZentrovaSDK::isInitialized()) {
            // EXPECT rather than ASSERT, because a fatal assertion returns from the function with
            // a value expression that a constructor does not accept. A failed start is therefore
            // recorded and the test body still runs.
            EXPECT_TRUE(Zentrova::initialize({{"tempDirPath", ZVAny(scratch.path() + "/tmp")}}).isSuccess());
        }
        // Once per process, whichever test started the SDK.
        static const bool factoryAdded = [] {
            // Sits outside the check above so that the factory is added even when the SDK was
            // already running. The static's initializer runs on the first construction of the
            // fixture and is skipped on later ones; the graphs need it for their "Test.Processor"
            // node.
            ZentrovaObjectFactory::addNodeFactory(std::make_shared<test::TestNodeFactory>());
            return true;
        }();
        (void)factoryAdded;
    }

    // Holds just the three required entries. Buffers and "isInterleaved" are left out on purpose,
    // so a test adds the ones it is about and the engine's handling of absent ones can be tested
    // too.
    ZVAnyMap block(unsigned channels, unsigned frames) const {
        return {{"numChannels", ZVAny(channels)}, {"numFrames", ZVAny(frames)}, {"sampleRate", ZVAny(48000u)}};
    }

    // As a member it is constructed before the constructor's body runs, which lets the body take
    // the temporary path from it.
    test::ScratchDirectory scratch;
};

} // namespace

TEST_F(ManualGraphRendererTest, ProcessesAMonoBlockInTheCallersMemory) {
    ManualGraphRenderer engine("m1", {{"graph", ZVAny(doublingGraph())}});
    EXPECT_TRUE(ZVAny::convert<bool>(engine.getValue("isRunning").value()));
    EXPECT_EQ(ZVAny::convert<std::string>(engine.getValue("graph").value()), "doubler");

    // -9 is a marker no correct result can equal: the doubled input runs from 0.25 at frame 0 to
    // 0.76 at frame 255. A sample the engine failed to write would still be -9 after the first
    // run.
    std::vector<float> input(256), output(256, -9.0f);
    for (unsigned f = 0; f < 256; ++f)
        input[f] = sampleAt(0, f);
    ZVAnyMap params = block(1, 256);
    params.set("inputBuffer", ZVAny(input.data()));
    params.set("outputBuffer", ZVAny(output.data()));
    params.set("isInterleaved", ZVAny(true)); // ignored for one channel
    // The same map and buffers go in three times, so a block that left something behind in the
    // engine would disturb the next. Doubling a float is exact here, which is why the samples are
    // compared without a tolerance.
    for (int run = 0; run < 3; ++run) {
        const Result<ZVAny> result = engine.callAction("process", params);
        ASSERT_TRUE(result.isSuccess()) << errorOf(result);
        EXPECT_TRUE(ZVAny::convert<bool>(result.value()));
        for (unsigned f = 0; f < 256; ++f)
            ASSERT_EQ(output[f], 2.0f * input[f]) << "frame " << f;
    }
}

TEST_F(ManualGraphRendererTest, ProcessesPlanarStereoThroughChannelPointers) {
    ManualGraphRenderer engine("m2", {{"graph", ZVAny(doublingGraph())}});
    std::vector<float> in0(128), in1(128), out0(128), out1(128);
    for (unsigned f = 0; f < 128; ++f) {
        in0[f] = sampleAt(0, f);
        in1[f] = sampleAt(1, f);
    }
    // For planar blocks the engine gets an array with one pointer per channel, not the samples
    // themselves. These arrays are read during the call, so they have to outlive it just like the
    // vectors they point into.
    float* inputs[] = {in0.data(), in1.data()};
    float* outputs[] = {out0.data(), out1.data()};
    ZVAnyMap params = block(2, 128);
    // The parameter is carried as a float*, so the array of channel pointers is cast to that type.
    // The engine tells the two meanings apart by the other entries: with two channels and no
    // "isInterleaved", it takes the pointer as a channel table.
    params.set("inputBuffer", ZVAny(reinterpret_cast<float*>(inputs)));
    params.set("outputBuffer", ZVAny(reinterpret_cast<float*>(outputs)));
    ASSERT_TRUE(ZVAny::convert<bool>(engine.callAction("process", params).value()));
    for (unsigned f = 0; f < 128; ++f) {
        ASSERT_EQ(out0[f], 2.0f * in0[f]) << f;
        ASSERT_EQ(out1[f], 2.0f * in1[f]) << f;
    }
}

TEST_F(ManualGraphRendererTest, ProcessesInterleavedStereoThroughItsScratch) {
    ManualGraphRenderer engine("m3", {{"graph", ZVAny(doublingGraph())}});
    std::vector<float> input(2 * 256), output(2 * 256, -9.0f);
    // Lays the channels side by side within each frame: channel 1 of frame 3 goes to index 3 * 2 +
    // 1 = 7.
    for (unsigned f = 0; f < 256; ++f)
        for (unsigned c = 0; c < 2; ++c)
            input[f * 2 + c] = sampleAt(c, f);
    ZVAnyMap params = block(2, 256);
    params.set("isInterleaved", ZVAny(true));
    params.set("inputBuffer", ZVAny(input.data()));
    params.set("outputBuffer", ZVAny(output.data()));
    ASSERT_TRUE(ZVAny::convert<bool>(engine.callAction("process", params).value()));
    // Comparing by flat index checks the layout along with the gain: had the engine returned the
    // channels one after the other, index 1 would hold frame 1 of channel 0 instead of frame 0 of
    // channel 1.
    for (size_t i = 0; i < output.size(); ++i)
        ASSERT_EQ(output[i], 2.0f * input[i]) << "sample " << i;
}

TEST_F(ManualGraphRendererTest, RunsWithOnlyAnInputOrOnlyAnOutput) {
    ManualGraphRenderer engine("m4", {{"graph", ZVAny(doublingGraph())}});
    std::vector<float> input(64, 0.5f), output(64, -9.0f);
    // Without an output buffer the graph still runs and its result is dropped; success is all that
    // can be seen from outside.
    ZVAnyMap inputOnly = block(1, 64);
    inputOnly.set("inputBuffer", ZVAny(input.data()));
    EXPECT_TRUE(engine.callAction("process", inputOnly).isSuccess());
    // A missing input counts as silence, and twice silence is 0. The -9 filled in above must be
    // overwritten, so the output has to be written even though nothing came in.
    ZVAnyMap outputOnly = block(1, 64);
    outputOnly.set("outputBuffer", ZVAny(output.data()));
    ASSERT_TRUE(engine.callAction("process", outputOnly).isSuccess());
    for (float sample : output)
        ASSERT_EQ(sample, 0.0f);
    // With neither buffer the block is still valid, and the call succeeds.
    EXPECT_TRUE(engine.callAction("process", block(1, 64)).isSuccess());
}

TEST_F(ManualGraphRendererTest, RefusesBuffersThatAreNotSamplePointersAndBlocksBeyondItsCapacity) {
    ManualGraphRenderer engine("m5", {{"graph", ZVAny(doublingGraph())}});
    // Large enough for the longest block in the table, one channel of 48001 frames, so the pointer
    // itself is valid and the refusal can come from the size alone.
    std::vector<float> samples(6 * 48001, 0.0f);
    // The first channel is good and the second null, so checking the table pointer or its first
    // entry would not be enough to refuse it.
    float* nullChannels[] = {samples.data(), nullptr};
    struct Case {
        ZVAnyMap params;
        std::string error;
    };
    // Builds one bad request: a block of the given size with a single buffer entry.
    // "isInterleaved" is written in both cases, so the planar rows state false explicitly instead
    // of relying on the default.
    auto with = [&](unsigned channels, unsigned frames, const char* key, const ZVAny& value, bool interleaved = false) {
        ZVAnyMap params = block(channels, frames);
        params.set(key, value);
        params.set("isInterleaved", ZVAny(interleaved));
        return params;
    };
    // The first two rows hold a number and a text where a pointer belongs: the kind of the value
    // decides, whatever it might spell as an address. Then come a null pointer of the right kind
    // and a null inside the channel table. The last three have a good pointer and a bad size: one
    // frame over 48000, one channel over the interleaved limit of 2, and no channels.
    const Case cases[] = {
        {with(1, 64, "inputBuffer", ZVAny(140737488355328ull)), "Parameter 'inputBuffer' must be a non-null sample pointer."},
        {with(1, 64, "outputBuffer", ZVAny("0x7fff0000")), "Parameter 'outputBuffer' must be a non-null sample pointer."},
        {with(1, 64, "inputBuffer", ZVAny(static_cast<float*>(nullptr))),
         "Parameter 'inputBuffer' must be a non-null sample pointer."},
        {with(2, 64, "inputBuffer", ZVAny(reinterpret_cast<float*>(nullChannels))),
         "Parameter 'inputBuffer' holds a null channel pointer."},
        {with(1, 48001, "inputBuffer", ZVAny(samples.data())), "numFrames exceeds the maximum of 48000 frames per block."},
        {with(3, 64, "inputBuffer", ZVAny(samples.data()), true), "Interleaved blocks are limited to 2 channels."},
        {with(0, 64, "inputBuffer", ZVAny(samples.data())), "numChannels and numFrames must be at least 1."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(engine.callAction("process", c.params)), c.error);
    // A required entry that is absent is reported differently from a bad value: the map lookup's
    // exception passes through callAction instead of becoming an error result. Callers have to
    // expect both.
    EXPECT_THROW(engine.callAction("process", {{"numChannels", ZVAny(1)}}), std::out_of_range);
}

TEST_F(ManualGraphRendererTest, WithoutAGraphItSaysSo) {
    ManualGraphRenderer engine("m6", {});
    // The sizes are valid, so the missing graph is what stops the call. Reading "graph" gives the
    // same error, while "isRunning" and "getState" still answer, with false.
    EXPECT_EQ(errorOf(engine.callAction("process", block(1, 64))), "Audio graph is not set.");
    EXPECT_EQ(errorOf(engine.getValue("graph")), "Audio graph is not set.");
    EXPECT_FALSE(ZVAny::convert<bool>(engine.getValue("isRunning").value()));
    const ZVAnyMap state = ZVAny::convert<ZVAnyMap>(engine.callAction("getState", {}).value());
    EXPECT_FALSE(state.get<ZVAnyMap>("properties").get<bool>("isRunning"));
    // This engine advances when "process" is called, so the actions that would start or stop it on
    // its own are answered with an error.
    for (const char* action : {"start", "stop"})
        EXPECT_NE(errorOf(engine.callAction(action, {})).find("is not implemented."), std::string::npos);
    // A value that is not a graph description at all throws, whereas a description that cannot be
    // built comes back as an error result, as the tests below show.
    EXPECT_THROW(engine.setValue("graph", ZVAny(5)), std::exception);
}

TEST_F(ManualGraphRendererTest, ReplacingTheGraphReleasesTheOldOne) {
    ManualGraphRenderer engine("m7", {{"graph", ZVAny(doublingGraph("first"))}});
    auto& store = ZentrovaObjectStore::getInstance();
    // Establishes that the first graph can be found before it is replaced; otherwise the two
    // checks for its absence would pass without proving anything.
    ASSERT_TRUE(store.findObjectByURI("first").has_value());
    ASSERT_TRUE(engine.setValue("graph", ZVAny(doublingGraph("second"))).isSuccess());
    EXPECT_FALSE(store.findObjectByURI("first").has_value());
    // The old graph's node must go with it. If it stayed registered, a later graph could not be
    // told from the leftovers of an earlier one by ID.
    EXPECT_FALSE(store.findObjectByURI("first-amp").has_value());
    EXPECT_EQ(ZVAny::convert<std::string>(engine.getValue("graph").value()), "second");
    // The new graph is attached to the engine as its parent, also when it arrives through setValue
    // instead of the constructor.
    EXPECT_EQ(store.findObjectByURI("second").value()->getParentObject(), &engine);
}

// A description whose graph cannot be built (here a negative frame capacity) still makes the engine,
// without a graph, and says why in the log.
TEST_F(ManualGraphRendererTest, AGraphThatFailsAtCreationLeavesTheEngineWithoutAGraph) {
    const ZVAnyMap broken{{"id", ZVAny("unbuildable")}, {"config", ZVAny(ZVAnyMap{{"maxNumberOfFrames", ZVAny(-1)}})}};
    // Must exist before the engine, since the lines it looks for are logged while the constructor
    // runs.
    test::CapturingLogDestination log(LogLevel::Error);
    // Held by pointer so that construction can happen inside ASSERT_NO_THROW and the engine can be
    // released by hand before the second half of the test.
    std::unique_ptr<ManualGraphRenderer> engine;
    ASSERT_NO_THROW(engine = std::make_unique<ManualGraphRenderer>("m8", ZVAnyMap{{"graph", ZVAny(broken)}}));
    EXPECT_EQ(errorOf(engine->getValue("graph")), "Audio graph is not set.");
    EXPECT_FALSE(ZentrovaObjectStore::getInstance().findObjectByID("unbuildable").has_value());
    EXPECT_TRUE(log.contains("maxNumberOfFrames must be between 0 and"));
    EXPECT_TRUE(log.contains("[ManualGraphRenderer] Could not apply configuration 'graph': "));
    engine.reset();

    // Through the facade the creation fails with the graph's own error, and no engine is left: an
    // engine without the graph it was asked for would report a failure as success.
    const Result<std::string> created = Zentrova::createEngine(
        {{"type", ZVAny("Zentrova.Manual")}, {"id", ZVAny("without-graph")}, {"config", ZVAny(ZVAnyMap{{"graph", ZVAny(broken)}})}});
    ASSERT_TRUE(created.isError());
    // Each layer puts its own words in front of the cause: the facade, then the engine, then the
    // graph's configuration. The upper bound is the largest 32-bit unsigned value.
    EXPECT_EQ(created.error().message, "Could not create engine: Could not create audio graph. Could not configure "
                                       "audio graph: maxNumberOfFrames must be between 0 and 4294967295.");
    // The failed creation must leave its ID free, because the next step creates an engine under
    // that same ID.
    EXPECT_FALSE(ZentrovaObjectStore::getInstance().findObjectByID("without-graph").has_value());
    // An engine created without a graph can be given one later.
    ASSERT_TRUE(Zentrova::createEngine({{"type", ZVAny("Zentrova.Manual")}, {"id", ZVAny("without-graph")}}).isSuccess());
    EXPECT_EQ(errorOf(Zentrova::getValue("without-graph", "graph")), "Audio graph is not set.");
    EXPECT_TRUE(Zentrova::setValue("without-graph", "graph", ZVAny(doublingGraph("later"))).isSuccess());
    EXPECT_EQ(ZVAny::convert<std::string>(Zentrova::getValue("without-graph", "graph").value()), "later");
    // Facade engines outlive the test body unless destroyed, and a later test in the same process
    // counts the engines that exist.
    EXPECT_TRUE(Zentrova::destroyEngine("without-graph").isSuccess());
}

// Setting a graph that cannot be built answers the engine's error, logs the reason and keeps the
// graph that runs.
TEST_F(ManualGraphRendererTest, AGraphThatFailsToReplaceTheCurrentOneLeavesItRunning) {
    ManualGraphRenderer engine("m9", {{"graph", ZVAny(doublingGraph("kept"))}});
    test::CapturingLogDestination log(LogLevel::Error);
    // 5000000000 lies above the upper bound of 4294967295, where the previous test went below 0.
    // It needs a 64-bit literal, and cutting it to 32 bits would turn it into an acceptable
    // number.
    const ZVAnyMap broken{{"id", ZVAny("unbuildable")},
                          {"config", ZVAny(ZVAnyMap{{"maxNumberOfFrames", ZVAny(5000000000ll)}})}};
    const Result<void> replaced = engine.setValue("graph", ZVAny(broken));
    ASSERT_TRUE(replaced.isError());
    // rfind with position 0 can match at the start alone, so this checks the beginning of the
    // message.
    EXPECT_EQ(replaced.error().message.rfind("Could not create audio graph. Could not configure audio graph: ", 0), 0u)
        << replaced.error().message;
    EXPECT_TRUE(log.contains("[ManualGraphRenderer] Could not create audio graph: "));
    EXPECT_EQ(ZVAny::convert<std::string>(engine.getValue("graph").value()), "kept");
    EXPECT_TRUE(ZVAny::convert<bool>(engine.getValue("isRunning").value()));

    // Shows that the kept graph still processes and is not just still named: 0.25 in gives 0.5
    // out. The output starts at 0, so the last sample proves the block ran to its end.
    std::vector<float> input(64, 0.25f), output(64);
    ZVAnyMap params = block(1, 64);
    params.set("inputBuffer", ZVAny(input.data()));
    params.set("outputBuffer", ZVAny(output.data()));
    ASSERT_TRUE(ZVAny::convert<bool>(engine.callAction("process", params).value()));
    EXPECT_EQ(output[63], 0.5f);
}

// A graph that is built but cannot start (its buffers would pass the memory budget) is let go: the
// answer is its start's error, and the graph that ran before runs on, processing as it did.
TEST_F(ManualGraphRendererTest, AGraphThatCannotStartLeavesThePreviousOneRunning) {
    ManualGraphRenderer engine("m10", {{"graph", ZVAny(doublingGraph("running"))}});
    ZVAnyMap large = doublingGraph("too-large");
    // This is a local map, so the changes made to it reach the description only once it is set
    // back under "config".
    ZVAnyMap config = large.get<ZVAnyMap>("config");
    // One float buffer of 64 channels by 48000 frames takes 64 * 48000 * 4 = 12,288,000 bytes,
    // well over the 4,194,304 left free below.
    config.set("maxNumberOfChannels", ZVAny(64));
    config.set("maxNumberOfFrames", ZVAny(48000));
    config.set("bufferSize", ZVAny(48000));
    large.set("config", ZVAny(config));
    ResourceLimits::Settings limits;
    // Set relative to what is held now, because the running graph may already count against the
    // budget. A fixed figure would depend on what else the process holds.
    limits.maxBufferedAudioBytes = ResourceLimits::bufferedAudioBytesHeld() + 4 * 1024 * 1024;
    ResourceLimits::set(limits);
    const Result<void> replaced = engine.setValue("graph", ZVAny(large));
    // The limits go back to their defaults before the first assertion: a failing ASSERT leaves the
    // test at once and would otherwise carry the tight budget into later tests.
    ResourceLimits::set({});
    ASSERT_TRUE(replaced.isError());
    EXPECT_NE(replaced.error().message.find("(setting maxBufferedAudioBytes)"), std::string::npos)
        << replaced.error().message;
    EXPECT_EQ(ZVAny::convert<std::string>(engine.getValue("graph").value()), "running");
    EXPECT_TRUE(ZVAny::convert<bool>(engine.getValue("isRunning").value()));
    EXPECT_FALSE(ZentrovaObjectStore::getInstance().findObjectByURI("too-large").has_value());

    std::vector<float> input(64, 0.25f), output(64);
    ZVAnyMap params = block(1, 64);
    params.set("inputBuffer", ZVAny(input.data()));
    params.set("outputBuffer", ZVAny(output.data()));
    ASSERT_TRUE(ZVAny::convert<bool>(engine.callAction("process", params).value()));
    EXPECT_EQ(output[63], 0.5f);
}

// A block the graph refuses (more channels than it was built for) leaves the caller's interleaved
// output silent, not with whatever the scratch last held.
TEST_F(ManualGraphRendererTest, ARefusedInterleavedBlockComesOutAsSilence) {
    ZVAnyMap mono = doublingGraph("mono-only");
    ZVAnyMap config = mono.get<ZVAnyMap>("config");
    config.set("maxNumberOfChannels", ZVAny(1));
    mono.set("config", ZVAny(config));
    ManualGraphRenderer engine("m10", {{"graph", ZVAny(mono)}});
    // The refused output must be overwritten with 0, so it starts at -9; a zeroed vector would
    // pass even if the engine never touched it.
    std::vector<float> input(2 * 64, 0.25f), output(2 * 64, -9.0f);
    ZVAnyMap params = block(2, 64);
    params.set("isInterleaved", ZVAny(true));
    params.set("inputBuffer", ZVAny(input.data()));
    params.set("outputBuffer", ZVAny(output.data()));
    const Result<ZVAny> result = engine.callAction("process", params);
    // A refusal by the graph is not an error result. The call succeeds and carries false, so a
    // caller has to look at both the result and its value.
    ASSERT_TRUE(result.isSuccess()) << errorOf(result);
    EXPECT_FALSE(ZVAny::convert<bool>(result.value()));
    for (size_t i = 0; i < output.size(); ++i)
        ASSERT_EQ(output[i], 0.0f) << "sample " << i;
}

// Renaming an engine onto another engine's ID, or onto the root's, would leave two objects under
// one ID, one of them out of reach (destroyEngine would find the root instead): refused.
TEST_F(ManualGraphRendererTest, AnEngineCannotBeRenamedOntoAnotherObjectsID) {
    ASSERT_TRUE(Zentrova::createEngine({{"type", ZVAny("Zentrova.Manual")}, {"id", ZVAny("rename-a")}}).isSuccess());
    ASSERT_TRUE(Zentrova::createEngine({{"type", ZVAny("Zentrova.Manual")}, {"id", ZVAny("rename-b")}}).isSuccess());
    // Covers another engine and the root object, whose ID is "zentrova".
    for (const char* taken : {"rename-b", "zentrova"}) {
        const Result<void> renamed = Zentrova::setValue("rename-a", "objectID", ZVAny(taken));
        ASSERT_TRUE(renamed.isError()) << taken;
        EXPECT_EQ(renamed.error().message, "An object with ID \"" + std::string(taken) + "\" already exists.");
    }
    // Both engines must still answer to the IDs they were created with, which also shows that the
    // refused renames changed nothing.
    EXPECT_TRUE(Zentrova::destroyEngine("rename-a").isSuccess());
    EXPECT_TRUE(Zentrova::destroyEngine("rename-b").isSuccess());
    EXPECT_TRUE(ZentrovaObjectStore::getInstance().findObjectByID("zentrova").has_value());
}

TEST_F(ManualGraphRendererTest, EnginesAreCreatedDrivenAndDestroyedThroughTheFacade) {
    // No ID is given here, so the facade has to make one up and return it.
    const ZVAnyMap description{{"type", ZVAny("Zentrova.Manual")},
                               {"config", ZVAny(ZVAnyMap{{"graph", ZVAny(doublingGraph("g"))}})},
                               {"properties", ZVAny(ZVAnyMap{{"title", ZVAny("Desk")}})}};
    const Result<std::string> created = Zentrova::createEngine(description);
    ASSERT_TRUE(created.isSuccess()) << created.error().message;
    // The number counts every engine the process made, so tests that ran before in the same
    // process move it on.
    const std::string id = created.value();
    ASSERT_EQ(id.rfind("engine", 0), 0u) << id;
    // What follows "engine" must be a number without a leading zero: "engine7" passes, while
    // "engine", "engine07" and "engine7b" fail. Index 6 is the first character after the six
    // letters.
    ASSERT_TRUE(id.size() > 6 && id[6] != '0' && id.find_first_not_of("0123456789", 6) == std::string::npos) << id;
    // An engine can be addressed by its path below the root or by its bare ID; this test uses both
    // forms for reading, for "process" and for destroying.
    EXPECT_EQ(ZVAny::convert<std::string>(Zentrova::getValue("zentrova." + id, "type").value()), "Zentrova.Manual");
    EXPECT_EQ(ZVAny::convert<std::string>(Zentrova::getValue(id, "title").value()), "Desk");
    EXPECT_EQ(errorOf(Zentrova::callAction("zentrova", "createEngine",
                                           {{"type", ZVAny("Zentrova.Manual")}, {"objectID", ZVAny(id)}})),
              "Could not create engine: An engine with ID \"" + id + "\" already exists.");
    // The short type name "Manual" is accepted, and the engine reports the full one.
    const Result<ZVAny> second = Zentrova::callAction("zentrova", "createEngine", {{"type", ZVAny("Manual")}});
    ASSERT_TRUE(second.isSuccess()) << errorOf(second);
    EXPECT_EQ(ZVAny::convert<std::string>(Zentrova::getValue(ZVAny::convert<std::string>(second.value()), "type").value()),
              "Zentrova.Manual");
    // Two engines: the attempt with a taken ID added none. The count also relies on earlier tests
    // in the same process having destroyed theirs.
    EXPECT_EQ(ZVAny::convert<ZVAnyVector>(Zentrova::getValue("zentrova", "engines").value()).size(), 2u);

    std::vector<float> input(32, 0.25f), output(32);
    ZVAnyMap params = block(1, 32);
    params.set("inputBuffer", ZVAny(input.data()));
    params.set("outputBuffer", ZVAny(output.data()));
    ASSERT_TRUE(Zentrova::callAction("zentrova." + id, "process", params).isSuccess());
    EXPECT_EQ(output[31], 0.5f);
    // A number never becomes a buffer, whoever sends it.
    params.set("outputBuffer", ZVAny(12345));
    EXPECT_EQ(errorOf(Zentrova::callAction(id, "process", params)),
              "Parameter 'outputBuffer' must be a non-null sample pointer.");

    // "g" is the ID of the graph inside the engine. destroyEngine accepts engines alone, so the
    // graph cannot be torn out from under its owner.
    EXPECT_EQ(Zentrova::destroyEngine("g").error().message, "Could not find engine with ID: g");
    ASSERT_TRUE(Zentrova::destroyEngine("zentrova." + id).isSuccess());
    EXPECT_FALSE(ZentrovaObjectStore::getInstance().findObjectByURI(id).has_value());
    // Destroying the engine takes its graph's nodes with it.
    EXPECT_FALSE(ZentrovaObjectStore::getInstance().findObjectByURI("g-amp").has_value());
    ASSERT_TRUE(Zentrova::callAction("zentrova", "destroyEngine", {{"engineID", second.value()}}).isSuccess());
    EXPECT_EQ(ZVAny::convert<ZVAnyVector>(Zentrova::getValue("zentrova", "engines").value()).size(), 0u);
}

namespace {

// The exception a call throws, as its kind and message.
template <typename F>
std::string thrownBy(F&& call) {
    // The two specific kinds are caught first because both derive from std::exception, whose
    // handler would otherwise take them and lose the kind. "nothing" stands for a call that
    // returned normally.
    try {
        call();
    } catch (const std::out_of_range& e) {
        return std::string("out_of_range: ") + e.what();
    } catch (const std::invalid_argument& e) {
        return std::string("invalid_argument: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("exception: ") + e.what();
    }
    return "nothing";
}

} // namespace

// The block's entries are found in one walk over the map and the usual number kinds read directly:
// every form the map's typed lookups accept still runs, among keys that are not the engine's, and
// every refusal is the lookup's own exception with its own message.
TEST_F(ManualGraphRendererTest, ReadsItsParametersAsTheMapsLookupsDo) {
    ManualGraphRenderer engine("m11", {{"graph", ZVAny(doublingGraph("params"))}});
    std::vector<float> input(64, 0.25f), output(64);
    // Takes the map by value, so the buffers are added to a copy and the table rows stay as
    // written, ready for the failure messages.
    const auto withBuffers = [&](ZVAnyMap params) {
        params.set("inputBuffer", ZVAny(input.data()));
        params.set("outputBuffer", ZVAny(output.data()));
        return params;
    };
    // The same block written as ints, unsigned values, texts and floating-point numbers. 64.9 has
    // to be cut to 64 frames, as the buffers hold no more. The last row surrounds the real keys
    // with near misses such as "numFrame" and "numFramesX", so a match on part of a key, or a walk
    // that stops at an unknown one, would fail.
    const ZVAnyMap accepted[] = {
        {{"numChannels", ZVAny(1)}, {"numFrames", ZVAny(64)}, {"sampleRate", ZVAny(48000)}},
        {{"numChannels", ZVAny(1u)}, {"numFrames", ZVAny(64u)}, {"sampleRate", ZVAny(48000u)}},
        {{"numChannels", ZVAny("1")}, {"numFrames", ZVAny("64")}, {"sampleRate", ZVAny("48000")}},
        {{"numChannels", ZVAny(1.0f)}, {"numFrames", ZVAny(64.9)}, {"sampleRate", ZVAny(48000.0f)}},
        {{"A", ZVAny(1)}, {"inputBufferX", ZVAny(2)}, {"numChannels", ZVAny(1)}, {"numFrame", ZVAny("x")},
         {"numFrames", ZVAny(64)}, {"numFramesX", ZVAny(ZVAnyMap{})}, {"sampleRat", ZVAny(1)},
         {"sampleRate", ZVAny(48000)}, {"sampleRateX", ZVAny("x")}, {"zzz", ZVAny(0)}},
    };
    for (const ZVAnyMap& params : accepted) {
        // Wipes the previous row's 0.5, which would otherwise satisfy the check even if this row
        // processed nothing.
        std::fill(output.begin(), output.end(), -9.0f);
        const Result<ZVAny> result = engine.callAction("process", withBuffers(params));
        ASSERT_TRUE(result.isSuccess()) << errorOf(result) << " " << ZVAnyMap::mapToJson(params);
        EXPECT_EQ(output[63], 0.5f) << ZVAnyMap::mapToJson(params);
    }

    // "key" is the entry expected to be refused. "optional" selects the lookup to compare with: a
    // bool with a default, or a required unsigned int.
    struct Refused {
        ZVAnyMap params;
        std::string key;
        bool optional;
    };
    // Two channels, because "isInterleaved" is ignored for one and its bad values would go
    // unnoticed.
    const ZVAnyMap good{{"numChannels", ZVAny(2)}, {"numFrames", ZVAny(64)}, {"sampleRate", ZVAny(48000)}};
    // Makes a copy of the good block with one entry altered: a value replaces it and nullopt
    // removes it.
    const auto changed = [&](const std::string& key, std::optional<ZVAny> value) {
        ZVAnyMap params = good;
        if (value)
            params.set(key, *value);
        else
            params.erase(key);
        return params;
    };
    // The kind matters as well as the value: 2 is accepted as an int but refused as a long long,
    // and true is no frame count.
    const Refused refused[] = {
        {changed("numChannels", std::nullopt), "numChannels", false},
        {changed("numFrames", std::nullopt), "numFrames", false},
        {changed("sampleRate", std::nullopt), "sampleRate", false},
        {changed("numChannels", ZVAny("abc")), "numChannels", false},
        {changed("numChannels", ZVAny(2LL)), "numChannels", false},
        {changed("numFrames", ZVAny(ZVAnyMap{})), "numFrames", false},
        {changed("numFrames", ZVAny(true)), "numFrames", false},
        {changed("sampleRate", ZVAny(-1.5)), "sampleRate", false},
        {changed("sampleRate", ZVAny(input.data())), "sampleRate", false},
        {changed("isInterleaved", ZVAny("maybe")), "isInterleaved", true},
        {changed("isInterleaved", ZVAny(5LL)), "isInterleaved", true},
    };
    for (const Refused& r : refused) {
        const ZVAnyMap params = withBuffers(r.params);
        // The expected text comes from running the map's own typed lookup on the same parameters,
        // so the test follows the lookup's wording instead of repeating it.
        const std::string expected = r.optional ? thrownBy([&] { params.get<bool>(r.key, false); })
                                                : thrownBy([&] { params.get<unsigned int>(r.key); });
        // Guards the comparison: if the lookup accepted the value, two calls that both threw
        // nothing would look like agreement.
        ASSERT_NE(expected, "nothing") << r.key;
        EXPECT_EQ(thrownBy([&] { engine.callAction("process", params); }), expected);
    }
    // Spells one message out in full, since the loop alone would also pass if the lookup and the
    // engine changed together.
    EXPECT_EQ(thrownBy([&] { engine.callAction("process", changed("sampleRate", std::nullopt)); }),
              "out_of_range: Key 'sampleRate' not found in configuration");
}
