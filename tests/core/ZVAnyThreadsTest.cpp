#include <zentrova/core/ZVAny.h>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zentrova {
namespace {

// Values cross threads by copy (a listener's event data, an answer on its way to the network):
// copies of one map, its nested map and its text are made, read and dropped on several threads at
// once while the first holder lets go of its own. Under ThreadSanitizer this shows the count the
// copies share is kept without a race; under AddressSanitizer, that the last holder, whichever
// thread it is on, frees what they held, once.
TEST(ZVAnyThreads, CopiesOfOneValueAreMadeAndDroppedOnSeveralThreadsAtOnce) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    const std::string text = "a text well past any short-string buffer";
    auto original = std::make_unique<ZVAny>(ZVAnyMap{
        {"inner", ZVAny(ZVAnyMap{{"x", ZVAny(7)}})},
        {"text", ZVAny(text)},
        {"list", ZVAny{1, 2, 3}},
    });
    std::latch started(kThreads);
    std::atomic<long> sum{0};
    std::vector<std::thread> threads;
    const ZVAny& shared = *original;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, first = ZVAny(shared)] {
            started.count_down();
            long seen = 0;
            for (int round = 0; round < kRounds; ++round) {
                const ZVAny copy = first;
                const ZVAny inner = copy.asMap()->getAny("inner");
                ZVAny held = copy.asMap()->getAny("text");
                seen += ZVAny::convert<int>(inner.asMap()->getAny("x")) +
                        static_cast<long>(ZVAny::convert<std::string>(held).size()) +
                        static_cast<long>(copy.asMap()->getAny("list").asVector()->size());
                held = ZVAny();
            }
            sum.fetch_add(seen);
        });
    started.wait();
    original.reset();
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(sum.load(), long(kThreads) * kRounds * (7 + long(text.size()) + 3));
}

} // namespace
} // namespace zentrova
