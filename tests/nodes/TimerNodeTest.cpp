/*
 * Exercises TimerNode as a sink whose clock is the number of frames it consumes, so an hour of
 * audio can pass without waiting for real time. The shared helper negotiates a format, feeds
 * blocks one by one and records the block in which a tick event arrives; expected block numbers
 * come from rounding frame totals up to whole blocks. Two tests change the interval midway through
 * the helper's callback, while others look at event data, configuration keys and type information.
 * The last test drives no timer directly and lets a graph built from JSON pass ticks on to a
 * counter.
 */
#include <zentrova/nodes/CounterNode.h>
#include <zentrova/nodes/TimerNode.h>

#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/AudioGraphFactory.h>

#include "../support/CapturingLogDestination.h"
#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

class TimerNodeTest : public ::testing::Test {
protected:
    void SetUp() override { prepareNodeTests(); }
};

// Negotiates mono at the rate and block length, then consumes `blocks` blocks, calling `between`
// before each; answers the 1-based numbers of the blocks that ticked.
std::vector<int> tickingBlocks(TimerNode& node, int blocks, unsigned rate = 48000, unsigned frames = 512,
                               const std::function<void(int)>& between = {}) {
    std::vector<int> ticks;
    // Declared outside the loop because the listener captures it by reference and reads the block
    // number at the moment a tick arrives.
    int current = 0;
    const uint32_t listener =
        node.addEventListener("tick", [&](const std::string&, const ZVAny&) { ticks.push_back(current); });
    AudioBusFormatVector formats(std::vector<AudioBusFormat>{AudioBusFormat(rate, 1, frames)});
    EXPECT_TRUE(static_cast<AudioSinkNode&>(node).setBusFormats(formats));
    Block block(1, frames, rate);
    AudioBus bus(&block.buffer);
    // The callback runs ahead of consume, so a setting changed when it receives 100 already
    // applies to block 100.
    for (current = 1; current <= blocks; ++current) {
        if (between)
            between(current);
        EXPECT_TRUE(node.consume(bus));
    }
    // The listener refers to locals of this call, so it has to be removed before they go out of
    // scope. A listener the caller added to the same node stays registered.
    node.removeEventListener(listener);
    return ticks;
}

// Gaps between neighbouring ticks: {94, 188, 282} gives {94, 94}. With fewer than two ticks the
// result is empty.
std::vector<int> differences(const std::vector<int>& ticks) {
    std::vector<int> d;
    for (size_t i = 1; i < ticks.size(); ++i)
        d.push_back(ticks[i] - ticks[i - 1]);
    return d;
}

} // namespace

TEST_F(TimerNodeTest, TicksFollowTheAudioClock) {
    struct TickCase {
        const char* name;
        ZVAnyMap config;
        std::vector<int> firstTicks; // the first blocks that tick, 1-based
    };
    // A tick falls in the block that completes the frames due. A delay of 500 ms plus the default
    // interval of 1000 ms needs 24000 + 48000 = 72000 frames, and 72000 / 512 = 140.6 puts the
    // tick in block 141. Fire on start adds a tick at the end of the delay: 24000 / 512 = 46.9, so
    // block 47.
    const TickCase cases[] = {
        {"defaults: 48128 frames in block 94, then 94 more", ZVAnyMap{}, {94, 188, 282}},
        {"start delay 500", ZVAnyMap{{"startDelay", ZVAny(500)}}, {141, 235, 329}},
        {"fire on start", ZVAnyMap{{"fireOnStart", ZVAny(true)}}, {1, 94, 188}},
        {"fire on start after a delay of 500",
         ZVAnyMap{{"fireOnStart", ZVAny(true)}, {"startDelay", ZVAny(500)}},
         {47, 141, 235}},
        {"interval 1 ms: every block", ZVAnyMap{{"interval", ZVAny(1)}}, {1, 2, 3}},
        {"interval 0: every block", ZVAnyMap{{"interval", ZVAny(0)}}, {1, 2, 3}},
    };
    for (const TickCase& c : cases) {
        SCOPED_TRACE(c.name);
        TimerNode node(c.config);
        // 330 blocks are 168960 frames, just enough for the latest tick in the table, which is due
        // at 168000 frames in block 329.
        const std::vector<int> ticks = tickingBlocks(node, 330);
        // Has to stop the test here, because the iterator range below would run past the end of a
        // shorter list.
        ASSERT_GE(ticks.size(), c.firstTicks.size());
        EXPECT_EQ(std::vector<int>(ticks.begin(), ticks.begin() + static_cast<long>(c.firstTicks.size())),
                  c.firstTicks);
    }
}

TEST_F(TimerNodeTest, AnIntervalChangedBetweenBlocksTakesEffectAtTheNext) {
    TimerNode node(ZVAnyMap{});
    const std::vector<int> ticks = tickingBlocks(node, 400, 48000, 512, [&](int block) {
        if (block == 100) {
            ASSERT_TRUE(node.setValue("interval", ZVAny(250)).isSuccess());
        }
    });
    ASSERT_GE(ticks.size(), 10u);
    EXPECT_EQ(ticks[0], 94);
    // 12000 frames a tick from block 100 on: 23 or 24 blocks apart, 12000 x n frames in total.
    const std::vector<int> d = differences(ticks);
    // Starts at 1 because the first gap begins at the tick in block 94, before the interval
    // changes.
    for (size_t i = 1; i < d.size(); ++i)
        EXPECT_TRUE(d[i] == 23 || d[i] == 24) << i << ": " << d[i];
    // Measured from the second tick, so n ticks span n - 2 intervals. A timer that dropped the
    // left-over frames at each tick would need 24 blocks, or 12288 frames, every time and drift by
    // 288 frames an interval, soon beyond the one block allowed.
    const int span = ticks.back() - ticks[1];
    EXPECT_NEAR(span * 512.0, (ticks.size() - 2) * 12000.0, 512.0);
}

// One tick per block cannot keep up with an interval shorter than a block; the frames it falls
// behind must not pile up, or a later, longer interval ticks on every block until they drain.
TEST_F(TimerNodeTest, AnIntervalShorterThanABlockLeavesNoBacklog) {
    struct Case {
        const char* name;
        unsigned shortInterval;
        int blocksAtIt; // 512-frame blocks at 48 kHz: 5625 make 60 s
    };
    const Case cases[] = {
        {"interval 1 for 10 minutes", 1, 56250},
        {"interval 0 for an hour", 0, 337500},
        {"interval 5 for a minute", 5, 5625},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimerNode node(ZVAnyMap{{"interval", ZVAny(c.shortInterval)}});
        const int switchAt = c.blocksAtIt + 1;
        // At 1 ms a tick uses 48 of the 512 frames in a block. Keeping the other 464 would leave
        // 26.1 million frames after 56250 blocks, worth about 543 extra ticks at the later 48000
        // frames each.
        const std::vector<int> ticks = tickingBlocks(node, c.blocksAtIt + 5625, 48000, 512, [&](int block) {
            if (block == switchAt) {
                ASSERT_TRUE(node.setValue("interval", ZVAny(1000)).isSuccess());
            }
        });
        // The last 5625 blocks hold 2880000 frames, exactly 60 intervals of 48000, so the count
        // also falls to 59 if the timer loses even a few frames after the switch.
        const auto later = std::count_if(ticks.begin(), ticks.end(), [&](int b) { return b >= switchAt; });
        EXPECT_EQ(later, 60) << "one tick a second over the next 60 s";
        const auto before = std::count_if(ticks.begin(), ticks.end(), [&](int b) { return b < switchAt; });
        EXPECT_EQ(before, c.blocksAtIt) << "one tick per block while the interval is shorter than a block";
    }
}

// Blocks here last one second, so block numbers read as seconds. The product of 48000 and 100000
// ms exceeds 32 bits, not the interval itself, which is 4.8 million frames; wrapped, it would
// shrink to about 505032 frames and tick as early as block 11.
TEST_F(TimerNodeTest, LongIntervalsAtHighRatesDoNotWrap) {
    // 100 s at 48 kHz is 4.8e9 frames: beyond 32 bits. One tick every 100 blocks of 48000 frames.
    TimerNode node(ZVAnyMap{{"interval", ZVAny(100000)}});
    EXPECT_EQ(tickingBlocks(node, 250, 48000, 48000), (std::vector<int>{100, 200}));
    // 60 s at 96 kHz (5.76e9 frames after the 32-bit product) with a 60 s start delay.
    TimerNode delayed(ZVAnyMap{{"interval", ZVAny(60000)}, {"startDelay", ZVAny(60000)}});
    EXPECT_EQ(tickingBlocks(delayed, 190, 96000, 96000), (std::vector<int>{120, 180}));
}

TEST_F(TimerNodeTest, EveryTickCarriesTheConfiguredData) {
    TimerNode node(ZVAnyMap{{"interval", ZVAny(1)}, {"eventData", ZVAny(ZVAnyMap{{"id", ZVAny(7)}})}});
    std::vector<ZVAny> data;
    node.addEventListener("tick", [&](const std::string&, const ZVAny& d) { data.push_back(d); });
    tickingBlocks(node, 3);
    ASSERT_EQ(data.size(), 3u);
    for (const ZVAny& d : data)
        EXPECT_EQ(ZVAny::convert<ZVAnyMap>(d).get<int>("id"), 7);
    EXPECT_EQ(ZVAny::convert<ZVAnyMap>(node.getValue("eventData").value()).get<int>("id"), 7);
    EXPECT_TRUE(node.setValue("eventData", ZVAny("other")).isError()) << "only the configuration gives it";

    // With no eventData configured a tick still reaches its listeners, carrying an Empty value.
    TimerNode plain(ZVAnyMap{{"interval", ZVAny(1)}});
    std::vector<ZVAnyType> kinds;
    plain.addEventListener("tick", [&](const std::string&, const ZVAny& d) { kinds.push_back(d.type()); });
    tickingBlocks(plain, 2);
    EXPECT_EQ(kinds, (std::vector<ZVAnyType>{ZVAnyType::Empty, ZVAnyType::Empty}));
}

TEST_F(TimerNodeTest, ConfigurationKeysAreScannedAndUnknownOnesLogged) {
    // Must exist before the node, since the unknown key is reported while the constructor runs.
    test::CapturingLogDestination log(LogLevel::Error);
    TimerNode node(
        ZVAnyMap{{"intervalMs", ZVAny(20)}, {"startDelay", ZVAny("250")}, {"fireOnStart", ZVAny("true")}});
    EXPECT_TRUE(log.contains("[TimerNode] Unknown parameter: intervalMs"));
    // The unknown key does not stop construction, and the interval keeps its default. Strings
    // given for known keys are converted.
    EXPECT_EQ(node.getInterval(), 1000u);
    EXPECT_EQ(node.getStartDelay(), 250u);
    EXPECT_TRUE(node.getFireOnStart());
    EXPECT_EQ(node.getValue("interval").value().type(), ZVAnyType::Integer);
    EXPECT_EQ(ZVAny::convert<unsigned>(node.getValue("startDelay").value()), 250u);

    // Text that is no number makes the constructor throw, and NaN makes setValue throw instead of
    // answering an error result. The failed call must leave the interval as it was.
    EXPECT_THROW(TimerNode(ZVAnyMap{{"interval", ZVAny("soon")}}), std::exception);
    EXPECT_ANY_THROW((void)node.setValue("interval", ZVAny(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_EQ(node.getInterval(), 1000u);

    const NodeTypeInfo info = TimerNode::getNodeTypeInfo();
    EXPECT_EQ(info.categories, (std::vector<std::string>{"Utility", "Generation"}));
    EXPECT_EQ(info.getProperty("interval").get<std::string>("unit"), "ms");
    EXPECT_EQ(info.getProperty("interval").get<int>("min"), 1);
    EXPECT_EQ(info.getEvent("tick").get<std::string>("name"), "tick");
    EXPECT_TRUE(info.configuration.empty());
}

TEST_F(TimerNodeTest, AGraphFromJsonTextCountsItsTicks) {
    // 480-frame blocks at 48 kHz are 10 ms each: a 10 ms timer ticks once per block, and every tick
    // increments the counter through the data connection.
    const char* json = R"({
        "maxNumberOfChannels": 1,
        "nodes": [
            { "type": "Zentrova.Timer", "id": "json-timer", "config": { "interval": 10 } },
            { "type": "Zentrova.Counter", "id": "json-counter" }
        ],
        "connections": [ { "sourceNode": "inputNode", "destinationNode": "json-timer" } ],
        "dataConnections": [ { "source": "json-timer/events/tick", "destination": "json-counter/actions/increment" } ]
    })";
    std::unique_ptr<AudioGraph> graph(AudioGraphFactory::parseJSON(json));
    ASSERT_NE(graph, nullptr);
    ASSERT_TRUE(graph->start().isSuccess());
    auto& counter = storedNode<CounterNode>("json-counter");
    std::vector<int> values;
    counter.addEventListener("valueChanged", [&](const std::string&, const ZVAny& data) {
        values.push_back(ZVAny::convert<ZVAnyMap>(data).get<int>("value"));
    });
    Block input(1, 480);
    // Nothing waits between this loop and the checks, so a tick must have reached the counter by
    // the time processBuffer returns.
    for (int block = 0; block < 5; ++block)
        graph->processBuffer(&input.buffer, nullptr);
    EXPECT_EQ(counter.getCount(), 5);
    EXPECT_EQ(values, (std::vector<int>{1, 2, 3, 4, 5}));
    ASSERT_TRUE(graph->stop().isSuccess());
}
