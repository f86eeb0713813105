// Bus counts from node configurations. Graph descriptions can come from a remote peer, and every bus
// costs storage and per-block work: each node that reads a count refuses one that is negative,
// fractional or not finite, naming its key, and one above the bus limit, naming its setting.
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/nodes/AdvancedMuteNode.h>
#include <zentrova/nodes/BusIndex.h>

#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

struct CountingNode {
    const char* type;      // the registered type, or the class for one built directly
    const char* className; // as the message names it
    const char* key;
    std::function<std::unique_ptr<Node>(const ZVAnyMap&)> make;
};

std::function<std::unique_ptr<Node>(const ZVAnyMap&)> registered(const std::string& type) {
    return [type](const ZVAnyMap& config) { return ZentrovaNodeFactory().createNode(type, config); };
}

std::vector<CountingNode> countingNodes() {
    return {
        {"BusSelect", "BusSelectNode", "numberOfInputs", registered("BusSelect")},
        {"BusSwitch", "BusSwitchNode", "numberOfOutputs", registered("BusSwitch")},
        {"BusSplitter", "BusSplitterNode", "numberOfOutputs", registered("BusSplitter")},
        {"Mixer", "MixerNode", "numberOfInputs", registered("Mixer")},
        {"ChannelSplitter", "ChannelSplitterNode", "numberOfOutputs", registered("ChannelSplitter")},
        {"MonoBusMerger", "MonoBusMergerNode", "numberOfInputs", registered("MonoBusMerger")},
        {"StereoBusMerger", "StereoBusMergerNode", "numberOfInputs", registered("StereoBusMerger")},
        {"Timeline", "TimelineNode", "numberOfOutputs", registered("Timeline")},
        {"SubgraphSource", "SubgraphSourceNode", "numberOfOutputs", registered("SubgraphSource")},
        {"SubgraphSink", "SubgraphSinkNode", "numberOfInputs", registered("SubgraphSink")},
        {"SubgraphProcessor", "SubgraphProcessorNode", "numberOfInputs", registered("SubgraphProcessor")},
        {"SubgraphProcessor", "SubgraphProcessorNode", "numberOfOutputs", registered("SubgraphProcessor")},
        {"AdvancedMuteNode", "AdvancedMuteNode", "numberOfBuses",
         [](const ZVAnyMap& config) { return std::unique_ptr<Node>(new AdvancedMuteNode(config)); }},
    };
}

unsigned countOf(const Node& node, const std::string& key) {
    return key == "numberOfInputs" ? node.getNumberOfInputs() : node.getNumberOfOutputs();
}

// The library sets no bus limit; these tests hold the nodes to the one the hosts set (64).
class BusIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        prepareNodeTests();
        ResourceLimits::Settings limits = libraryLimits;
        limits.maxBusesPerNode = 64;
        ResourceLimits::set(limits);
    }
    void TearDown() override { ResourceLimits::set(libraryLimits); }

    const ResourceLimits::Settings libraryLimits = ResourceLimits::get();
};

} // namespace

TEST_F(BusIndexTest, EveryNodeRefusesACountItCannotReadOrPastTheBusLimitNamingTheSetting) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Counts an unsigned 32-bit read would misread: never a count at all.
    const std::pair<const char*, ZVAny> unread[] = {
        {"-1", ZVAny(-1)},                 {"2.5", ZVAny(2.5)},
        {"-0.5", ZVAny(-0.5)},
        {"NaN", ZVAny(nan)},               {"infinity", ZVAny(infinity)},
        {"-infinity", ZVAny(-infinity)},   {"2^40, 64-bit", ZVAny(static_cast<long long>(1) << 40)},
    };
    // Counts read as themselves, past the resource limit, each as the refusal shows it.
    const std::pair<const char*, ZVAny> pastTheLimit[] = {
        {"65", ZVAny(65)}, {"10000000", ZVAny(10000000)}, {"4294967295", ZVAny(4294967295u)},
        {"1000000000", ZVAny("1e9")}};
    ZentrovaNodeFactory factory;
    for (const CountingNode& n : countingNodes()) {
        SCOPED_TRACE(std::string(n.type) + " " + n.key);
        const std::string message =
            std::string("[") + n.className + "] " + n.key + " must be a whole number from 0 to 4294967295.";
        // A count its registration declares is refused by the declaration before the constructor
        // reads it (text included); the others by the constructor's own check.
        const NodeKeys* keys = factory.getNodeKeys(n.type);
        const bool declared = keys != nullptr && NodeKeys::declared(keys->configuration, n.key) != nullptr;
        const std::string declaredRefusal = "Value for '" + std::string(n.key) + "' must be a whole number between ";
        for (const auto& [label, value] : unread) {
            SCOPED_TRACE(label);
            try {
                n.make(ZVAnyMap{{n.key, value}});
                ADD_FAILURE() << "built";
            } catch (const std::exception& e) {
                if (declared)
                    EXPECT_EQ(std::string(e.what()).rfind(declaredRefusal, 0), 0u) << e.what();
                else
                    EXPECT_EQ(e.what(), message);
            }
        }
        for (const auto& [label, value] : pastTheLimit) {
            SCOPED_TRACE(label);
            try {
                n.make(ZVAnyMap{{n.key, value}});
                ADD_FAILURE() << "built";
            } catch (const std::exception& e) {
                // Text in the digits of a whole number is all a declaration takes.
                if (declared && value.type() == ZVAnyType::String) {
                    EXPECT_EQ(std::string(e.what()).rfind(declaredRefusal, 0), 0u) << e.what();
                    continue;
                }
                EXPECT_EQ(e.what(), std::string("[") + n.className + "] " + n.key + " of " + label +
                                        " exceeds the limit of 64 buses per node (setting maxBusesPerNode).")
                    << e.what();
            }
        }
        // The limit itself, a whole double and a whole number written as text still build.
        EXPECT_EQ(countOf(*n.make(ZVAnyMap{{n.key, ZVAny(64)}}), n.key), 64u);
        EXPECT_EQ(countOf(*n.make(ZVAnyMap{{n.key, ZVAny(5.0)}}), n.key), 5u);
        EXPECT_EQ(countOf(*n.make(ZVAnyMap{{n.key, ZVAny("3")}}), n.key), 3u);
        EXPECT_THROW(n.make(ZVAnyMap{{n.key, ZVAny(ZVAnyMap{})}}), std::exception) << "no number";
    }
}

// The bus limit is a setting: raised, a count past 64 builds a node of that many buses; lowered, a
// smaller count is refused by the same name.
TEST_F(BusIndexTest, TheBusLimitIsTheSettingsToRaiseOrLower) {
    const ResourceLimits::Settings before = ResourceLimits::get();
    EXPECT_EQ(before.maxBusesPerNode, 64u) << "a host's";
    ResourceLimits::Settings limits = before;
    limits.maxBusesPerNode = 100;
    ResourceLimits::set(limits);
    for (const CountingNode& n : countingNodes()) {
        SCOPED_TRACE(std::string(n.type) + " " + n.key);
        EXPECT_EQ(countOf(*n.make(ZVAnyMap{{n.key, ZVAny(100)}}), n.key), 100u);
        EXPECT_THROW(n.make(ZVAnyMap{{n.key, ZVAny(101)}}), std::runtime_error);
    }
    limits.maxBusesPerNode = 3;
    ResourceLimits::set(limits);
    try {
        ZentrovaNodeFactory().createNode("Mixer", ZVAnyMap{{"numberOfInputs", ZVAny(4)}});
        ADD_FAILURE() << "built";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "[MixerNode] numberOfInputs of 4 exceeds the limit of 3 buses per node (setting "
                               "maxBusesPerNode).");
    }
    ResourceLimits::set(before);
}

// The library's default is no limit, as the Parts have none: a count past a host's 64 builds a node
// of that many buses.
TEST_F(BusIndexTest, TheLibraryHoldsACountToNoLimitOfItsOwn) {
    EXPECT_EQ(libraryLimits.maxBusesPerNode, 0u);
    ResourceLimits::set(libraryLimits);
    for (const CountingNode& n : countingNodes()) {
        SCOPED_TRACE(std::string(n.type) + " " + n.key);
        EXPECT_EQ(countOf(*n.make(ZVAnyMap{{n.key, ZVAny(65)}}), n.key), 65u);
    }
}

TEST_F(BusIndexTest, AGraphDescriptionWithAHugeCountFailsAtOnce) {
    // What a remote createEngine could send: refused while the graph is built, before any bus.
    const ZVAnyMap description{
        {"nodes", ZVAny(ZVAnyVector{nodeEntry("Zentrova.BusSplitter", "huge-splitter",
                                              {{"numberOfOutputs", ZVAny(10000000)}})})}};
    try {
        AudioGraph graph("huge-count-graph", description);
        FAIL() << "built";
    } catch (const std::exception& e) {
        // Refused by the bus limit, named by its setting, as the node reads the count.
        EXPECT_NE(std::string(e.what()).find("[BusSplitterNode] numberOfOutputs of 10000000 exceeds the limit of 64 "
                                             "buses per node (setting maxBusesPerNode)."),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(BusIndexTest, IndexesNameOnlyBusesOfTheCount) {
    EXPECT_EQ(busIndexFromValue(ZVAny(2), 3), 2u);
    EXPECT_EQ(busIndexFromValue(ZVAny("1"), 3), 1u);
    for (const ZVAny& value : {ZVAny(3), ZVAny(-1), ZVAny(std::nan("")), ZVAny(static_cast<long long>(1) << 40)})
        EXPECT_FALSE(busIndexFromValue(value, 3).has_value());
}
