#include <zentrova/network/PortPool.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

using zentrova::PortPool;

namespace {

// The first calls of shared() race here (this program uses the pool nowhere else): it is filled
// once, and no port is handed out twice while the threads take and give back.
TEST(PortPoolThreads, RacingFirstCallsFillTheSharedPoolOnceAndNeverHandOutAPortTwice) {
    constexpr int kThreads = 8;
    std::atomic<bool> go{false};
    std::vector<std::vector<uint16_t>> takenBy(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) {
            }
            PortPool& pool = PortPool::shared();
            for (int i = 0; i < 200; ++i) {
                if (auto port = pool.take()) {
                    if (i % 2 == 0)
                        pool.give_back(*port);
                    else
                        takenBy[t].push_back(*port);
                }
            }
        });
    }
    go.store(true);
    for (auto& t : threads)
        t.join();
    std::set<uint16_t> all;
    std::size_t count = 0;
    for (const auto& ports : takenBy) {
        count += ports.size();
        all.insert(ports.begin(), ports.end());
    }
    EXPECT_EQ(all.size(), count) << "a port was handed out twice";
    EXPECT_EQ(PortPool::shared().capacity(), 101u);
    EXPECT_EQ(PortPool::shared().available() + count, 101u);
}

} // namespace
