#include <zentrova/platform/sim/dispatch/DispatchQueue.h>
#include <zentrova/platform/sim/foundation/ManualClock.h>
#include <zentrova/platform/sim/foundation/RunLoop.h>
#include <zentrova/platform/sim/foundation/Timer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace zentrova::sim {
namespace {

// The owner of a timer may invalidate it from another thread and free what the block touches at
// once: invalidate() must wait for a fire that is under way.
TEST(RunLoopThreads, InvalidateFromAnotherThreadWaitsForARunningFire) {
    for (int round = 0; round < 20; ++round) {
        auto touched = std::make_unique<std::atomic<int>>(0);
        std::atomic<std::atomic<int>*> target{touched.get()};
        std::shared_ptr<Timer> timer;
        std::atomic<bool> scheduled{false}, stop{false};
        std::thread loopThread([&] {
            timer = Timer::scheduledTimer(0.0001, true, [&target](Timer&) {
                std::this_thread::yield();
                target.load()->fetch_add(1);
            });
            scheduled.store(true);
            while (!stop.load())
                RunLoop::current().runForSeconds(0.001);
        });
        while (!scheduled.load())
            std::this_thread::yield();
        while (touched->load() == 0)
            std::this_thread::yield();
        timer->invalidate();
        touched.reset(); // a fire still running after invalidate() would now touch freed memory
        stop.store(true);
        loopThread.join();
    }
}

// Delayed blocks on a queue and a manual clock moved from another thread.
TEST(RunLoopThreads, AManualClockMovedFromAnotherThreadReleasesDelayedBlocks) {
    ScopedManualClock clock;
    auto queue = DispatchQueue::make("delays");
    std::atomic<int> ran{0};
    for (int i = 1; i <= 10; ++i)
        queue->asyncAfterSeconds(0.1 * i, [&ran] { ran.fetch_add(1); });
    std::thread mover([&] {
        for (int i = 0; i < 10; ++i)
            clock->advanceSeconds(0.1);
    });
    mover.join();
    queue->drainUntilIdle();
    EXPECT_EQ(ran.load(), 10);
}

} // namespace
} // namespace zentrova::sim
