/*
 * Checks a player that plays a sound file at the positions its input carries. The direct tests
 * write those positions into an input block by hand, run the node once and compare its output
 * sample by sample with the file's own frames or the formula that wrote them; the graph tests let
 * a timeline node supply the positions and run whole engine blocks. A bus format is negotiated
 * before blocks are processed, because offsets in seconds become frames at that rate. Directly
 * driven output is filled with -99 beforehand, so that silence has to be written by the node and
 * cannot be left over.
 */
#include <zentrova/media/SynchronizedAudioPlayerNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/TimelinePosition.h>
#include <zentrova/nodes/TimelineNode.h>
#include <zentrova/objects/ZentrovaRuntime.h>

#include "../nodes/NodeTestSupport.h"
#include "../support/AllocationCounter.h"
#include "TransportTestSupport.h"

#include <tests/support/ResultText.h>

#include <gtest/gtest.h>

#include <limits>

using namespace zentrova;
using namespace zentrova::test;

namespace {

constexpr unsigned kRate = 48000;
constexpr unsigned kFrames = 512;

// A stereo 16-bit WAV from sox: left 440 Hz, right 1 kHz, at half scale.
std::string makeStereoWav(const TemporaryDirectory& dir, const std::string& name, double seconds,
                          unsigned rate = kRate) {
    const std::string path = dir.file(name);
    ToolResult made = runTool({"sox", "-n", "-r", std::to_string(rate), "-c", "2", "-b", "16", path, "synth",
                               std::to_string(seconds), "sine", "440", "sine", "1000", "vol", "0.5"});
    // An ASSERT cannot stand in a function that returns a value, so a failed tool run is recorded
    // here and the path is returned all the same.
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return path;
}

// Drives one node directly: the input carries the positions given, the output is checked after.
struct PlayerRig {
    // The input block keeps two channels whatever `channels` says, since a position is written as
    // a pair of floats; `channels` sets the output block and the negotiated format. A constructor
    // cannot hold an ASSERT either, hence EXPECT.
    explicit PlayerRig(unsigned channels = 2, unsigned frames = kFrames)
        : node(ZVAnyMap{}), input(2, frames), output(channels, frames), in(&input.buffer), out(&output.buffer) {
        AudioBusFormat inputFormat(kRate, channels, frames), outputFormat;
        EXPECT_TRUE(node.setBusFormat(inputFormat, outputFormat));
        EXPECT_EQ(outputFormat, AudioBusFormat(kRate, channels, frames));
    }

    // Positions first, first + 1, ...; a negative first means "not running" for the whole block.
    void block(int64_t first) {
        // `first` has 64 bits, so `first + f` keeps whole frame numbers well past what one float
        // could hold exactly.
        for (unsigned f = 0; f < input.storage[0].size(); ++f) {
            if (first < 0)
                TimelinePosition::write(-1, input.storage[0][f], input.storage[1][f]);
            else
                TimelinePosition::write(first + f, input.storage[0][f], input.storage[1][f]);
        }
        output.fill(-99.0f);
        // A failing ASSERT leaves `block` but not the test that called it; the caller goes on and
        // compares whatever the output then holds.
        ASSERT_TRUE(node.process(in, out));
    }

    SynchronizedAudioPlayerNode node;
    // Declared before the buses, and it has to stay so: members are built in declaration order,
    // and `in` and `out` take the addresses of these blocks' buffers.
    Block input, output;
    AudioBus in, out;
};

// The form the "load" action takes: the codec as text, which the node has to parse. Tests that
// call `load` directly pass a `Codec` value and skip that step.
ZVAnyMap loadParameters(const std::string& path, const std::string& codec = "wav") {
    return ZVAnyMap{{"audioFilePath", ZVAny(path)}, {"codec", ZVAny(codec)}};
}

// Milliseconds, read through the node's named value: a file of 2.0 s answers 2000.0.
double duration(SynchronizedAudioPlayerNode& node) {
    return ZVAny::convert<double>(node.getValue("duration").value());
}

class SynchronizedAudioPlayerNodeTest : public ::testing::Test {
protected:
    void SetUp() override { prepareNodeTests(); }
};

} // namespace

TEST_F(SynchronizedAudioPlayerNodeTest, TypeInformationAndANodeWithoutAFile) {
    const NodeTypeInfo info = SynchronizedAudioPlayerNode::getNodeTypeInfo();
    EXPECT_EQ(info.getFQTypeName(), "Zentrova.SynchronizedAudioPlayer");
    EXPECT_EQ(info.displayName, "Synchronized Audio Player");
    EXPECT_EQ(info.description, "An audio player node that can be synchronized with a Timeline node.");
    EXPECT_EQ(info.categories, (std::vector<std::string>{"Generation", "Music"}));
    EXPECT_TRUE(info.configuration.empty() && info.properties.empty() && info.actions.empty() &&
                info.events.empty());

    PlayerRig rig;
    const Result<ZVAny> answer = rig.node.getValue("duration");
    ASSERT_TRUE(answer.isSuccess());
    // The type is checked on the answer itself, because the converted number below would not show
    // which type it came from.
    EXPECT_EQ(answer.value().type(), ZVAnyType::Double);
    EXPECT_EQ(ZVAny::convert<double>(answer.value()), 0.0);
    rig.block(0);
    EXPECT_TRUE(rig.output.allEqual(0.0f)) << "no file: silence, not the buffer's old contents";
    // These three depend on a loaded file and are refused without one, each with its own name in
    // the message. The "offset" set next needs no file and is accepted.
    for (const char* name : {"repeat", "startOffset", "endOffset"}) {
        EXPECT_EQ(errorOf(rig.node.setValue(name, ZVAny(true))),
                  std::string("Cannot set `") + name + "` before audio is loaded.");
    }
    EXPECT_TRUE(rig.node.setValue("offset", ZVAny(1.0)).isSuccess());
    // 1.0 s at the 48000 Hz the rig negotiated.
    EXPECT_EQ(rig.node.getOffsetFrames(), 48000);
    EXPECT_EQ(errorOf(rig.node.setValue("offset", ZVAny(std::numeric_limits<double>::infinity()))),
              "Value for 'offset' must be a finite number.");
    // The refused infinity must leave the earlier offset in force, so the frames are read again.
    EXPECT_EQ(rig.node.getOffsetFrames(), 48000);
    EXPECT_EQ(errorOf(rig.node.callAction("load", ZVAnyMap{{"codec", ZVAny("wav")}})),
              "Key 'audioFilePath' not found in configuration");
    EXPECT_TRUE(rig.node.callAction("noSuchAction", {}).isError());
}

TEST_F(SynchronizedAudioPlayerNodeTest, DurationBeforeAnyNegotiationIsAtFortyEightKilohertz) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    // Built without `PlayerRig`, whose constructor negotiates a format: this node has been given
    // no rate when it loads.
    SynchronizedAudioPlayerNode node(ZVAnyMap{});
    const Result<ZVAny> loaded = node.callAction("load", loadParameters(makeStereoWav(dir, "two.wav", 2.0)));
    ASSERT_TRUE(loaded.isSuccess()) << errorOf(loaded);
    EXPECT_TRUE(ZVAny::convert<bool>(loaded.value()));
    EXPECT_EQ(duration(node), 2000.0);
    ASSERT_TRUE(node.setValue("startOffset", ZVAny(0.5)).isSuccess());
    // The number is given as text here, and the node has to convert it.
    ASSERT_TRUE(node.setValue("endOffset", ZVAny("0.25")).isSuccess());
    // Both offsets trim the file, the end offset counting back from its end: 2.0 - 0.5 - 0.25 =
    // 1.25 s.
    EXPECT_EQ(duration(node), 1250.0);
    EXPECT_EQ(errorOf(node.setValue("startOffset", ZVAny(std::numeric_limits<double>::quiet_NaN()))),
              "Value for 'startOffset' must be a finite number.");
    // A refused NaN must not disturb the trim already set.
    EXPECT_EQ(duration(node), 1250.0);
}

TEST_F(SynchronizedAudioPlayerNodeTest, TimelineDrivesThePlayerFrameByFrameInAGraph) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    const std::string path = makeStereoWav(dir, "music.wav", 1.5);
    const SndfileAudio file = readWithSndfile(path);
    // 1.5 s at 48000 Hz. The expected values below use this length as a literal, so a file of
    // another length has to stop the test here.
    ASSERT_EQ(file.frames(), 72000u);
    for (double offsetSeconds : {0.0, 1.0, -0.5}) {
        SCOPED_TRACE("offset " + std::to_string(offsetSeconds));
        // Gives each pass ids of its own: offsets 0.0, 1.0 and -0.5 become 10, 20 and 5, so the
        // tenth and the sign survive the cast to a whole number.
        const std::string id = "sync-" + std::to_string(int(offsetSeconds * 10 + 10));
        ManualRig rig(id + "-engine",
                      graphOf(id, {nodeEntry("Zentrova.Timeline", id + "-timeline"),
                                   nodeEntry("Zentrova.SynchronizedAudioPlayer", id + "-player")},
                              {connection(id + "-timeline", 0, id + "-player", 0),
                               connection(id + "-player", 0, "outputNode", 0)}),
                      2, kFrames);
        auto& player = storedNode<SynchronizedAudioPlayerNode>(id + "-player");
        auto& timeline = storedNode<TimelineNode>(id + "-timeline");
        ASSERT_TRUE(player.callAction("load", loadParameters(path)).isSuccess());
        ASSERT_TRUE(player.setValue("offset", ZVAny(offsetSeconds)).isSuccess());
        // A block run before `start` must not move the timeline: the loop below expects the first
        // started block to begin at position 0.
        ASSERT_TRUE(rig.process());
        EXPECT_TRUE(rig.output.allEqual(0.0f)) << "a stopped timeline plays nothing";
        timeline.start();
        const int64_t offset = static_cast<int64_t>(offsetSeconds * kRate);
        // 160 blocks are 81920 frames. With offset 0 the file ends inside the run at 72000; with
        // 1.0 s the first 48000 frames are silent; with -0.5 s playing starts at file frame 24000
        // and ends at timeline frame 48000.
        for (int64_t first = 0; first < 160 * int64_t(kFrames); first += kFrames) {
            ASSERT_TRUE(rig.process());
            for (unsigned f = 0; f < kFrames; ++f) {
                // A positive offset delays the file and a negative one skips into it. At offset
                // 48000, timeline frame 48000 gives index 0, and earlier frames give negative
                // indexes, expected as silence.
                const int64_t index = first + f - offset;
                for (unsigned c = 0; c < 2; ++c) {
                    const float expected = index >= 0 && index < 72000 ? file.at(c, size_t(index)) : 0.0f;
                    // Exact equality is possible because file and graph share one rate, so no
                    // conversion changes the samples.
                    ASSERT_EQ(rig.output.storage[c][f], expected) << "frame " << first + f << " channel " << c;
                }
            }
        }
        timeline.pause();
        ASSERT_TRUE(rig.process());
        EXPECT_TRUE(rig.output.allEqual(0.0f)) << "paused gives silence";
    }
}

TEST_F(SynchronizedAudioPlayerNodeTest, FailedLoadsKeepThePreviousFile) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    const std::string path = makeStereoWav(dir, "keep.wav", 0.5);
    // A readable WAV with six channels, which the load is expected to refuse: this case fails
    // later than the missing path does.
    ZENTROVA_RUN_TOOL(six, {"sox", "-n", "-r", "48000", "-c", "6", "-b", "16", dir.file("six.wav"), "synth", "0.1",
                            "sine", "440"});
    const SndfileAudio file = readWithSndfile(path);
    PlayerRig rig;
    ASSERT_TRUE(rig.node.callAction("load", loadParameters(path)).isSuccess());
    struct Case {
        ZVAnyMap parameters;
        const char* error;
    };
    // Each case fails for a different reason: the codec's text, the path, the audio itself, and an
    // absent key.
    const Case cases[] = {
        {loadParameters(path, "flac"), "Invalid codec string: flac"},
        {loadParameters(dir.file("missing.wav")), "Path not readable"},
        {loadParameters(dir.file("six.wav")), "Could not load audio"},
        {ZVAnyMap{{"audioFilePath", ZVAny(path)}}, "Key 'codec' not found in configuration"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf(rig.node.callAction("load", c.parameters)), c.error);
        // Plays after each failure, so a load that dropped or replaced the old file before failing
        // shows up at once. Frames 100 to 611 lie well inside its 24000.
        rig.block(100);
        for (unsigned f = 0; f < kFrames; ++f)
            ASSERT_EQ(rig.output.storage[1][f], file.at(1, 100 + f)) << c.error;
    }
    ZentrovaRuntime::setFilePathsRestricted(true);
    const Result<ZVAny> refused = rig.node.callAction("load", loadParameters(makeStereoWav(dir, "other.wav", 0.2)));
    // The restriction is a static setting of the runtime, not of this node, so it is lifted before
    // the result is checked; left on, it would reach later loads too.
    ZentrovaRuntime::setFilePathsRestricted(false);
    EXPECT_EQ(errorOf(refused), "Permission denied to use file path: " + dir.file("other.wav"));
    // 500 ms is still the first file; the refused one lasts 200 ms.
    EXPECT_EQ(duration(rig.node), 500.0);
}

TEST_F(SynchronizedAudioPlayerNodeTest, MonoPlaysOnBothChannelsAndRepeatWraps) {
    TemporaryDirectory dir;
    // A ramp gives each of the 1000 frames a value of its own, so a wrong sample also tells which
    // frame was played.
    writeFloatWav(dir.file("mono.wav"), 1, kRate, 1000, [](unsigned, unsigned f) { return float(f) / 1000.0f; });
    PlayerRig rig;
    ASSERT_TRUE(rig.node.load(dir.file("mono.wav"), Codec::WAV).isSuccess());
    // The block runs across the file's end: positions 900 to 999 play, and 1000 to 1411 are silent
    // while repeat is off.
    rig.block(900);
    for (unsigned f = 0; f < kFrames; ++f) {
        const float expected = 900 + f < 1000 ? float(900 + f) / 1000.0f : 0.0f;
        ASSERT_EQ(rig.output.storage[0][f], expected) << f;
        ASSERT_EQ(rig.output.storage[1][f], expected) << f;
    }
    ASSERT_TRUE(rig.node.setValue("repeat", ZVAny(true)).isSuccess());
    // The same positions with repeat on: 1000 wraps to file frame 0, and 1411 to frame 411.
    rig.block(900);
    for (unsigned f = 0; f < kFrames; ++f)
        ASSERT_EQ(rig.output.storage[1][f], float((900 + f) % 1000) / 1000.0f) << f;
    // "Not running" has to win over repeat; a wrapped negative position would play something.
    rig.block(-1);
    EXPECT_TRUE(rig.output.allEqual(0.0f));

    // An unconnected input plays nothing.
    AudioBus unconnected;
    // `block` is not used here because it passes the rig's connected input, so the marker fill is
    // done by hand.
    rig.output.fill(-99.0f);
    ASSERT_TRUE(rig.node.process(unconnected, rig.out));
    EXPECT_TRUE(rig.output.allEqual(0.0f));
}

TEST_F(SynchronizedAudioPlayerNodeTest, PastTwoToTheTwentyFourFramesTheFilePlaysContiguously) {
    // A seek beyond 350 s with a matching offset: the file's frames follow one another exactly,
    // which channel 0 alone (a float, even numbers only up there) could not say.
    TemporaryDirectory dir;
    // Each sample is its own frame number, negated on the second channel. 20000 is far below 2^24,
    // so a float holds these values exactly even though the positions are not so small.
    writeFloatWav(dir.file("count.wav"), 2, kRate, 20000,
                  [](unsigned c, unsigned f) { return c == 0 ? float(f) : -float(f); });
    ManualRig rig("far-engine",
                  graphOf("far", {nodeEntry("Zentrova.Timeline", "far-timeline"),
                                  nodeEntry("Zentrova.SynchronizedAudioPlayer", "far-player")},
                          {connection("far-timeline", 0, "far-player", 0), connection("far-player", 0, "outputNode", 0)}),
                  2, kFrames);
    auto& player = storedNode<SynchronizedAudioPlayerNode>("far-player");
    auto& timeline = storedNode<TimelineNode>("far-timeline");
    ASSERT_TRUE(rig.process());   // negotiates the timeline's rate
    ASSERT_TRUE(player.load(dir.file("count.wav"), Codec::WAV).isSuccess());
    ASSERT_TRUE(player.setOffset(360.0).isSuccess());
    // Equal to the offset, so the two cancel and the first block starts at file frame 0.
    ASSERT_TRUE(timeline.setPosition(360.0).isSuccess());   // frame 17280000, above 2^24
    timeline.start();
    int64_t expected = 0;
    // 30 blocks are 15360 frames, fewer than the file's 20000, so its end is not reached.
    for (int block = 0; block < 30; ++block) {
        ASSERT_TRUE(rig.process());
        // `expected` runs on across blocks, so a frame skipped or repeated at a block's edge fails
        // as well.
        for (unsigned f = 0; f < kFrames; ++f, ++expected) {
            ASSERT_EQ(rig.output.storage[0][f], float(expected)) << expected;
            ASSERT_EQ(rig.output.storage[1][f], -float(expected)) << expected;
        }
    }
}

TEST_F(SynchronizedAudioPlayerNodeTest, AFileLoadedDuringPlayHasTheRightSpeedAtOnce) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    TemporaryDirectory dir;
    const std::string path = makeStereoWav(dir, "cd.wav", 1.0, 44100);
    // Converts the same file to the same rate apart from the node, which gives the samples a right
    // conversion must produce.
    AudioMemorySource reference(path, Codec::WAV);
    reference.setSampleRate(kRate);

    PlayerRig rig;
    // The node has already processed a block when the file arrives, so the load itself has to
    // bring it to 48000 Hz; no negotiation follows.
    rig.block(0);
    ASSERT_TRUE(rig.node.load(path, Codec::WAV).isSuccess());
    // The tolerance leaves room for rounding of the converted length: 0.05 ms is 2.4 frames at
    // 48000 Hz.
    EXPECT_NEAR(duration(rig.node), 1000.0, 0.05);
    // Far into the file on purpose: a wrong speed, hardly visible near the start, has moved
    // thousands of frames by here.
    rig.block(30000);
    for (unsigned f = 0; f < kFrames; ++f)
        for (unsigned c = 0; c < 2; ++c)
            ASSERT_EQ(rig.output.storage[c][f], reference.getSample(c, 30000 + f)) << f;

    // A renegotiation at another rate converts the loaded file from its original.
    AudioBusFormat in(44100, 2, kFrames), out;
    ASSERT_TRUE(rig.node.setBusFormat(in, out));
    EXPECT_EQ(rig.node.getSampleRate(), 44100u);
    // Exact this time, since 44100 Hz is the file's own rate. Converting the 48000 Hz samples back
    // would not reproduce the original, which the comparison below demands.
    EXPECT_EQ(duration(rig.node), 1000.0);
    const SndfileAudio file = readWithSndfile(path);
    rig.block(30000);
    for (unsigned f = 0; f < kFrames; ++f)
        ASSERT_EQ(rig.output.storage[0][f], file.at(0, 30000 + f)) << f;
}

// An offset is usually set before "start", before the graph has negotiated its rate: it stays in
// seconds and becomes frames at whatever rate the graph runs at, at each negotiation.
TEST_F(SynchronizedAudioPlayerNodeTest, AnOffsetSetBeforeNegotiationFollowsTheNegotiatedRate) {
    TemporaryDirectory dir;
    // Division by a power of two keeps the values exact in a float. With 4000 frames the fraction
    // stays below 0.5, so the channels' ranges do not overlap.
    const auto value = [](unsigned c, unsigned f) { return float(c) + float(f) / 8192.0f; };
    SynchronizedAudioPlayerNode node(ZVAnyMap{});
    ASSERT_TRUE(node.setValue("offset", ZVAny(1.0)).isSuccess());
    Block input(2, kFrames), output(2, kFrames);
    AudioBus in(&input.buffer), out(&output.buffer);
    // Each rate plays a file of its own rate, so that no conversion stands between file and output.
    for (unsigned rate : {44100u, 96000u, 44100u}) {
        SCOPED_TRACE(rate);
        const std::string path = dir.file("at-" + std::to_string(rate) + ".wav");
        writeFloatWav(path, 2, rate, 4000, value);
        // Loaded while the node still has the previous pass's rate, so the negotiation that
        // follows has to bring the file to the new one.
        ASSERT_TRUE(node.load(path, Codec::WAV).isSuccess());
        AudioBusFormat inputFormat(rate, 2, kFrames), outputFormat;
        ASSERT_TRUE(node.setBusFormat(inputFormat, outputFormat));
        EXPECT_EQ(node.getOffsetFrames(), int64_t(rate));
        // The seconds must come back unchanged after each negotiation, with no rounding carried
        // over from an earlier rate.
        EXPECT_EQ(node.getOffsetSeconds(), 1.0);
        // One second into the timeline is the file's first frame; just before it, nothing.
        for (int64_t first : {int64_t(rate) - kFrames, int64_t(rate)}) {
            for (unsigned f = 0; f < kFrames; ++f)
                TimelinePosition::write(first + f, input.storage[0][f], input.storage[1][f]);
            output.fill(-99.0f);
            ASSERT_TRUE(node.process(in, out));
            for (unsigned f = 0; f < kFrames; ++f)
                for (unsigned c = 0; c < 2; ++c) {
                    // The first block ends at position rate - 1, index -1, and is silent
                    // throughout; the second begins at index 0.
                    const int64_t index = first + f - int64_t(rate);
                    ASSERT_EQ(output.storage[c][f], index < 0 ? 0.0f : value(c, unsigned(index)))
                        << "position " << first + f << " channel " << c;
                }
        }
    }
}

TEST_F(SynchronizedAudioPlayerNodeTest, SteadyBlocksAllocateNothing) {
    TemporaryDirectory dir;
    writeFloatWav(dir.file("loop.wav"), 2, kRate, 4000, [](unsigned c, unsigned f) { return float(c + f % 7); });
    PlayerRig rig;
    ASSERT_TRUE(rig.node.load(dir.file("loop.wav"), Codec::WAV).isSuccess());
    ASSERT_TRUE(rig.node.setRepeat(true).isSuccess());
    // One block runs uncounted, so that whatever the first one sets up is not charged to the
    // steady ones.
    rig.block(0);
    uint64_t allocations = 0;
    // 100 blocks are 51200 frames over a file of 4000, so the count also covers twelve wraps of
    // the repeat.
    for (int b = 0; b < 100; ++b) {
        for (unsigned f = 0; f < kFrames; ++f)
            TimelinePosition::write(int64_t(b) * kFrames + f, rig.input.storage[0][f], rig.input.storage[1][f]);
        // Created after the positions are written, so that the count covers the processing call
        // and not the test's own work.
        AllocationCounter counter;
        rig.node.process(rig.in, rig.out);
        allocations += counter.getAllocationCount();
    }
    EXPECT_EQ(allocations, 0u);
}

TEST_F(SynchronizedAudioPlayerNodeTest, ATriggerBetweenTimelineAndPlayerStartsTheFileOnTheBoundary) {
    // 120 bpm at 48 kHz, quarter bars of 24000 frames; a play queued at 10000 starts the file at the
    // timeline's frame 24000 exactly, from the file's first frame.
    TemporaryDirectory dir;
    // The added 1 keeps the first frame from being 0, which could not be told from silence.
    writeFloatWav(dir.file("hit.wav"), 2, kRate, 3000,
                  [](unsigned c, unsigned f) { return (c == 0 ? 1.0f : -1.0f) * float(f + 1); });
    ManualRig rig("cue-engine",
                  graphOf("cue", {nodeEntry("Zentrova.Timeline", "cue-timeline"),
                                  nodeEntry("Zentrova.TimelineQuantizedTrigger", "cue-trigger"),
                                  nodeEntry("Zentrova.SynchronizedAudioPlayer", "cue-player")},
                          {connection("cue-timeline", 0, "cue-trigger", 0), connection("cue-trigger", 0, "cue-player", 0),
                           connection("cue-player", 0, "outputNode", 0)}),
                  2, kFrames);
    auto& timeline = storedNode<TimelineNode>("cue-timeline");
    // Taken as the base type, because the test reaches the trigger by value and action names
    // alone.
    auto& trigger = storedNode<ZentrovaObject>("cue-trigger");
    auto& player = storedNode<SynchronizedAudioPlayerNode>("cue-player");
    ASSERT_TRUE(player.load(dir.file("hit.wav"), Codec::WAV).isSuccess());
    ASSERT_TRUE(trigger.setValue("bpm", ZVAny(120)).isSuccess());
    timeline.start();
    int64_t frame = 0;
    // 20 blocks bring the timeline to 10240 with no play requested: a running timeline must not
    // get through the trigger by itself.
    for (; frame < 10240; frame += kFrames) {
        ASSERT_TRUE(rig.process());
        EXPECT_TRUE(rig.output.allEqual(0.0f)) << frame;
    }
    ASSERT_TRUE(ZVAny::convert<bool>(trigger.callAction("play", {}).value()));
    // Runs on to 30208, past the file's end at 27000, so the silence after it is checked too.
    for (; frame < 30000; frame += kFrames) {
        ASSERT_TRUE(rig.process());
        for (unsigned f = 0; f < kFrames; ++f) {
            // 24000 is 46 blocks and 448 frames, so the file has to start inside a block and not
            // at its edge.
            const int64_t sinceBoundary = frame + f - 24000;
            const float expected = sinceBoundary >= 0 && sinceBoundary < 3000 ? float(sinceBoundary + 1) : 0.0f;
            ASSERT_EQ(rig.output.storage[0][f], expected) << "timeline frame " << frame + f;
            // Where silence is expected this compares with -0.0, which equals 0.0.
            ASSERT_EQ(rig.output.storage[1][f], -expected) << "timeline frame " << frame + f;
        }
    }
}
