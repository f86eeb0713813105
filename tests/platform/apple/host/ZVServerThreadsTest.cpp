#include <zentrova/platform/apple/host/ZVServer.h>


#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace zentrova {
namespace {

TEST(ZVServerThreadsTest, SharedInstanceFromTwoThreadsIsOneServerOnPort12345) {
    std::atomic<bool> go{false};
    std::shared_ptr<ZVServer> seen[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = std::thread([&, i] {
            while (!go.load())
                std::this_thread::yield();
            seen[i] = ZVServer::sharedInstance();
        });
    }
    go.store(true);
    for (auto& thread : threads)
        thread.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(ZVServer::sharedInstance(), seen[0]);
    EXPECT_FALSE(seen[0]->isRunning());
    // Port 12345 is fixed; another run of the host tests on this machine may hold it. Then the
    // shared server exists all the same, not listening, and says so.
    if (!seen[0]->isListening())
        GTEST_SKIP() << "port 12345 is taken by another process";
    EXPECT_EQ(seen[0]->port(), 12345u);
}

} // namespace
} // namespace zentrova
