// Increments from several threads at once: none is lost, and each emits on its own thread.
#include <zentrova/nodes/CounterNode.h>

#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

TEST(CounterNodeThreads, FourThreadsOfTenThousandIncrementsCountForty) {
    prepareNodeTests();
    CounterNode node(ZVAnyMap{});
    std::atomic<int> events{0};
    node.addEventListener("valueChanged", [&](const std::string&, const ZVAny&) { events.fetch_add(1); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10000; ++i) {
                if (t % 2 == 0)
                    node.increment();
                else
                    (void)node.callAction("increment", {});
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(node.getCount(), 40000);
    EXPECT_EQ(ZVAny::convert<int>(node.getValue("value").value()), 40000);
    EXPECT_EQ(events.load(), 40000);
}

// Four threads emit at once, and the listener keeps the data of every third event it gets, as a
// queued listener holds an event until it is delivered: a record still held is never refilled, so
// each kept value stays what it was when emitted, and each thread's values rise with its changes.
// Once the kept data holds every record, each thread's changes are dropped and told to it as such.
TEST(CounterNodeThreads, DataKeptByListenersNeverChangesWhileOtherThreadsEmit) {
    prepareNodeTests();
    constexpr int kThreads = 4;
    constexpr int kEach = 5000;
    CounterNode node(ZVAnyMap{});
    struct Kept {
        ZVAny data;
        int value;
    };
    std::array<std::vector<Kept>, kThreads> kept;
    std::array<std::vector<int>, kThreads> values;
    std::array<std::size_t, kThreads> dropped{};
    thread_local int self = -1;
    node.addEventListener(
        "valueChanged",
        [&](const std::string&, const ZVAny& data) {
            const int value = ZVAny::convert<ZVAnyMap>(data).get<int>("value");
            auto& mine = values[static_cast<std::size_t>(self)];
            mine.push_back(value);
            if (mine.size() % 3 == 0)
                kept[static_cast<std::size_t>(self)].push_back({data, value});
        },
        [&](const std::string&) { ++dropped[static_cast<std::size_t>(self)]; });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            self = t;
            for (int i = 0; i < kEach; ++i)
                node.increment();
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(node.getCount(), kThreads * kEach);
    std::size_t droppedInAll = 0;
    for (const std::size_t d : dropped)
        droppedInAll += d;
    EXPECT_GT(droppedInAll, 0u) << "the kept data came to hold every record";
    for (int t = 0; t < kThreads; ++t) {
        const auto& mine = values[static_cast<std::size_t>(t)];
        ASSERT_EQ(mine.size() + dropped[static_cast<std::size_t>(t)], static_cast<std::size_t>(kEach))
            << "thread " << t << ": every change is either delivered or told as dropped";
        for (std::size_t i = 1; i < mine.size(); ++i)
            ASSERT_LT(mine[i - 1], mine[i]) << "thread " << t << ", event " << i;
        for (const Kept& k : kept[static_cast<std::size_t>(t)]) {
            const ZVAnyMap data = ZVAny::convert<ZVAnyMap>(k.data);
            ASSERT_EQ(data.size(), 1u);
            ASSERT_EQ(data.get<int>("value"), k.value);
        }
    }
}
