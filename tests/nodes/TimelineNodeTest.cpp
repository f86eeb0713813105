/*
 * Checks a node that writes its transport position into a stereo signal, one frame number per
 * sample, split over two channels so that large numbers stay exact. Tests drive it through named
 * actions or direct methods, produce blocks and rebuild the frame numbers with
 * TimelinePosition::read. Formats must be negotiated with setBusFormats before blocks are
 * produced, because seconds and bars become frames only at a known rate. Seeks and loops given
 * earlier are kept until then. A loop is tested at block boundaries only, so the position can run
 * past the loop end within a block before it returns to the start.
 */
#include <zentrova/nodes/TimelineNode.h>

#include <zentrova/core/TimelinePosition.h>
#include <zentrova/builtin/ZentrovaNodeFactory.h>

#include "../support/AllocationCounter.h"
#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <variant>

using namespace zentrova;
using namespace zentrova::test;

namespace {

constexpr unsigned kTimelineRate = 48000;
constexpr unsigned kTimelineFrames = 512;

// A timeline of four outputs, negotiated at 48 kHz / 512 frames, with outputs 1 and 3 connected.
struct TimelineRig {
    TimelineRig()
        : node(ZVAnyMap{}), one(2, kTimelineFrames), three(2, kTimelineFrames),
          buses(busesOver({nullptr, &one, nullptr, &three})) {
        // Only output 1 is given a format. The node fills in the others, which is why output 3 can
        // be produced as well.
        AudioBusFormatVector formats = formatList({{}, {kTimelineRate, 2, kTimelineFrames}, {}, {}});
        EXPECT_TRUE(node.setBusFormats(formats));
    }

    void block() {
        // Both blocks are overwritten with a value that no expectation uses, so data left from the
        // previous block cannot pass for new output.
        one.fill(-99.0f);
        three.fill(-99.0f);
        ASSERT_TRUE(node.produce(buses));
        ASSERT_EQ(one.storage, three.storage) << "every connected output carries the same signal";
    }

    Result<ZVAny> act(const std::string& name, const ZVAnyMap& parameters = {}) {
        return node.callAction(name, parameters);
    }

    TimelineNode node;
    // Declared before buses, which is built from pointers to both blocks: members are constructed
    // in the order of declaration.
    Block one, three;
    AudioBusVector buses;
};

// Positions of one block, exact: channel 0 + channel 1.
std::vector<int64_t> positionsOf(const Block& block) {
    // Reads the block's real length, so it serves blocks of 480 frames as well as those of 512.
    std::vector<int64_t> out(block.storage[0].size());
    for (size_t f = 0; f < out.size(); ++f)
        out[f] = TimelinePosition::read(block.storage[0][f], block.storage[1][f]);
    return out;
}

// A step of a transport story: an action with its parameters, or a block with what it must carry
// (its first position and the step between frames; step 0 means "not running": -1.0 throughout).
struct Act {
    const char* name;
    ZVAnyMap parameters;
};
// A step of 1 is forward play and -1 is reverse.
struct Expect {
    int64_t first;
    int step;
};
using TimelineStep = std::variant<Act, Expect>;

Expect notRunning() {
    // The -1 only documents the signal. With step 0 the story loop compares against NOT_RUNNING
    // and does not read first.
    return Expect{-1, 0};
}

// The steps run in order on one timeline, so each expectation depends on all the steps before it.
struct Story {
    const char* name;
    std::vector<TimelineStep> steps;
};

ZVAnyMap seconds(const char* key, double value) {
    return ZVAnyMap{{key, ZVAny(value)}};
}

} // namespace

class TimelineNodeTest : public ::testing::Test {
protected:
    void SetUp() override { prepareNodeTests(); }
};

TEST_F(TimelineNodeTest, TransportStories) {
    // Positions are seconds times 48000, so a seek to 1.5 s expects 72000. In the loop story the
    // block from 95520 would be followed by 96032, which is past the end at 96000, so the next
    // block starts at 48000. The 32 frames of overshoot are dropped and not added to the loop
    // start. The reverse story leaves 0 downwards: after one block the position is -512, and after
    // a second -1024, from where forward play continues.
    const Story stories[] = {
        {"a new timeline does not run", {notRunning(), notRunning()}},
        {"start counts from 0 on", {Act{"start", {}}, Expect{0, 1}, Expect{512, 1}, Expect{1024, 1}}},
        {"pause holds, start continues",
         {Act{"start", {}}, Expect{0, 1}, Expect{512, 1}, Act{"pause", {}}, notRunning(), notRunning(),
          Act{"start", {}}, Expect{1024, 1}}},
        {"stop returns to 0",
         {Act{"start", {}}, Expect{0, 1}, Expect{512, 1}, Act{"stop", {}}, notRunning(), Act{"start", {}},
          Expect{0, 1}}},
        {"a seek while playing lands at the next block",
         {Act{"start", {}}, Expect{0, 1}, Act{"setPosition", seconds("position", 1.5)}, Expect{72000, 1}}},
        {"a seek while paused waits for the start",
         {Act{"setPosition", seconds("position", 2.0)}, notRunning(), Act{"start", {}}, Expect{96000, 1}}},
        {"a seek and a start between two blocks both act",
         {Act{"setPosition", seconds("position", 0.5)}, Act{"start", {}}, Expect{24000, 1}}},
        {"a stop after a seek cancels it",
         {Act{"start", {}}, Expect{0, 1}, Act{"setPosition", seconds("position", 0.5)}, Act{"stop", {}},
          notRunning(), Act{"start", {}}, Expect{0, 1}}},
        {"a loop wraps at the first block boundary at or past its end",
         {Act{"loop", ZVAnyMap{{"enabled", ZVAny(true)}, {"start", ZVAny(1.0)}, {"end", ZVAny(2.0)}}},
          Act{"setPosition", seconds("position", 95520.0 / kTimelineRate)}, Act{"start", {}},
          Expect{95520, 1}, Expect{48000, 1}, Expect{48512, 1}}},
        {"a loop switched off keeps running past its end",
         {Act{"loop", ZVAnyMap{{"enabled", ZVAny(true)}, {"start", ZVAny(1.0)}, {"end", ZVAny(2.0)}}},
          Act{"loop", ZVAnyMap{{"enabled", ZVAny(false)}}},
          Act{"setPosition", seconds("position", 95520.0 / kTimelineRate)}, Act{"start", {}},
          Expect{95520, 1}, Expect{96032, 1}}},
        {"reverse falls by one per frame and goes below 0",
         {Act{"start", {}}, Act{"reverse", ZVAnyMap{{"enabled", ZVAny(true)}}}, Expect{0, -1},
          Expect{-512, -1}, Act{"reverse", ZVAnyMap{{"enabled", ZVAny("false")}}}, Expect{-1024, 1}}},
    };
    for (const Story& story : stories) {
        SCOPED_TRACE(story.name);
        // A new rig for each story keeps position, loop and direction from leaking into the next
        // one.
        TimelineRig rig;
        int blockIndex = 0;
        for (const TimelineStep& step : story.steps) {
            // get_if answers null when the step holds an Expect, which then falls through to the
            // block below.
            if (const Act* act = std::get_if<Act>(&step)) {
                const Result<ZVAny> result = rig.act(act->name, act->parameters);
                ASSERT_TRUE(result.isSuccess()) << act->name << ": " << result.error().message;
                // A transport action that succeeds answers with a value that converts to true.
                EXPECT_TRUE(ZVAny::convert<bool>(result.value()));
                continue;
            }
            const Expect& expect = std::get<Expect>(step);
            SCOPED_TRACE("block " + std::to_string(blockIndex++));
            rig.block();
            if (expect.step == 0) {
                EXPECT_TRUE(rig.one.channelEquals(0, TimelinePosition::NOT_RUNNING));
            } else {
                const std::vector<int64_t> positions = positionsOf(rig.one);
                // The step is widened before the multiplication. As a plain int it would be
                // converted to unsigned by f, and -1 would become a huge positive number.
                for (unsigned f = 0; f < kTimelineFrames; ++f)
                    ASSERT_EQ(positions[f], expect.first + int64_t(expect.step) * f) << f;
                // Channel 0 alone must already be the position, since these frame numbers are
                // small enough for a float to hold exactly.
                EXPECT_EQ(rig.one.storage[0][0], static_cast<float>(expect.first));
            }
            // This holds for blocks that are not running too, so channel 1 cannot be used to tell
            // the two states apart.
            EXPECT_TRUE(rig.one.channelEquals(1, 0.0f)) << "channel 1 is 0.0 below 2^24 frames";
        }
    }
}

// A block that ends exactly on the loop end wraps at once: the end is not part of the loop.
TEST_F(TimelineNodeTest, ABlockEndingExactlyOnTheLoopEndWraps) {
    constexpr unsigned kBlock = 480; // 0.01 s: the loop [0.25 s, 0.5 s) ends on a block boundary
    // With a single output the bus vector needs just one entry.
    TimelineNode node(ZVAnyMap{{"numberOfOutputs", ZVAny(1)}});
    AudioBusFormatVector formats = formatList({{kTimelineRate, 2, kBlock}});
    ASSERT_TRUE(node.setBusFormats(formats));
    ASSERT_TRUE(node.callAction("loop", ZVAnyMap{{"enabled", ZVAny(true)}, {"start", ZVAny(0.25)},
                                                 {"end", ZVAny(0.5)}})
                    .isSuccess());
    node.start();
    Block out(2, kBlock);
    AudioBusVector buses = busesOver({&out});
    std::vector<int64_t> firsts;
    // From 0 the first pass takes 24000 / 480 = 50 blocks, and each later pass 12000 / 480 = 25.
    // So 102 blocks cover the first pass, two full rounds of the loop and the start of a third.
    for (int block = 0; block < 102; ++block) {
        ASSERT_TRUE(node.produce(buses));
        firsts.push_back(positionsOf(out)[0]);
    }
    // 49 * 480 = 23520, and this block's last frame is 23999.
    EXPECT_EQ(firsts[49], 23520) << "the last block of the loop ends on 24000";
    // The next position equals the end exactly, so the comparison with the end must include
    // equality. Otherwise a block starting at 24000 would be played.
    EXPECT_EQ(firsts[50], 12000);
    EXPECT_EQ(firsts[74], 24000 - kBlock);
    EXPECT_EQ(firsts[75], 12000);
    for (int64_t first : firsts)
        ASSERT_LT(first, 24000) << "no frame at or past the end";
}

// At 120 bpm a beat is 24000 frames and a bar of four beats 96000. The quantized loops expected in
// these tests fit one rule: subtract the length from the position, divide by the quantum, cut
// towards zero, add one, and take that many quanta as the loop start. From 150512 this gives 0.57,
// cut to 0, so the loop starts at 1 bar.
TEST_F(TimelineNodeTest, QuantizedLoopLiesOnBarsAtTheTempo) {
    TimelineRig rig;
    ASSERT_TRUE(rig.node.setValue("bpm", ZVAny(120)).isSuccess());
    EXPECT_EQ(rig.node.getValue("bpm").error().message.empty(), false) << "the tempo is not readable back";
    ASSERT_TRUE(rig.act("setPosition", seconds("position", 150000.0 / kTimelineRate)).isSuccess());
    ASSERT_TRUE(rig.act("start").isSuccess());
    rig.block();   // 150000 ... 150511
    // The position between blocks is the first frame of the next block, not the last one written.
    EXPECT_EQ(rig.node.getPositionFrames(), 150512);
    const ZVAnyMap loop{{"enabled", ZVAny(true)}, {"quantization", ZVAny(1)}, {"length", ZVAny(1)}};
    ASSERT_TRUE(rig.act("loop", loop).isSuccess());   // [96000, 192000) at 96000 frames per bar
    // The block from 191900 would be followed by 192412, past the end at 192000, so the block
    // after it starts at 96000.
    ASSERT_TRUE(rig.act("setPosition", seconds("position", 191900.0 / kTimelineRate)).isSuccess());
    rig.block();
    EXPECT_EQ(positionsOf(rig.one)[0], 191900);
    rig.block();
    EXPECT_EQ(positionsOf(rig.one)[0], 96000);

    // Under one length from 0 the loop lies one quantum in.
    TimelineNode early(ZVAnyMap{});
    AudioBusFormatVector formats = formatList({{kTimelineRate, 2, kTimelineFrames}, {}, {}, {}});
    ASSERT_TRUE(early.setBusFormats(formats));
    // The tempo is cut to a whole number, not rounded. The loop below relies on that: its bars are
    // exactly 96000 frames long.
    early.setBpm(120.9f);
    EXPECT_EQ(early.getBpm(), 120);
    Block out(2, kTimelineFrames);
    AudioBusVector buses = busesOver({&out, nullptr, nullptr, nullptr});
    early.start();
    early.produce(buses);   // at 512 now
    // From 512, (512 - 96000) / 96000 is about -0.99, which cuts to 0, and adding one puts the
    // start at 1 bar.
    ASSERT_TRUE(early.setQuantizedLoop(1.0, 1.0).isSuccess());   // [96000, 192000)
    // This seek lands 10 frames before the loop. Playback runs into the loop without a jump, so
    // the second block starts at 95990 + 512 = 96502.
    ASSERT_TRUE(early.setPosition(95990.0 / kTimelineRate).isSuccess());
    early.produce(buses);
    // Both calls write into the same block, so the check below sees the second one only.
    early.produce(buses);
    EXPECT_EQ(positionsOf(out)[0], 96502);
    // 191990 + 512 = 192502 is past the end, so the second block starts at the loop start.
    ASSERT_TRUE(early.setPosition(191990.0 / kTimelineRate).isSuccess());
    early.produce(buses);
    early.produce(buses);
    EXPECT_EQ(positionsOf(out)[0], 96000);
}

// Seeks and loop points are usually set up before "start", and so before the graph has negotiated
// a rate: they keep their seconds (or bars) and land where they were meant to at the rate the
// graph then runs at, and again at a rate negotiated later.
TEST_F(TimelineNodeTest, SettingsGivenBeforeTheRateIsKnownLandAtTheNegotiatedRate) {
    struct Case {
        const char* name;
        // Beats per minute. 0 stands for no tempo, which is enough for seeks and for loops given
        // in seconds.
        int bpm;
        std::vector<Act> before;   // given before any negotiation (or at firstRate, when set)
        unsigned firstRate;        // 0: none before the rate below
        unsigned rate;
        int64_t start;             // the first block's first position
        bool loop;
        // In frames at rate, and read only when loop is true.
        int64_t loopStart, loopEnd;
    };
    const ZVAnyMap secondsLoop{{"enabled", ZVAny(true)}, {"start", ZVAny(1.0)}, {"end", ZVAny(2.0)}};
    // Frames are seconds times the final rate: 1.75 s at 44100 Hz is 77175. A bar at 120 bpm lasts
    // 2 s, which makes 88200 frames at 44100 Hz and 192000 at 96 kHz. The half-bar loop has a
    // quantum of 22050 frames and a length of 44100. From position 0 that is -2 quanta, plus one,
    // so it starts at -22050 and its first half lies before 0.
    const Case cases[] = {
        {"a seek", 0, {Act{"setPosition", seconds("position", 1.5)}}, 0, 44100, 66150, false, 0, 0},
        {"a loop in seconds with a seek into it",
         0,
         {Act{"loop", secondsLoop}, Act{"setPosition", seconds("position", 1.75)}},
         0,
         44100,
         77175,
         true,
         44100,
         88200},
        {"a loop of one bar",
         120,
         {Act{"loop", ZVAnyMap{{"enabled", ZVAny(true)}, {"quantization", ZVAny(1)}, {"length", ZVAny(1)}}}},
         0,
         44100,
         0,
         true,
         0,
         88200},
        {"a loop of half a bar on quarter bars",
         120,
         {Act{"loop",
              ZVAnyMap{{"enabled", ZVAny(true)}, {"quantization", ZVAny(0.25)}, {"length", ZVAny(0.5)}}}},
         0,
         44100,
         0,
         true,
         -22050,
         22050},
        {"a loop given at 48 kHz, then 44.1 kHz",
         0,
         {Act{"loop", secondsLoop}, Act{"setPosition", seconds("position", 1.75)}},
         kTimelineRate,
         44100,
         77175,
         true,
         44100,
         88200},
        {"a bar loop given at 48 kHz, then 96 kHz",
         120,
         {Act{"loop", ZVAnyMap{{"enabled", ZVAny(true)}, {"quantization", ZVAny(1)}, {"length", ZVAny(1)}}}},
         kTimelineRate,
         96000,
         0,
         true,
         0,
         192000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimelineNode node(ZVAnyMap{{"numberOfOutputs", ZVAny(1)}});
        node.setBpm(static_cast<float>(c.bpm));
        // With a first rate the settings are turned into frames once already, and the second
        // negotiation has to place them again. Keeping the old frame numbers would put the seek at
        // 84000 instead of 77175.
        if (c.firstRate != 0) {
            AudioBusFormatVector formats = formatList({{c.firstRate, 2, kTimelineFrames}});
            ASSERT_TRUE(node.setBusFormats(formats));
        }
        for (const Act& act : c.before) {
            const Result<ZVAny> result = node.callAction(act.name, act.parameters);
            ASSERT_TRUE(result.isSuccess()) << act.name << ": " << result.error().message;
        }
        // The reading is a float whether or not a rate is known.
        EXPECT_EQ(node.getValue("position").value().type(), ZVAnyType::Float);
        // A seek given without a rate is waiting and does not show in the position yet.
        if (c.firstRate == 0) {
            EXPECT_EQ(ZVAny::convert<float>(node.getValue("position").value()), 0.0f) << "no rate yet";
        }
        AudioBusFormatVector formats = formatList({{c.rate, 2, kTimelineFrames}});
        // This call must come after the actions and before start(), since the test is about
        // settings surviving a negotiation.
        ASSERT_TRUE(node.setBusFormats(formats));
        node.start();
        Block out(2, kTimelineFrames);
        AudioBusVector buses = busesOver({&out});
        int64_t expected = c.start;
        bool wrapped = false;
        // 400 blocks are 204800 frames. The longest way to a loop end here is 192000 frames,
        // reached after exactly 375 blocks, so each looping case comes round at least once.
        for (int block = 0; block < 400; ++block) {
            ASSERT_TRUE(node.produce(buses));
            ASSERT_EQ(positionsOf(out)[0], expected) << "block " << block;
            expected += kTimelineFrames;
            // Follows the node's own rule: when the next block would start at or past the end, it
            // starts exactly at the loop start and the overshoot is dropped.
            if (c.loop && expected >= c.loopEnd) {
                expected = c.loopStart;
                wrapped = true;
            }
        }
        EXPECT_EQ(wrapped, c.loop) << "the loop came round within the blocks run";
    }
}

// Each refused call is checked twice: by its message, and by the positions played afterwards,
// which must run straight on.
TEST_F(TimelineNodeTest, RefusedQuantizedLoopsChangeNothing) {
    struct Case {
        int bpm;
        ZVAnyMap loop;
        const char* error;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The messages depend on the form of the loop. NaN as a quantization fails the test for
    // greater than 0, while NaN as a start is reported as not finite. A tempo of 0 or below counts
    // as not set, and a missing key is reported by name.
    const Case cases[] = {
        {0, {{"enabled", ZVAny(true)}, {"quantization", ZVAny(1)}, {"length", ZVAny(1)}},
         "bpm must be set before a quantized loop."},
        {-5, {{"enabled", ZVAny(true)}, {"quantization", ZVAny(1)}, {"length", ZVAny(1)}},
         "bpm must be set before a quantized loop."},
        {120, {{"enabled", ZVAny(true)}, {"quantization", ZVAny(0)}, {"length", ZVAny(1)}},
         "quantization and length must be greater than 0."},
        {120, {{"enabled", ZVAny(true)}, {"quantization", ZVAny(1)}, {"length", ZVAny(-2.0)}},
         "quantization and length must be greater than 0."},
        {120, {{"enabled", ZVAny(true)}, {"quantization", ZVAny(nan)}, {"length", ZVAny(1)}},
         "quantization and length must be greater than 0."},
        {120, {{"enabled", ZVAny(true)}, {"quantization", ZVAny(1)}}, "Key 'length' not found in configuration"},
        {120, {{"enabled", ZVAny(true)}, {"start", ZVAny(nan)}, {"end", ZVAny(1)}},
         "Value for 'start' must be a finite number."},
        {120, {{"enabled", ZVAny(true)}, {"start", ZVAny(0.5)}}, "Key 'end' not found in configuration"},
        // A loop without length would wrap on every block and replay one block for ever.
        {120, {{"enabled", ZVAny(true)}, {"start", ZVAny(0.01)}, {"end", ZVAny(0.01)}},
         "Loop end must be after loop start."},
        {120, {{"enabled", ZVAny(true)}, {"start", ZVAny(0.01)}, {"end", ZVAny(0.005)}},
         "Loop end must be after loop start."},
        {120, {{"quantization", ZVAny(1)}}, "Key 'enabled' not found in configuration"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        TimelineRig rig;
        // An earlier loop, switched off: a refused call must neither switch it on nor move it.
        ASSERT_TRUE(rig.act("loop", ZVAnyMap{{"enabled", ZVAny(true)}, {"start", ZVAny(0.0)}, {"end", ZVAny(0.01)}})
                        .isSuccess());
        // Switching off needs no start or end.
        ASSERT_TRUE(rig.act("loop", ZVAnyMap{{"enabled", ZVAny(false)}}).isSuccess());
        rig.node.setValue("bpm", ZVAny(c.bpm));
        const Result<ZVAny> refused = rig.act("loop", c.loop);
        ASSERT_TRUE(refused.isError());
        EXPECT_EQ(refused.error().message, c.error);
        rig.act("start");
        // The earlier loop covers frames 0 to 480. Had the refused call switched it on, the first
        // block would end past 480 and the third would start at 0 again instead of 1024.
        for (int b = 0; b < 3; ++b)
            rig.block();
        EXPECT_EQ(positionsOf(rig.one)[0], 1024) << "no loop came into force";
    }
}

TEST_F(TimelineNodeTest, SeekErrorsAndPositionReadings) {
    TimelineRig rig;
    const Result<ZVAny> missing = rig.act("setPosition", {});
    ASSERT_TRUE(missing.isError());
    EXPECT_EQ(missing.error().message, "Key 'position' not found in configuration");
    // A seek must be finite, since neither value can be turned into a frame number.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        const Result<ZVAny> refused = rig.act("setPosition", seconds("position", bad));
        ASSERT_TRUE(refused.isError());
        EXPECT_EQ(refused.error().message, "Value for 'position' must be a finite number.");
    }
    // reverse needs its 'enabled' parameter and does not act as a toggle.
    EXPECT_TRUE(rig.act("reverse", {}).isError());
    // A map cannot be converted to a number, so the action answers with an error.
    EXPECT_TRUE(rig.act("setPosition", ZVAnyMap{{"position", ZVAny(ZVAnyMap{})}}).isError());
    rig.act("start");
    rig.block();
    const Result<ZVAny> position = rig.node.getValue("position");
    ASSERT_TRUE(position.isSuccess());
    EXPECT_EQ(position.value().type(), ZVAnyType::Float);
    // One block has been played, so the position is 512 / 48000, about 0.0107 s.
    EXPECT_FLOAT_EQ(ZVAny::convert<float>(position.value()), 512.0f / kTimelineRate);
    EXPECT_TRUE(rig.node.callAction("noSuchAction", {}).isError());

    // Before any negotiation the position reads 0.0; a seek waits for the rate.
    TimelineNode fresh(ZVAnyMap{});
    EXPECT_EQ(ZVAny::convert<float>(fresh.getValue("position").value()), 0.0f);
    EXPECT_TRUE(fresh.setPosition(3.0).isSuccess());
    // The order of start and end is checked in seconds, so a bad loop is refused at once even when
    // no rate is known.
    EXPECT_EQ(fresh.setLoop(2.0, 1.0).error().message, "Loop end must be after loop start.");
    // A time far beyond the range of int64_t is held at the limit, because converting such a
    // double directly would be undefined.
    EXPECT_EQ(TimelineNode::secondsToFrame(1e300, kTimelineRate), int64_t(TimelinePosition::LIMIT));
    EXPECT_EQ(TimelineNode::frameToSeconds(72000, kTimelineRate), 1.5f);
}

TEST_F(TimelineNodeTest, OutputsAreTwoChannelsAndUnsetOnesFollowTheFirstSetOne) {
    TimelineNode node(ZVAnyMap{});
    EXPECT_EQ(node.getNumberOfOutputs(), 4u);
    AudioBusFormatVector none = formatList({{}, {}, {}, {}});
    // With no format set at all there is none for the outputs to follow, so the negotiation fails.
    EXPECT_FALSE(node.setBusFormats(none));
    AudioBusFormatVector mono = formatList({{}, {kTimelineRate, 1, kTimelineFrames}, {}, {}});
    // A position needs two channels, so mono is refused.
    EXPECT_FALSE(node.setBusFormats(mono));
    AudioBusFormatVector mixed = formatList({{}, {44100, 2, 256}, {kTimelineRate, 6, kTimelineFrames}, {}});
    // One acceptable output does not carry the negotiation when another is set to something that
    // does not fit.
    EXPECT_FALSE(node.setBusFormats(mixed));
    AudioBusFormatVector one = formatList({{}, {}, {44100, 2, 256}, {}});
    // The call writes into the vector it is given: the three empty entries come back with the
    // format of output 2.
    ASSERT_TRUE(node.setBusFormats(one));
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(one.getBusFormat(i), AudioBusFormat(44100, 2, 256)) << i;
    EXPECT_EQ(node.getSampleRate(), 44100u);

    EXPECT_EQ(TimelineNode(ZVAnyMap{{"numberOfOutputs", ZVAny(1)}}).getNumberOfOutputs(), 1u);
    // A constructor cannot return a Result, so a bad count is reported by an exception. FAIL()
    // records the failure if none is thrown.
    try {
        TimelineNode zero(ZVAnyMap{{"numberOfOutputs", ZVAny(0)}});
        FAIL() << "built with no outputs";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "[TimelineNode] numberOfOutputs must be at least 1.");
    }
}

TEST_F(TimelineNodeTest, FourOutputsWithOneConnectedNegotiateInAGraph) {
    // Only output 2 is connected, so the graph must negotiate although the other three outputs
    // lead nowhere.
    ManualRig rig("timeline-engine",
                  graphOf("timeline-graph", {nodeEntry("Zentrova.Timeline", "timeline")},
                          {connection("timeline", 2, "outputNode", 0)}),
                  2, kTimelineFrames);
    ASSERT_TRUE(rig.process());
    EXPECT_TRUE(rig.output.channelEquals(0, -1.0f));
    EXPECT_TRUE(rig.output.channelEquals(1, 0.0f));
    TimelineNode& timeline = storedNode<TimelineNode>("timeline");
    // The graph has already run one block, so the timeline starts between blocks, as it would from
    // application code.
    timeline.start();
    ASSERT_TRUE(rig.process());
    // The first block after the start carries 0 to 511. The second one is checked, which also
    // shows that the position advances once per graph block.
    ASSERT_TRUE(rig.process());
    for (unsigned f = 0; f < kTimelineFrames; ++f)
        ASSERT_EQ(rig.output.storage[0][f], float(kTimelineFrames + f));
    EXPECT_EQ(timeline.getSampleRate(), kTimelineRate);
}

// Above 2^24 a float steps by 2, so odd frame numbers cannot be held in channel 0. Frame 16777217
// rounds to 16777216 and leaves 1 for channel 1, while 16777219 rounds up to 16777220 and leaves
// -1. The sum of both channels, taken in integers, is exact again.
TEST_F(TimelineNodeTest, PastTwoToTheTwentyFourChannelOnePlusChannelZeroIsExact) {
    TimelineRig rig;
    ASSERT_TRUE(rig.node.setPosition(349.0).isSuccess());   // frame 16752000, 25216 below 2^24
    rig.node.start();
    int64_t expected = 16752000;
    bool sawRemainder = false;
    uint64_t allocations = 0;
    // 25216 / 512 is 49.25, so the limit is crossed inside the fiftieth block and about 150 blocks
    // follow above it.
    for (int block = 0; block < 200; ++block) {
        {
            // The counter lives in its own scope around produce(), because positionsOf() allocates
            // a vector in each pass.
            AllocationCounter counter;
            rig.node.produce(rig.buses);
            allocations += counter.getAllocationCount();
        }
        const std::vector<int64_t> positions = positionsOf(rig.one);
        for (unsigned f = 0; f < kTimelineFrames; ++f, ++expected) {
            ASSERT_EQ(positions[f], expected);
            ASSERT_EQ(rig.one.storage[0][f], static_cast<float>(expected));
            // Up to the limit channel 0 is exact and nothing may be left for channel 1.
            if (expected < (int64_t(1) << 24)) {
                ASSERT_EQ(rig.one.storage[1][f], 0.0f);
            }
            sawRemainder = sawRemainder || rig.one.storage[1][f] != 0.0f;
        }
    }
    // Guards the test itself: without a nonzero channel 1 the run would never have reached the
    // range it is meant to check.
    EXPECT_TRUE(sawRemainder) << "odd frames above 2^24 need channel 1";
    EXPECT_EQ(allocations, 0u);
}

TEST_F(TimelineNodeTest, FactoryBuildsItAndRefusesNoOutputs) {
    ZentrovaNodeFactory factory;
    // The factory takes the bare type name, while graph entries use the name with its prefix.
    EXPECT_NE(dynamic_cast<TimelineNode*>(factory.createNode("Timeline", ZVAnyMap{}).get()), nullptr);
    // Refused where its declared range is checked, with a line that names the key and what it takes.
    try {
        factory.createNode("Timeline", ZVAnyMap{{"numberOfOutputs", ZVAny(0)}});
        ADD_FAILURE() << "a Timeline of no outputs was built";
    } catch (const std::exception& e) {
        // The factory's message differs from the one the constructor throws, which shows that the
        // range check comes before the node is built. Only a part is compared, so text around it
        // may change.
        EXPECT_NE(std::string(e.what()).find("'numberOfOutputs' must be a whole number between 1 and 4294967295"),
                  std::string::npos)
            << e.what();
    }
}
