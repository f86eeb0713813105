#include <zentrova/platform/sim/foundation/ManualClock.h>
#include <zentrova/platform/sim/foundation/RunLoop.h>
#include <zentrova/platform/sim/foundation/Timer.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zentrova::sim {
namespace {

TEST(Timer, FiresOnlyInsideRunLoopPassesAndCollapsesMissedFires) {
    ScopedManualClock clock;
    RunLoop& loop = RunLoop::current();
    int fires = 0;
    auto timer = Timer::scheduledTimer(1.0, true, [&](Timer&) { ++fires; });
    EXPECT_EQ(loop.timerCount(), 1u);

    clock->advanceSeconds(3.5); // three fire times pass while nobody runs the loop
    EXPECT_EQ(fires, 0);
    EXPECT_EQ(loop.runUntilIdle(), 1u); // one fire for all of them
    EXPECT_EQ(fires, 1);
    EXPECT_EQ(loop.runUntilIdle(), 0u);

    clock->advanceSeconds(0.4); // the rhythm stays on the grid: next fire at 4.0 s
    loop.runUntilIdle();
    EXPECT_EQ(fires, 1);
    clock->advanceSeconds(0.1);
    loop.runUntilIdle();
    EXPECT_EQ(fires, 2);

    timer->invalidate();
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(loop.timerCount(), 0u);
    clock->advanceSeconds(10.0);
    loop.runUntilIdle();
    EXPECT_EQ(fires, 2);
}

TEST(Timer, AOneShotTimerFiresOnceAndInvalidatesItself) {
    ScopedManualClock clock;
    std::vector<std::string> fired;
    auto late = Timer::scheduledTimer(0.2, false, [&](Timer&) { fired.push_back("late"); });
    auto early = Timer::scheduledTimer(0.1, false, [&](Timer& t) { fired.push_back(t.isValid() ? "early valid" : "early"); });
    clock->advanceSeconds(1.0);
    EXPECT_EQ(RunLoop::current().runUntilIdle(), 2u);
    EXPECT_EQ(fired, (std::vector<std::string>{"early valid", "late"})); // fire-time order
    EXPECT_FALSE(early->isValid());
    EXPECT_FALSE(late->isValid());
    EXPECT_EQ(RunLoop::current().timerCount(), 0u);
}

TEST(Timer, InvalidatingItselfInsideItsBlockEndsTheRepeats) {
    ScopedManualClock clock;
    int fires = 0;
    auto timer = Timer::scheduledTimer(0.5, true, [&](Timer& t) {
        if (++fires == 2)
            t.invalidate();
    });
    for (int i = 0; i < 5; ++i) {
        clock->advanceSeconds(0.5);
        RunLoop::current().runUntilIdle();
    }
    EXPECT_EQ(fires, 2);
}

TEST(Timer, TheBlockAndItsCapturesAreReleasedOnInvalidation) {
    ScopedManualClock clock;
    auto captured = std::make_shared<int>(7);
    std::weak_ptr<int> watch = captured;
    auto timer = Timer::scheduledTimer(1.0, true, [captured](Timer&) {});
    captured.reset();
    EXPECT_FALSE(watch.expired()); // the run loop keeps the timer, the timer its block
    timer->invalidate();
    EXPECT_TRUE(watch.expired());
}

TEST(RunLoop, EachThreadHasItsOwnLoopAndTimersStayOnTheirs) {
    ScopedManualClock clock;
    int fires = 0;
    std::shared_ptr<Timer> timer;
    std::thread([&] { timer = Timer::scheduledTimer(0.1, true, [&](Timer&) { ++fires; }); }).join();
    // The thread that scheduled it never ran its loop and has ended: the timer never fires here.
    clock->advanceSeconds(1.0);
    RunLoop::current().runUntilIdle();
    EXPECT_EQ(fires, 0);
    EXPECT_EQ(RunLoop::current().timerCount(), 0u);
    timer->invalidate(); // harmless once the loop is gone
}

TEST(RunLoop, RunForReturnsAtItsDeadlineOnTheSystemClock) {
    int fires = 0;
    const auto scheduled = std::chrono::steady_clock::now();
    auto timer = Timer::scheduledTimer(0.01, true, [&](Timer&) { ++fires; });
    const auto start = std::chrono::steady_clock::now();
    RunLoop::current().runForSeconds(0.055);
    const auto end = std::chrono::steady_clock::now();
    timer->invalidate();
    EXPECT_GE(end - start, std::chrono::milliseconds(55));
    EXPECT_GE(fires, 1);
    // Each fire stands for a distinct 10 ms grid point already passed, however late the loop ran:
    // a stall between scheduling and running collapses fires, it never adds one.
    EXPECT_LE(fires, (end - scheduled) / std::chrono::milliseconds(10));
}

TEST(RunLoop, PerformedBlocksAndStopComeFromOtherThreads) {
    ScopedManualClock clock; // never moved: only stop() can end the run below
    RunLoop& loop = RunLoop::current();
    const std::thread::id self = std::this_thread::get_id();
    std::vector<bool> ranHere;
    std::thread other([&loop, &ranHere, self] {
        loop.perform([&ranHere, self] { ranHere.push_back(std::this_thread::get_id() == self); });
        loop.stop();
    });
    loop.runForSeconds(3600.0);
    other.join();
    loop.runUntilIdle(); // a block the stop overtook runs in the next pass
    EXPECT_EQ(ranHere, std::vector<bool>{true});
}

} // namespace
} // namespace zentrova::sim
