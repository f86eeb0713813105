#include <zentrova/platform/sim/foundation/NotificationCenter.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zentrova::sim {
namespace {

// A block that is still called after removeObserver returned would touch an owner that may be gone.
TEST(NotificationCenterThreads, NoCallAfterRemoveObserverReturnsWhileAnotherThreadPosts) {
    NotificationCenter center;
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop.load())
            center.post("tick", nullptr);
    });
    int lateCalls = 0;
    for (int round = 0; round < 200; ++round) {
        auto removed = std::make_shared<std::atomic<bool>>(false);
        auto late = std::make_shared<std::atomic<int>>(0);
        std::atomic<int> calls{0};
        const auto token = center.addObserver("tick", nullptr, [removed, late, &calls](const Notification&) {
            calls.fetch_add(1);
            std::this_thread::yield(); // widen the window in which removal races the call
            if (removed->load())
                late->fetch_add(1);
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (calls.load() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        center.removeObserver(token);
        removed->store(true);
        std::this_thread::yield();
        lateCalls += late->load();
    }
    stop.store(true);
    poster.join();
    EXPECT_EQ(lateCalls, 0);
    EXPECT_EQ(center.observerCount(), 0u);
}

} // namespace
} // namespace zentrova::sim
