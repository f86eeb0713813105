/*
 * Exercises a runner that calls a task on a worker thread, either periodically or once per start.
 * The tests count runs through atomics or under a mutex, wait for progress by polling with a time
 * limit, and then check what start, stop and destruction guarantee. The central promise is that
 * once stop or the destructor returns, no run is in progress and no other begins. Short sleeps
 * only give a wrong extra run the chance to appear.
 */
#include <zentrova/core/TaskRunner.h>

#include "../support/CapturingLogDestination.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zentrova::async {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Polls until the condition holds or a generous limit passes; false on the limit.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
    // The condition is tested before the clock, so one that already holds returns true without
    // sleeping.
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(TaskRunner, PeriodicRunsStartAtRunTimePlusIntervalApart) {
    std::mutex mutex;
    std::vector<Clock::time_point> starts;
    TaskRunner runner(100, [&] {
        {
            // The lock covers only the push; holding it through the 30 ms sleep would block the
            // polling thread for the whole run.
            std::lock_guard lock(mutex);
            starts.push_back(Clock::now());
        }
        std::this_thread::sleep_for(30ms);
    });
    const auto started = Clock::now();
    runner.start();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return starts.size() >= 4;
    }));
    runner.stop();

    std::lock_guard lock(mutex);
    EXPECT_LT(starts[0] - started, 2s) << "the first run starts at start()";
    for (size_t i = 1; i < starts.size(); ++i) {
        // duration_cast drops the fraction of a millisecond, and the lower bound of 129 leaves one
        // millisecond of slack below 130.
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(starts[i] - starts[i - 1]);
        EXPECT_GE(gap.count(), 129) << "run " << i; // 30 ms of run, then the full 100 ms pause
        EXPECT_LT(gap.count(), 2000) << "run " << i; // generous: sanitizers and loaded machines
    }
}

TEST(TaskRunner, StopDuringARunWaitsForItAndStartsNoOther) {
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    std::atomic<int> runs{0};
    std::atomic<bool> runEnded{false};
    // An interval of an hour: stop must wake the waiting worker rather than wait it out.
    TaskRunner runner(3600 * 1000, [&] {
        ++runs;
        std::unique_lock lock(mutex);
        // The predicate makes the wait correct even if release is set and notified before the
        // worker gets here.
        changed.wait(lock, [&] { return release; });
        runEnded = true;
    });
    runner.start();
    ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));

    std::atomic<bool> stopReturned{false};
    std::thread stopper([&] {
        runner.stop();
        stopReturned = true;
    });
    std::this_thread::sleep_for(20ms); // let stop reach its join; correctness does not depend on it
    // The task cannot end until release is set below, so stop cannot have returned, whether or not
    // the stopper thread has reached it yet.
    EXPECT_FALSE(stopReturned.load());
    {
        // Changing the flag under the mutex prevents a lost wakeup between the worker's check of
        // it and its sleep.
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    stopper.join();
    // Set as the task's last step, so seeing it after the join shows that stop waited for the run
    // to finish.
    EXPECT_TRUE(runEnded.load());
    EXPECT_EQ(runs.load(), 1);
}

TEST(TaskRunner, StopWakesAWorkerWaitingOutALongInterval) {
    // The largest interval must mean "wait until stopped", not overflow the deadline into the past.
    for (uint64_t interval : {uint64_t{3600 * 1000}, std::numeric_limits<uint64_t>::max()}) {
        std::atomic<int> runs{0};
        TaskRunner runner(interval, [&] { ++runs; });
        runner.start();
        ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
        // Gives the worker time to finish its run and settle into the interval wait that stop has
        // to interrupt.
        std::this_thread::sleep_for(20ms);
        const auto before = Clock::now();
        runner.stop();
        // Ten seconds is generous for a loaded machine yet far below the hour that an
        // uninterrupted wait would take.
        EXPECT_LT(Clock::now() - before, 10s) << interval;
        EXPECT_EQ(runs.load(), 1) << interval;
    }
}

TEST(TaskRunner, StartTwiceRunsOneWorkerAndStopTwiceStopsOnce) {
    std::atomic<int> active{0};
    std::atomic<int> mostActive{0};
    std::atomic<int> runs{0};
    TaskRunner runner(1, [&] {
        const int now = ++active;
        int seen = mostActive.load();
        // Raises the recorded maximum without a lock. A failed exchange reloads seen, so the loop
        // ends once this thread has stored its value or another has stored one at least as high.
        // Two workers overlapping would leave 2 here.
        while (now > seen && !mostActive.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(1ms);
        --active;
        ++runs;
    });
    runner.start();
    runner.start();
    ASSERT_TRUE(eventually([&] { return runs.load() >= 5; }));
    runner.stop();
    runner.stop();
    EXPECT_EQ(mostActive.load(), 1);
    const int afterStop = runs.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(runs.load(), afterStop) << "a run after stop returned";
}

TEST(TaskRunner, RunOnceRunsExactlyOncePerStartAndStop) {
    std::atomic<int> runs{0};
    TaskRunner runner([&] { ++runs; });
    for (int round = 1; round <= 3; ++round) {
        runner.start();
        // The count carries over from round to round, so an extra run in any round would break the
        // comparison after stop.
        ASSERT_TRUE(eventually([&] { return runs.load() == round; }));
        runner.start(); // still running until stop: does nothing
        runner.stop();
        EXPECT_EQ(runs.load(), round);
    }
}

TEST(TaskRunner, ConcurrentStartsAndStopsFromManyThreadsStaySerialised) {
    std::atomic<int> runs{0};
    TaskRunner runner(1, [&] { ++runs; });
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Adding t puts neighbouring threads out of step, so starts and stops meet each
                // other instead of arriving in matching waves.
                if ((i + t) % 2 == 0)
                    runner.start();
                else
                    runner.stop();
            }
        });
    }
    for (auto& caller : callers)
        caller.join();
    // The last call from the threads may have been a start, so only this stop makes the count
    // final.
    runner.stop();
    const int settled = runs.load();
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(runs.load(), settled);
}

TEST(TaskRunner, DestroyingARunningRunnerJoinsItsWorker) {
    std::atomic<int> runs{0};
    std::atomic<bool> inTask{false};
    {
        // The inner scope ends without a call to stop, leaving the destructor to end the worker.
        // The counters live outside it because the task still uses them during destruction.
        TaskRunner runner(1, [&] {
            inTask = true;
            std::this_thread::sleep_for(2ms);
            ++runs;
            inTask = false;
        });
        runner.start();
        ASSERT_TRUE(eventually([&] { return runs.load() >= 3; }));
    }
    // A run spends about 2 ms with the flag set, so a worker abandoned in mid-run would probably
    // leave it true.
    EXPECT_FALSE(inTask.load());
    const int settled = runs.load();
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(runs.load(), settled);
}

TEST(TaskRunner, APeriodicTaskThatThrowsIsLoggedAndRunsAgain) {
    // Declared before the runner and so destroyed after it, which keeps the capture in place for
    // as long as the worker can log.
    test::CapturingLogDestination capture(LogLevel::Error);
    std::atomic<int> runs{0};
    TaskRunner runner(1, [&] {
        const int run = ++runs;
        // Run 1 throws a standard exception and run 2 a plain int, one for each kind of message;
        // reaching run 4 shows that the worker survived both.
        if (run == 1)
            throw std::runtime_error("socket gone");
        if (run == 2)
            throw 42;
    });
    runner.start();
    ASSERT_TRUE(eventually([&] { return runs.load() >= 4; }));
    runner.stop();
    EXPECT_TRUE(capture.contains("[TaskRunner] Task threw an exception: socket gone"));
    EXPECT_TRUE(capture.contains("[TaskRunner] Task threw an exception of unknown type."));
}

TEST(TaskRunner, ARunOnceTaskThatThrowsEndsAndCanStartAgain) {
    test::CapturingLogDestination capture(LogLevel::Error);
    std::atomic<int> runs{0};
    TaskRunner runner([&] {
        ++runs;
        throw std::logic_error("once");
    });
    runner.start();
    // Waits for the log line and not for the counter, which goes up before the throw.
    ASSERT_TRUE(eventually([&] { return capture.contains("once"); }));
    runner.stop();
    runner.start();
    // Stop follows at once, yet the run must still happen: the count of 2 holds only if stop waits
    // for a run that may not have begun.
    runner.stop();
    EXPECT_EQ(runs.load(), 2);
    // One line per throw, so neither failure is logged twice.
    EXPECT_EQ(capture.lines().size(), 2u);
}

} // namespace
} // namespace zentrova::async
