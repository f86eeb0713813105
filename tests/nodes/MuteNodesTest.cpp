// MuteNode through its property, its own actions and JSON-RPC; AdvancedMuteNode's flags and solo.
#include <zentrova/core/AudioBusVector.h>
#include <zentrova/engines/ZentrovaJSONRPC.h>
#include <zentrova/nodes/AdvancedMuteNode.h>
#include <zentrova/nodes/MuteNode.h>

#include "../support/CapturingLogDestination.h"
#include "NodeTestSupport.h"

#include <gtest/gtest.h>

using namespace zentrova;
using namespace zentrova::test;

namespace {

class MuteNodesTest : public ::testing::Test {
protected:
    // Runs before each test, so every node below is created after the preparation.
    void SetUp() override { prepareNodeTests(); }
};

// Reads the state through the generic property path and not through getIsMuted, so the tests also
// cover what a caller by key would see.
bool isMuted(ZentrovaObject& node) {
    return ZVAny::convert<bool>(node.getValue("isMuted").value());
}

std::vector<std::string> keysOf(const ZVAnyMap& map) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : map)
        keys.push_back(key);
    return keys;
}

} // namespace

TEST_F(MuteNodesTest, MuteCopiesOrSilencesTheBlock) {
    // Trace level lets the loop below search even the least important messages for the unknown
    // key, which must not be mentioned.
    test::CapturingLogDestination log(LogLevel::Trace);
    MuteNode node(ZVAnyMap{{"isMuted", ZVAny(true)}, {"whatever", ZVAny(3)}});
    EXPECT_FALSE(node.getIsMuted()) << "the configuration is not read";
    for (const auto& [level, message] : log.lines())
        EXPECT_EQ(message.find("whatever"), std::string::npos) << message;

    // The output starts at 9.0, a value the node never has to produce, so a call that writes
    // nothing cannot pass for a copy.
    Block in(2, 32, 48000, 0.5f), out(2, 32, 48000, 9.0f);
    // One differing sample makes the comparison sensitive to position, which a constant block
    // would not be.
    in.storage[0][4] = -0.25f;
    // The buses refer to the blocks' buffers by pointer, and "none" has no buffer at all, standing
    // for an unconnected side.
    AudioBus inBus(&in.buffer), outBus(&out.buffer), none;
    EXPECT_TRUE(node.process(inBus, outBus));
    EXPECT_EQ(out.storage, in.storage);
    ASSERT_TRUE(node.setValue("isMuted", ZVAny(true)).isSuccess());
    EXPECT_TRUE(node.process(inBus, outBus));
    EXPECT_TRUE(out.allEqual(0.0f));
    // The text "false" is converted to a boolean, while text that is neither true nor false throws
    // further down and leaves the flag unchanged.
    ASSERT_TRUE(node.setValue("isMuted", ZVAny("false")).isSuccess());
    EXPECT_TRUE(node.process(none, outBus));
    EXPECT_TRUE(out.allEqual(0.0f)) << "an unconnected input gives silence";
    // A missing output is not an error either: there is nothing to write and the call still
    // returns true.
    EXPECT_TRUE(node.process(inBus, none));

    EXPECT_ANY_THROW((void)node.setValue("isMuted", ZVAny("maybe")));
    EXPECT_FALSE(node.getIsMuted());
}

TEST_F(MuteNodesTest, MuteAndUnmuteActionsAreAnsweredButNotListed) {
    MuteNode node(ZVAnyMap{});
    const Result<ZVAny> muted = node.callAction("mute", ZVAnyMap{{"anything", ZVAny(1)}});
    ASSERT_TRUE(muted.isSuccess());
    // The action succeeds with an empty value, which the JSON-RPC test below sees as a null
    // result.
    EXPECT_EQ(muted.value().type(), ZVAnyType::Empty);
    EXPECT_TRUE(isMuted(node));
    ASSERT_TRUE(node.callAction("unmute", {}).isSuccess());
    EXPECT_FALSE(isMuted(node));

    const ZVAnyMap actions = ZVAny::convert<ZVAnyMap>(node.callAction("getActions", {}).value());
    EXPECT_FALSE(actions.hasKey("mute"));
    EXPECT_FALSE(actions.hasKey("unmute"));
    EXPECT_TRUE(node.callAction("getState", {}).isSuccess()) << "other names reach the base";
    EXPECT_TRUE(node.callAction("explode", {}).isError());

    const NodeTypeInfo info = MuteNode::getNodeTypeInfo();
    EXPECT_EQ(info.getFQTypeName(), "Zentrova.Mute");
    EXPECT_EQ(keysOf(info.properties), std::vector<std::string>{"isMuted"});
    EXPECT_EQ(info.getProperty("isMuted").get<std::string>("type"), "boolean");
    EXPECT_FALSE(info.getProperty("isMuted").get<bool>("default"));
    // The static description agrees with getActions above: mute and unmute are handled by
    // callAction but declared nowhere.
    EXPECT_TRUE(info.actions.empty());
}

TEST_F(MuteNodesTest, JsonRpcMutesAndUnmutesByObjectUri) {
    // The id given here is the objectURI in the requests below. The test keeps the node, so the
    // effect of each command can be read directly from the object.
    std::unique_ptr<ZentrovaObject> node =
        ZentrovaObjectFactory::createNode("rpc-mute", "Zentrova.Mute", ZVAnyMap{});
    ASSERT_NE(node, nullptr);
    ZentrovaJSONRPC rpc;
    const std::string mute = rpc.processCommand(
        R"({"jsonrpc":"2.0","id":1,"method":"callAction","params":{"objectURI":"rpc-mute","actionName":"mute"}})");
    // The reply is compared as exact text, so the order of the keys and the absence of spaces
    // matter as well.
    EXPECT_EQ(mute, R"({"id":1,"jsonrpc":"2.0","result":null})");
    EXPECT_TRUE(isMuted(*node));
    EXPECT_EQ(
        rpc.processCommand(
            R"({"jsonrpc":"2.0","id":2,"method":"getValue","params":{"objectURI":"rpc-mute","key":"isMuted"}})"),
        R"({"id":2,"jsonrpc":"2.0","result":true})");
    rpc.processCommand(
        R"({"jsonrpc":"2.0","id":3,"method":"callAction","params":{"objectURI":"rpc-mute","actionName":"unmute","params":{"x":1}}})");
    EXPECT_FALSE(isMuted(*node));
    rpc.processCommand(
        R"({"jsonrpc":"2.0","id":4,"method":"setValue","params":{"objectURI":"rpc-mute","key":"isMuted","value":true}})");
    EXPECT_TRUE(isMuted(*node));
}

TEST_F(MuteNodesTest, AdvancedMuteFlagsAndSolo) {
    AdvancedMuteNode node(ZVAnyMap{});
    ASSERT_EQ(node.getNumberOfBuses(), 4u);
    EXPECT_EQ(node.getNumberOfInputs(), 4u);
    EXPECT_EQ(node.getNumberOfOutputs(), 4u);
    for (unsigned b = 0; b < 4; ++b)
        EXPECT_FALSE(node.getIsMuted(b));

    // A different level on each bus shows which input reached which output.
    Block i0(1, 16, 48000, 0.1f), i1(1, 16, 48000, 0.2f), i2(1, 16, 48000, 0.3f), i3(1, 16, 48000, 0.4f);
    Block o0(1, 16), o1(1, 16), o2(1, 16), o3(1, 16);
    AudioBusVector ins = busesOver({&i0, &i1, &i2, &i3}), outs = busesOver({&o0, &o1, &o2, &o3});
    // Processes a block first and then takes the first sample of each output. Exact float
    // comparison works because a bus is either copied or zeroed, never scaled.
    auto levels = [&] {
        EXPECT_TRUE(node.process(ins, outs));
        return std::vector<float>{o0.storage[0][0], o1.storage[0][0], o2.storage[0][0], o3.storage[0][0]};
    };

    node.setIsMuted(1, true);
    node.setIsMuted(3, true);
    EXPECT_EQ(levels(), (std::vector<float>{0.1f, 0.0f, 0.3f, 0.0f}));
    node.setSolo(3);
    EXPECT_EQ(levels(), (std::vector<float>{0.0f, 0.0f, 0.0f, 0.4f})) << "solo ignores the bus's own flag";
    // With solo on, getIsMuted gives the effective state and not the stored flag: bus 3 reads as
    // unmuted although its flag is set, and bus 0 as muted although its flag is not.
    EXPECT_FALSE(node.getIsMuted(3));
    EXPECT_TRUE(node.getIsMuted(0));
    node.setIsMuted(0, true); // takes effect once solo is cleared
    node.clearSolo();
    // The stored flags outlive the solo: 1 and 3 were set before it and 0 during it, so only bus 2
    // still passes its 0.3.
    EXPECT_EQ(levels(), (std::vector<float>{0.0f, 0.0f, 0.3f, 0.0f}));

    // Indices out of range are ignored.
    node.setIsMuted(4, true);
    node.setSolo(99);
    EXPECT_FALSE(node.getIsMuted(4));
    EXPECT_FALSE(node.getIsMuted(1000));
    // Had solo 99 been accepted, no bus would match it and bus 2 would be silent too.
    EXPECT_EQ(levels(), (std::vector<float>{0.0f, 0.0f, 0.3f, 0.0f}));

    // An unmuted bus without an input buffer outputs silence; an output without one is left alone.
    node.setIsMuted(2, false);
    // Input 2 and output 1 have no buffer, so each missing side is tried on a different bus.
    AudioBusVector gap = busesOver({&i0, &i1, nullptr, &i3}), someOut = busesOver({&o0, nullptr, &o2, &o3});
    // Filled with 9.0 so that the zeros checked below must have been written by this call.
    o2.fill(9.0f);
    EXPECT_TRUE(node.process(gap, someOut));
    EXPECT_TRUE(o2.allEqual(0.0f));
    // Unlike MuteNode, this node reads its configuration: the bus count replaces the default of 4.
    EXPECT_EQ(AdvancedMuteNode(ZVAnyMap{{"numberOfBuses", ZVAny(2)}}).getNumberOfBuses(), 2u);
}
