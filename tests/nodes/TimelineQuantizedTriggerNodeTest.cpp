#include <zentrova/nodes/TimelineQuantizedTriggerNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/TimelinePosition.h>

#include "../support/AllocationCounter.h"
#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zentrova;
using namespace zentrova::test;

namespace {

constexpr unsigned kTriggerRate = 48000;
constexpr unsigned kTriggerFrames = 500;

// A trigger at 48 kHz fed positions block by block; the whole output history is kept, frame by frame.
struct TriggerRig {
    TriggerRig()
        : node(ZVAnyMap{}), input(2, kTriggerFrames), output(2, kTriggerFrames), in(&input.buffer),
          out(&output.buffer) {
        AudioBusFormat inputFormat(kTriggerRate, 2, kTriggerFrames), outputFormat;
        EXPECT_TRUE(node.setBusFormat(inputFormat, outputFormat));
    }

    // One block of a running timeline from `first` (or, with running false, a stopped one).
    void block(int64_t first, bool running = true) {
        for (unsigned f = 0; f < kTriggerFrames; ++f)
            TimelinePosition::write(running ? first + f : -1, input.storage[0][f], input.storage[1][f]);
        output.fill(-99.0f);
        ASSERT_TRUE(node.process(in, out));
        for (unsigned f = 0; f < kTriggerFrames; ++f) {
            counts.push_back(TimelinePosition::read(output.storage[0][f], output.storage[1][f]));
            timeline.push_back(running ? first + f : -1);
        }
    }

    // Runs a playing timeline from `from` to `to` (exclusive, whole blocks).
    void play(int64_t from, int64_t to) {
        for (int64_t first = from; first < to; first += kTriggerFrames)
            block(first);
    }

    // The timeline position at which the count (re)started at 0 for the n-th time, or -2.
    int64_t triggerPosition(size_t n = 0) const {
        for (size_t i = 0; i < counts.size(); ++i)
            if (counts[i] == 0 && n-- == 0)
                return timeline[i];
        return -2;
    }

    TimelineQuantizedTriggerNode node;
    Block input, output;
    AudioBus in, out;
    std::vector<int64_t> counts, timeline;
};

class TimelineQuantizedTriggerNodeTest : public ::testing::Test {
protected:
    void SetUp() override { prepareNodeTests(); }
};

} // namespace

TEST_F(TimelineQuantizedTriggerNodeTest, TypeInformation) {
    const NodeTypeInfo info = TimelineQuantizedTriggerNode::getNodeTypeInfo();
    EXPECT_EQ(info.getFQTypeName(), "Zentrova.TimelineQuantizedTrigger");
    EXPECT_EQ(info.displayName, "Timeline Quantized Trigger");
    EXPECT_EQ(info.description, "A node that triggers playback of a connected SynchronizedAudioPlayerNode at "
                                "quantized intervals based on BPM and quantization settings.");
    EXPECT_EQ(info.categories, (std::vector<std::string>{"Music", "Utility"}));
    EXPECT_TRUE(info.configuration.empty() && info.properties.empty() && info.actions.empty() &&
                info.events.empty());
    TimelineQuantizedTriggerNode node;
    EXPECT_EQ(node.getBpm(), 0);
    EXPECT_EQ(node.getQuantization(), 0.25);
    EXPECT_EQ(node.getCooldown(), 0.0);
}

TEST_F(TimelineQuantizedTriggerNodeTest, AQueuedPlayStartsTheCountOnTheNextQuarterBar) {
    TriggerRig rig;
    ASSERT_TRUE(rig.node.setValue("bpm", ZVAny(120)).isSuccess());   // 96000 frames a bar, 24000 a quantum
    rig.play(0, 10000);
    const Result<ZVAny> first = rig.node.callAction("play", {});
    ASSERT_TRUE(first.isSuccess());
    EXPECT_TRUE(ZVAny::convert<bool>(first.value()));
    EXPECT_NEAR(rig.node.getRemainingMsUntilTrigger(), (24000.0 - 9999.0) / kTriggerRate * 1000.0, 1e-9);
    rig.play(10000, 12000);
    const Result<ZVAny> second = rig.node.callAction("play", {});
    EXPECT_FALSE(ZVAny::convert<bool>(second.value())) << "already queued";
    EXPECT_TRUE(rig.node.isPlayQueued());
    rig.play(12000, 30000);
    EXPECT_FALSE(rig.node.isPlayQueued());
    EXPECT_TRUE(rig.node.isTriggered());
    for (size_t i = 0; i < rig.counts.size(); ++i) {
        const int64_t expected = rig.timeline[i] < 24000 ? -1 : rig.timeline[i] - 24000;
        ASSERT_EQ(rig.counts[i], expected) << "timeline " << rig.timeline[i];
    }
    EXPECT_EQ(rig.triggerPosition(1), -2) << "one play, one trigger";
    EXPECT_EQ(rig.output.storage[1][0], 0.0f);
}

TEST_F(TimelineQuantizedTriggerNodeTest, WithoutATempoItNeverFires) {
    TriggerRig rig;
    EXPECT_TRUE(rig.node.playQuantized());
    rig.play(0, 200000);
    EXPECT_TRUE(rig.node.isPlayQueued());
    EXPECT_FALSE(rig.node.isTriggered());
    EXPECT_EQ(rig.node.getRemainingMsUntilTrigger(), 0.0);
    for (int64_t count : rig.counts)
        ASSERT_EQ(count, -1);
    // Quanta that are no number of frames fire nothing either.
    rig.node.setBpm(120);
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        ASSERT_TRUE(rig.node.setValue("quantization", ZVAny(bad)).isSuccess());
        rig.play(200000, 300000);
        EXPECT_TRUE(rig.node.isPlayQueued()) << bad;
        EXPECT_EQ(rig.node.getRemainingMsUntilTrigger(), 0.0) << bad;
    }
    EXPECT_TRUE(rig.node.setValue("bpm", ZVAny("fast")).isError());
    EXPECT_EQ(rig.node.getBpm(), 120);
}

TEST_F(TimelineQuantizedTriggerNodeTest, AStoppedTimelineKeepsThePlayQueuedAndStoppingALaterQuantumTriggers) {
    TriggerRig rig;
    rig.node.setBpm(120);
    rig.node.playQuantized();
    for (int b = 0; b < 10; ++b)
        rig.block(0, false);   // stopped: -1 throughout, quantum 0 like position 0
    EXPECT_TRUE(rig.node.isPlayQueued());
    rig.play(0, 1000);
    EXPECT_TRUE(rig.node.isPlayQueued()) << "0 and -1 lie in one quantum";
    rig.node.callAction("play", {});
    rig.play(50000, 51000);   // a seek into quantum 2 is itself a boundary
    EXPECT_EQ(rig.triggerPosition(), 50000);
    rig.node.playQuantized();
    rig.block(0, false);   // stopping from quantum 2
    EXPECT_EQ(rig.counts[rig.counts.size() - kTriggerFrames], 0)
        << "the stop's first frame restarts the count";
}

TEST_F(TimelineQuantizedTriggerNodeTest, QuantizationOfOneBarWaitsForTheNextWholeBar) {
    TriggerRig rig;
    rig.node.setBpm(120);
    ASSERT_TRUE(rig.node.setValue("quantization", ZVAny(1)).isSuccess());
    EXPECT_EQ(rig.node.getQuantization(), 1.0);
    rig.play(0, 30000);
    rig.node.playQuantized();
    rig.play(30000, 100000);
    EXPECT_EQ(rig.triggerPosition(), 96000);
}

TEST_F(TimelineQuantizedTriggerNodeTest, ACooldownQuantizesFromTheLastTrigger) {
    TriggerRig rig;
    rig.node.setBpm(120);
    ASSERT_TRUE(rig.node.setCooldown(1.0).isSuccess());   // 96000 frames
    rig.play(0, 1000);
    rig.node.playQuantized();
    rig.play(1000, 35000);
    ASSERT_EQ(rig.triggerPosition(0), 24000);
    // Queued 10000 frames after the trigger: fires 96000 frames after it, not at the timeline's
    // next quarter bar (48000).
    rig.play(35000, 36000);
    rig.node.playQuantized();
    rig.play(36000, 130000);
    EXPECT_EQ(rig.triggerPosition(1), 24000 + 96000);
    // A cooldown that passes with nothing queued hands back to the timeline's quanta.
    rig.play(130000, 24000 + 2 * 96000 + 1000);
    rig.node.playQuantized();
    rig.play(24000 + 2 * 96000 + 1000, 24000 + 2 * 96000 + 30000);
    EXPECT_EQ(rig.triggerPosition(2), 24000 + 2 * 96000 + 24000);
}

// A negative or non-finite cooldown would fire once and then never end its cooldown, so later plays
// would stay queued for ever: it is refused and the cooldown in force keeps working.
TEST_F(TimelineQuantizedTriggerNodeTest, ACooldownThatIsNoBarCountIsRefused) {
    const double refused[] = {-1.0, -0.0001, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (double bad : refused) {
        SCOPED_TRACE(bad);
        TriggerRig rig;
        rig.node.setBpm(120);
        ASSERT_TRUE(rig.node.setCooldown(1.0).isSuccess());
        const Result<void> result = rig.node.setCooldown(bad);
        ASSERT_TRUE(result.isError());
        EXPECT_EQ(result.error().message, "Value for 'cooldown' must be a finite number, at least 0.");
        EXPECT_EQ(rig.node.getCooldown(), 1.0);
        // The story of ACooldownQuantizesFromTheLastTrigger, with the refused value in between.
        rig.play(0, 1000);
        rig.node.playQuantized();
        rig.play(1000, 35000);
        ASSERT_EQ(rig.triggerPosition(0), 24000);
        rig.node.playQuantized();
        rig.play(35000, 130000);
        EXPECT_EQ(rig.triggerPosition(1), 24000 + 96000);
    }
    TriggerRig rig;
    EXPECT_TRUE(rig.node.setCooldown(0.0).isSuccess()) << "0 switches the cooldown off";
}

TEST_F(TimelineQuantizedTriggerNodeTest, TheCountIsExactPastTwoToTheTwentyFour) {
    // The count written after a trigger keeps going; past 2^24 channel 1 carries the remainder.
    constexpr unsigned kLong = 48000;
    TimelineQuantizedTriggerNode node;
    node.setBpm(120);
    Block input(2, kLong), output(2, kLong);
    AudioBus in(&input.buffer), out(&output.buffer);
    AudioBusFormat inputFormat(kTriggerRate, 2, kLong), outputFormat;
    ASSERT_TRUE(node.setBusFormat(inputFormat, outputFormat));
    for (unsigned f = 0; f < kLong; ++f)
        TimelinePosition::write(f, input.storage[0][f], input.storage[1][f]);
    node.playQuantized();
    node.process(in, out);   // triggers at 24000
    ASSERT_EQ(output.storage[0][24000], 0.0f);
    uint64_t allocations = 0;
    const int64_t target = (int64_t(1) << 24) + 3000;
    while (node.getCount() < target) {
        AllocationCounter counter;
        node.process(in, out);   // the same quarter bar again and again: no boundary
        allocations += counter.getAllocationCount();
    }
    const int64_t first = node.getCount() - kLong;
    for (unsigned f = 0; f < kLong; ++f)
        ASSERT_EQ(TimelinePosition::read(output.storage[0][f], output.storage[1][f]), first + f);
    EXPECT_EQ(allocations, 0u);
}
