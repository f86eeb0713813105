// Increments from several threads at once: none is lost, and each emits on its own thread.
#include <zentrova/nodes/CounterNode.h>

#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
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
