#include <zentrova/platform/apple/host/ZVServer.h>


#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

namespace zentrova {
namespace {

TEST(ZVServerThreadsTest, SharedInstanceFromTwoThreadsIsOneServerOnPort12345) {
    // Port 12345 is fixed; another run of the host tests on this machine may hold it for a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        std::atomic<bool> go{false};
        std::shared_ptr<ZVServer> seen[2];
        std::atomic<int> refused{0};
        std::thread threads[2];
        for (int i = 0; i < 2; ++i) {
            threads[i] = std::thread([&, i] {
                while (!go.load())
                    std::this_thread::yield();
                try {
                    seen[i] = ZVServer::sharedInstance();
                } catch (const std::system_error&) {
                    refused.fetch_add(1);
                }
            });
        }
        go.store(true);
        for (auto& thread : threads)
            thread.join();
        if (refused.load() == 0) {
            ASSERT_NE(seen[0], nullptr);
            EXPECT_EQ(seen[0], seen[1]);
            EXPECT_EQ(ZVServer::sharedInstance(), seen[0]);
            EXPECT_EQ(seen[0]->port(), 12345u);
            EXPECT_FALSE(seen[0]->isRunning());
            return;
        }
        if (std::chrono::steady_clock::now() > deadline)
            GTEST_SKIP() << "port 12345 stayed taken by another process for 20 s";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

} // namespace
} // namespace zentrova
