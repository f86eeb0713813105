/*
 * Tests a counting node through its direct methods, its named actions and its generic value query.
 * Each change runs the listener inside the call that makes it, so the tests compare what was heard
 * as soon as that call returns. Event data comes from a limited set of records: a listener that
 * keeps the data uses them up, later changes then reach it only as drops, and releasing the data
 * makes delivery work again. The count itself moves on in either case.
 */
#include <zentrova/nodes/CounterNode.h>

#include "NodeTestSupport.h"
#include "../support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

class CounterNodeTest : public ::testing::Test {
protected:
    void SetUp() override { prepareNodeTests(); }
};

// Reads the count by property name, so a test that also calls getCount() checks that both ways
// agree.
int valueOf(CounterNode& node) {
    return ZVAny::convert<int>(node.getValue("value").value());
}

} // namespace

TEST_F(CounterNodeTest, EveryCallEmitsTheNewValueBeforeItAnswers) {
    CounterNode node(ZVAnyMap{{"value", ZVAny(9)}});
    EXPECT_EQ(valueOf(node), 0) << "the configuration is not read";
    std::vector<int> seen;
    node.addEventListener("valueChanged", [&](const std::string& name, const ZVAny& data) {
        EXPECT_EQ(name, "valueChanged");
        seen.push_back(ZVAny::convert<ZVAnyMap>(data).get<int>("value"));
    });
    // The second call passes by = 5 and must still add 1: the values heard are 1, 2, 3, where a
    // step of 5 would give 6 at the second call.
    for (int call = 1; call <= 3; ++call) {
        const Result<ZVAny> result =
            node.callAction("increment", call == 2 ? ZVAnyMap{{"by", ZVAny(5)}} : ZVAnyMap{});
        ASSERT_TRUE(result.isSuccess());
        EXPECT_EQ(result.value().type(), ZVAnyType::Empty);
        ASSERT_EQ(seen.size(), static_cast<size_t>(call)) << "emitted before the call answered";
        EXPECT_EQ(seen.back(), call);
    }
    EXPECT_EQ(valueOf(node), 3);
    ASSERT_TRUE(node.callAction("reset", {}).isSuccess());
    ASSERT_TRUE(node.callAction("reset", {}).isSuccess());
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 0, 0})) << "a reset at 0 still emits";
}

// One increment first makes the count 1, so a write of 5 that got through could not pass for the
// untouched value.
TEST_F(CounterNodeTest, TheValueIsReadOnly) {
    CounterNode node(ZVAnyMap{});
    node.increment();
    EXPECT_TRUE(node.setValue("value", ZVAny(5)).isError());
    EXPECT_EQ(valueOf(node), 1);
    EXPECT_EQ(node.getCount(), 1);
}

TEST_F(CounterNodeTest, TypeInformationListsItsActionsAndEvent) {
    CounterNode node(ZVAnyMap{});
    EXPECT_EQ(node.getNumberOfInputs(), 0u);
    EXPECT_EQ(node.getNumberOfOutputs(), 0u);
    const ZVAnyMap actions = ZVAny::convert<ZVAnyMap>(node.callAction("getActions", {}).value());
    EXPECT_TRUE(actions.hasKey("increment"));
    EXPECT_TRUE(actions.hasKey("reset"));
    const ZVAnyMap events = ZVAny::convert<ZVAnyMap>(node.callAction("getEvents", {}).value());
    EXPECT_TRUE(events.hasKey("valueChanged"));

    const NodeTypeInfo info = CounterNode::getNodeTypeInfo();
    EXPECT_EQ(info.getFQTypeName(), "Zentrova.Counter");
    EXPECT_EQ(info.categories, std::vector<std::string>{"Utility"});
    EXPECT_TRUE(info.getProperty("value").get<bool>("readOnly"));
    EXPECT_EQ(info.getAction("reset").get<std::string>("description"), "Resets the counter to zero.");
    // The event's description is nested: its "data" entry maps each field of the emitted map to
    // that field's own name and type.
    const ZVAnyMap field = info.getEvent("valueChanged").get<ZVAnyMap>("data").get<ZVAnyMap>("value");
    EXPECT_EQ(field.get<std::string>("name"), "value");
    EXPECT_EQ(field.get<std::string>("type"), "int");
}

// A listener that only reads the data leaves the record free for the next change: changes allocate
// nothing. One that keeps the data of many changes gets each with its own value, kept as it was,
// until it holds every record the node has: the changes past that emit nothing and still allocate
// nothing, and the listener is told of each as dropped. Once it lets the data go, changes are
// emitted again with their values.
TEST_F(CounterNodeTest, ChangesAllocateNothingAndKeptDataStaysAsItWas) {
    CounterNode node(ZVAnyMap{});
    std::vector<ZVAny> kept;
    bool keeping = false;
    int last = 0;
    std::size_t dropped = 0;
    node.addEventListener(
        "valueChanged",
        [&](const std::string& name, const ZVAny& data) {
            EXPECT_EQ(name, "valueChanged");
            last = data.asMap()->get<int>("value"); // in place: a copy of the map would allocate
            if (keeping)
                kept.push_back(data);
        },
        [&](const std::string& name) {
            EXPECT_EQ(name, "valueChanged");
            ++dropped;
        });
    // Counts allocations over a run of increments alone. The listener runs inside each increment,
    // so an allocation made there would count too.
    auto changesAllocate = [&](int changes) {
        test::AllocationCounter counter;
        for (int i = 0; i < changes; ++i)
            node.increment();
        return counter.getAllocationCount();
    };
    EXPECT_EQ(changesAllocate(100), 0u);
    EXPECT_EQ(last, 100);
    EXPECT_EQ(dropped, 0u);

    // Room for 100 increments and one reset is taken before counting starts; otherwise the growth
    // of this vector would show up as an allocation of the node.
    kept.reserve(101);
    keeping = true;
    uint64_t allocations = 0;
    {
        test::AllocationCounter counter;
        for (int i = 0; i < 100; ++i)
            node.increment();
        node.reset();
        // The number is taken before the checks below, whose own allocations must not be counted.
        allocations = counter.getAllocationCount();
    }
    keeping = false;
    EXPECT_EQ(allocations, 0u) << "the changes past the node's records are dropped, not given fresh data";
    const std::size_t records = kept.size();
    ASSERT_GE(records, 1u);
    // Fewer than 101 kept events shows that the records ran out during the run, without tying the
    // test to how many the node has.
    ASSERT_LT(records, 101u);
    EXPECT_EQ(dropped, 101u - records) << "every change is either delivered or told as dropped";
    // The count stood at 100, so the first kept event holds 101, the next 102 and so on. A record
    // refilled while held would show a later value here.
    for (std::size_t i = 0; i < records; ++i) {
        EXPECT_EQ(ZVAny::convert<ZVAnyMap>(kept[i]).get<int>("value"), 101 + static_cast<int>(i))
            << "kept event " << i;
        EXPECT_EQ(ZVAny::convert<ZVAnyMap>(kept[i]).size(), 1u);
    }
    // The last delivered value is that of the last kept record. The closing reset was dropped too,
    // so the listener never heard its 0, although getCount() answers 0.
    EXPECT_EQ(last, 100 + static_cast<int>(records));
    EXPECT_EQ(node.getCount(), 0) << "a dropped event still changes the count";

    // Letting the data go frees the records. The count restarts from 0, so 100 more increments end
    // at 100 with no new drops.
    kept.clear();
    EXPECT_EQ(changesAllocate(100), 0u);
    EXPECT_EQ(last, 100);
    EXPECT_EQ(dropped, 101u - records);
}
