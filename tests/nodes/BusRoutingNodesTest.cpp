// BusSelect, BusSwitch and BusSplitter: their settings as the object model sees them and their
// blocks, called directly.
#include <zentrova/core/AudioBusVector.h>
#include <zentrova/nodes/BusSelectNode.h>
#include <zentrova/nodes/BusSplitterNode.h>
#include <zentrova/nodes/BusSwitchNode.h>

#include "../support/CapturingLogDestination.h"
#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// Googletest builds a fresh fixture and calls SetUp ahead of each test body, so prepareNodeTests
// has run before a test constructs its first node. A new test that builds nodes should use this
// fixture or make that call itself.
class BusRoutingNodesTest : public ::testing::Test {
protected:
    void SetUp() override { prepareNodeTests(); }
};

// Reads through getValue with a key, as the object model does, not through the typed getter. The
// result is unwrapped without a check, so pass only keys that the node has.
int intValue(ZentrovaObject& node, const std::string& key) {
    return ZVAny::convert<int>(node.getValue(key).value());
}

// Values that name no bus of two: negative, fractional below zero, not finite, too large (also as
// 64-bit integers and as text).
const ZVAny kRefusedIndices[] = {ZVAny(-1),
                                 ZVAny(-0.5),
                                 ZVAny(-1.0f),
                                 ZVAny(std::numeric_limits<double>::quiet_NaN()),
                                 ZVAny(std::numeric_limits<float>::infinity()),
                                 ZVAny(-std::numeric_limits<double>::infinity()),
                                 ZVAny(2),
                                 ZVAny(2.0),
                                 ZVAny(5000000000LL),
                                 ZVAny(18446744073709551615ULL),
                                 ZVAny("2"),
                                 ZVAny("-1")};

} // namespace

// Settings made through setValue either take effect or leave the old index in place. Both outcomes
// are checked by reading the index back after each attempt.
TEST_F(BusRoutingNodesTest, BusSelectDefaultsAndRefusesIndicesThatNameNoInput) {
    BusSelectNode node(ZVAnyMap{});
    EXPECT_EQ(node.getNumberOfInputs(), 2u);
    EXPECT_EQ(node.getNumberOfOutputs(), 1u);
    EXPECT_EQ(intValue(node, "selectedBus"), 0);
    // The action returns a map of maps: each setting has its own entry, and the number in force
    // sits under "value" inside it.
    const ZVAnyMap configuration = ZVAny::convert<ZVAnyMap>(node.callAction("getConfiguration", {}).value());
    EXPECT_EQ(configuration.get<ZVAnyMap>("numberOfInputs").get<int>("value"), 2);

    // Start from 1, not from the default 0, so that a refused value which reset the index would be
    // noticed below.
    ASSERT_TRUE(node.setValue("selectedBus", ZVAny(1)).isSuccess());
    EXPECT_EQ(node.getSelectedBus(), 1u);
    // Two inputs leave 0 and 1 as the valid indices. The range has to be judged before any
    // narrowing: -0.5 cut to an integer would be 0, a valid bus, and 18446744073709551615 read as
    // a signed 64-bit number would be -1.
    for (const ZVAny& value : kRefusedIndices) {
        const Result<void> result = node.setValue("selectedBus", value);
        // The whole text is compared, so rewording the node's message means changing it here and
        // in the switch test too.
        EXPECT_EQ(errorOf(result), "SelectedBus cannot be bigger than or equal than number of input buses.")
            << ZVAny::convert<std::string>(value);
        EXPECT_EQ(node.getSelectedBus(), 1u);
    }
    // Text and floating-point values are accepted when they convert to a valid index: "0" selects
    // bus 0 and 1.0 selects bus 1.
    ASSERT_TRUE(node.setValue("selectedBus", ZVAny("0")).isSuccess());
    EXPECT_EQ(node.getSelectedBus(), 0u);
    ASSERT_TRUE(node.setValue("selectedBus", ZVAny(1.0)).isSuccess());
    EXPECT_EQ(node.getSelectedBus(), 1u);
    // Text that is no number throws from the conversion instead of giving a failed Result, unlike
    // "2", which converts and is then refused for its range. Either way the index stays at 1.
    EXPECT_ANY_THROW((void)node.setValue("selectedBus", ZVAny("first")));
    EXPECT_EQ(node.getSelectedBus(), 1u);
}

// Counts are fixed while the node is constructed. Numeric text such as "3" is converted, an absent
// key gives the default, and a value that cannot become a number makes the constructor throw, so
// no node with a made-up count exists.
TEST_F(BusRoutingNodesTest, CountsComeFromTheConfigurationAndMustBeNumbers) {
    EXPECT_EQ(BusSelectNode(ZVAnyMap{{"numberOfInputs", ZVAny(5)}}).getNumberOfInputBuses(), 5u);
    EXPECT_EQ(BusSwitchNode(ZVAnyMap{{"numberOfOutputs", ZVAny("3")}}).getNumberOfOutputBuses(), 3u);
    EXPECT_EQ(BusSplitterNode(ZVAnyMap{}).getNumberOfOutputs(), 4u);
    EXPECT_EQ(BusSplitterNode(ZVAnyMap{{"numberOfOutputs", ZVAny(2)}}).getNumberOfOutputs(), 2u);
    EXPECT_THROW(BusSelectNode(ZVAnyMap{{"numberOfInputs", ZVAny(ZVAnyMap{})}}), std::invalid_argument);
    EXPECT_THROW(BusSwitchNode(ZVAnyMap{{"numberOfOutputs", ZVAny("many")}}), std::invalid_argument);
}

TEST_F(BusRoutingNodesTest, BusSelectForwardsTheSelectedInputExactly) {
    BusSelectNode node(ZVAnyMap{{"numberOfInputs", ZVAny(3)}});
    Block a(2, 64, 48000, 0.25f), b(2, 64, 48000, -0.5f), out(2, 64, 48000, 9.0f);
    // One odd sample in the second channel makes the block more than a constant: copying only
    // channel 0, or filling with one level, would fail the comparison.
    b.storage[1][7] = 0.125f;
    // A null entry stands for a bus that is not connected. It still takes up its index, so input 2
    // exists and may be selected.
    AudioBusVector inputs = busesOver({&a, &b, nullptr});
    AudioBusVector outputs = busesOver({&out});

    ASSERT_TRUE(node.setSelectedBus(1));
    EXPECT_TRUE(node.process(inputs, outputs));
    EXPECT_EQ(out.storage, b.storage);

    // The selected input is not connected: silence, and the block still counts as done.
    ASSERT_TRUE(node.setSelectedBus(2));
    // The output still holds the samples of b from the previous call, so the zeros must be written
    // by this one.
    EXPECT_TRUE(node.process(inputs, outputs));
    EXPECT_TRUE(out.allEqual(0.0f));
}

TEST_F(BusRoutingNodesTest, OutOfRangeIndexGivesSilenceAndARateLimitedWarning) {
    // Captures from here on, before any block is processed, so that the very first warning is
    // counted.
    test::CapturingLogDestination log(LogLevel::Warning);
    BusSelectNode select(ZVAnyMap{});
    BusSwitchNode route(ZVAnyMap{});
    Block in(1, 32, 48000, 0.5f), out0(1, 32, 48000, 3.0f), out1(1, 32, 48000, 3.0f);
    AudioBusVector selectInputs = busesOver({&in, &in});
    AudioBusVector selectOutputs = busesOver({&out0});
    AudioBusVector switchInputs = busesOver({&in});
    AudioBusVector switchOutputs = busesOver({&out0, &out1});

    // The direct setter returns false but keeps the bad index, as the failing process calls below
    // show. This differs from setValue, which leaves the previous index in force.
    EXPECT_FALSE(select.setSelectedBus(2));
    EXPECT_FALSE(route.setSelectedBus(7));
    // 1500 blocks are enough to see the warning come back once, at block 1000, and stop short of
    // block 2000.
    for (int block = 0; block < 1500; ++block) {
        out0.fill(3.0f);
        out1.fill(3.0f);
        ASSERT_FALSE(select.process(selectInputs, selectOutputs));
        ASSERT_TRUE(out0.allEqual(0.0f));
        // Both nodes write to out0. Without this refill the zeros left by the select node would
        // let the switch pass without writing anything.
        out0.fill(3.0f);
        ASSERT_FALSE(route.process(switchInputs, switchOutputs));
        ASSERT_TRUE(out0.allEqual(0.0f) && out1.allEqual(0.0f));
    }
    // The first block and the thousandth after it, for each node.
    const std::string selectText = "[BusSelectNode][process] Current selected bus is bigger than number of "
                                   "input buses, outputting silence...";
    const std::string switchText = "[BusSwitchNode][process] Current selected bus is bigger than number of "
                                   "output buses, outputting silence...";
    int selectLines = 0, switchLines = 0;
    // Each comparison adds 0 or 1, so the two nodes are counted apart. Two lines for each also
    // shows that one node's warnings do not use up the other's allowance.
    for (const auto& [level, message] : log.lines()) {
        EXPECT_EQ(level, LogLevel::Warning);
        selectLines += message == selectText;
        switchLines += message == switchText;
    }
    EXPECT_EQ(selectLines, 2);
    EXPECT_EQ(switchLines, 2);

    // Back in range, then out again: the warning comes at once.
    log.clear();
    EXPECT_TRUE(select.setSelectedBus(0));
    EXPECT_TRUE(select.process(selectInputs, selectOutputs));
    EXPECT_TRUE(out0.allEqual(0.5f));
    // The loop ended 499 blocks after the last warning, so a count that simply ran on would stay
    // silent here. One valid block in between makes the next bad one warn immediately.
    select.setSelectedBus(9);
    select.process(selectInputs, selectOutputs);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(BusRoutingNodesTest, BusSwitchRoutesToTheSelectedOutputAndSilencesTheOthers) {
    BusSwitchNode pair(ZVAnyMap{});
    EXPECT_EQ(intValue(pair, "selectedBusIndex"), 0);
    ASSERT_TRUE(pair.setValue("selectedBusIndex", ZVAny(1)).isSuccess());
    // The shared list fits because a switch built from an empty map has two outputs, so 2 is the
    // first index out of range here as well.
    for (const ZVAny& value : kRefusedIndices)
        EXPECT_EQ(errorOf(pair.setValue("selectedBusIndex", value)),
                  "SelectedBus cannot be bigger than or equal than number of output buses.");
    // One check after the loop is enough, since nothing in it would set the index back to 1.
    EXPECT_EQ(pair.getSelectedBus(), 1u);

    BusSwitchNode node(ZVAnyMap{{"numberOfOutputs", ZVAny(3)}});
    ASSERT_TRUE(node.setValue("selectedBusIndex", ZVAny(1)).isSuccess());
    Block in(2, 48, 48000, 0.75f), out0(2, 48, 48000, 5.0f), out1(2, 48, 48000, 5.0f);
    in.storage[0][3] = -0.25f;
    AudioBusVector inputs = busesOver({&in});
    // Three entries match the configured count, with the last one unconnected. Index 2 is
    // therefore in range and used further down.
    AudioBusVector outputs = busesOver({&out0, &out1, nullptr});
    EXPECT_TRUE(node.process(inputs, outputs));
    EXPECT_TRUE(out0.allEqual(0.0f));
    EXPECT_EQ(out1.storage, in.storage);

    // Selected output not connected: every connected output is silent.
    node.setSelectedBus(2);
    // An unconnected target is a normal state and process returns true, whereas an index out of
    // range returns false. Here out1 still holds the earlier copy, so it has to be cleared.
    EXPECT_TRUE(node.process(inputs, outputs));
    EXPECT_TRUE(out0.allEqual(0.0f) && out1.allEqual(0.0f));
}

TEST_F(BusRoutingNodesTest, BusSplitterCopiesTheInputToEveryConnectedOutput) {
    BusSplitterNode node(ZVAnyMap{});
    Block in(2, 40, 48000, 0.0f);
    // The channels ramp in opposite directions, for example 0.1 and -0.2 at frame 10, so swapped
    // channels or shifted frames would show.
    for (unsigned f = 0; f < 40; ++f) {
        in.storage[0][f] = 0.01f * static_cast<float>(f);
        in.storage[1][f] = -0.02f * static_cast<float>(f);
    }
    Block o0(2, 40), o1(2, 40), o3(2, 40);
    AudioBusVector inputs = busesOver({&in});
    // The gap sits before o3, so the node must step over a null output and go on, not stop at it.
    AudioBusVector outputs = busesOver({&o0, &o1, nullptr, &o3});
    EXPECT_TRUE(node.process(inputs, outputs));
    EXPECT_EQ(o0.storage, in.storage);
    EXPECT_EQ(o1.storage, in.storage);
    EXPECT_EQ(o3.storage, in.storage);

    AudioBusVector none = busesOver({nullptr});
    // With no input the outputs are cleared; otherwise they would repeat the samples copied by the
    // call above.
    EXPECT_TRUE(node.process(none, outputs));
    EXPECT_TRUE(o0.allEqual(0.0f) && o1.allEqual(0.0f) && o3.allEqual(0.0f));
}

TEST_F(BusRoutingNodesTest, TypeInformationDescribesTheSettings) {
    const NodeTypeInfo select = BusSelectNode::getNodeTypeInfo();
    EXPECT_EQ(select.getFQTypeName(), "Zentrova.BusSelect");
    EXPECT_EQ(select.displayName, "Bus Select");
    EXPECT_EQ(select.categories, (std::vector<std::string>{"Audio Processing", "Mixing"}));
    const ZVAnyMap inputs = select.getConfiguration("numberOfInputs");
    EXPECT_EQ(inputs.get<std::string>("name"), "Number of Input Buses");
    EXPECT_EQ(inputs.get<int>("default"), 2);
    EXPECT_EQ(inputs.get<int>("max"), 64);
    // The highest index is one less than the largest bus count: 64 inputs give 63. Change the two
    // limits together.
    const ZVAnyMap selected = select.getProperty("selectedBus");
    EXPECT_FALSE(selected.hasKey("default"));
    EXPECT_EQ(selected.get<int>("max"), 63);
    EXPECT_FALSE(selected.get<bool>("readOnly"));

    const NodeTypeInfo route = BusSwitchNode::getNodeTypeInfo();
    EXPECT_EQ(route.getConfiguration("numberOfOutputs").get<std::string>("name"), "Number of Output Buses");
    // The switch publishes a default of 0 for its index, while the select node above publishes
    // none, although both start at 0.
    EXPECT_EQ(route.getProperty("selectedBusIndex").get<int>("default"), 0);

    const NodeTypeInfo split = BusSplitterNode::getNodeTypeInfo();
    EXPECT_EQ(split.displayName, "Bus Splitter");
    EXPECT_TRUE(split.configuration.empty() && split.properties.empty() && split.actions.empty() &&
                split.events.empty());
}
