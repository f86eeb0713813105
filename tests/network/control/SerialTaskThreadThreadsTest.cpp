#include <zentrova/network/SerialTaskThread.h>

#include <zentrova/core/Logger.h>

#include <tests/network/control/YieldCounter.h>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zentrova {
namespace {

using namespace std::chrono_literals;

// Times the thread with this id went to sleep of its own accord (waited for something).
long sleepsOfThread(long tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

double processCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Waits (yielding) until the flag is set or the deadline passes.
bool waitFor(const std::atomic<bool>& flag, std::chrono::steady_clock::duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Several threads post at once, and tasks post more while they run: each poster's tasks run in
// the order it posted them, every one runs once, and none runs on a poster's thread.
TEST(SerialTaskThreadThreads, TasksFromSeveralThreadsRunOnceInTheOrderEachPostedThem) {
    SerialTaskThread queue;
    queue.start();
    constexpr int kPosters = 4;
    constexpr int kTasks = 2000;
    std::vector<std::vector<int>> seen(kPosters);
    std::thread::id runner;
    std::atomic<bool> otherThread{true};
    std::atomic<int> followUps{0};
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < kTasks; ++i) {
                queue.post([&, p, i] {
                    // Only the queue's thread touches seen and runner: no lock is needed.
                    if (runner == std::thread::id{})
                        runner = std::this_thread::get_id();
                    if (std::this_thread::get_id() != runner)
                        otherThread.store(false);
                    seen[p].push_back(i);
                    if (i % 500 == 0)
                        queue.post([&] { followUps.fetch_add(1); });
                });
                if (i % 64 == 0)
                    std::this_thread::yield();
            }
        });
    for (auto& t : posters)
        t.join();
    queue.stop();
    EXPECT_TRUE(otherThread.load());
    EXPECT_EQ(queue.pending(), 0u);
    EXPECT_EQ(followUps.load(), kPosters * (kTasks / 500));
    for (int p = 0; p < kPosters; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(kTasks)) << "poster " << p;
        for (int i = 0; i < kTasks; ++i)
            ASSERT_EQ(seen[p][i], i) << "poster " << p;
    }
}

// stop() runs what is still queued, also behind a task that throws and one that takes its time;
// pending() counts a task until it has run and let go of what it holds.
TEST(SerialTaskThreadThreads, StopRunsEverythingQueuedAndAThrowingTaskStopsNothing) {
    Logger::setLogLevel(LogLevel::None);
    SerialTaskThread queue;
    queue.start();
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<int> ran{0};
    queue.post([&] {
        entered.store(true);
        while (!release.load())
            std::this_thread::yield();
    });
    ASSERT_TRUE(waitFor(entered, 10s));
    queue.post([] { throw std::runtime_error("refused"); });
    for (int i = 0; i < 50; ++i)
        queue.post([&] { ran.fetch_add(1); });
    EXPECT_EQ(queue.pending(), 52u);
    std::thread stopper([&] { queue.stop(); });
    std::this_thread::sleep_for(20ms);
    release.store(true);
    stopper.join();
    EXPECT_EQ(ran.load(), 50);
    EXPECT_EQ(queue.pending(), 0u);

    // Started again, it serves again.
    std::atomic<bool> again{false};
    queue.start();
    queue.post([&] { again.store(true); });
    EXPECT_TRUE(waitFor(again, 10s));
}

// Work run on the poster's thread when the queue is idle never runs beside the queue's own, and
// each poster's work runs in the order posted, whichever thread runs it; with the queue busy, it
// is posted and runs after what was there.
TEST(SerialTaskThreadThreads, WorkRunHereNeverRunsBesideTheQueuesOwnAndKeepsEachPostersOrder) {
    SerialTaskThread queue;
    // Not started: nothing runs on the poster's thread either, it waits for the thread.
    std::atomic<bool> early{false};
    std::atomic<long> tid{0}, sleeps{0};
    queue.postOrRunHere([&] {
        tid.store(static_cast<long>(::syscall(SYS_gettid)));
        sleeps.store(sleepsOfThread(tid.load()));
        early.store(true);
    });
    EXPECT_FALSE(early.load());
    queue.start();
    ASSERT_TRUE(waitFor(early, 10s));
    // Until the thread is back asleep, it counts as busy.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (sleepsOfThread(tid.load()) == sleeps.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);

    // Idle: runs here, before the call answers.
    std::thread::id ranOn;
    queue.postOrRunHere([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    // Busy: posted, runs after the task under way, on the queue's thread.
    std::atomic<bool> entered{false}, release{false}, after{false};
    std::thread::id queueThread;
    queue.post([&] {
        queueThread = std::this_thread::get_id();
        entered.store(true);
        while (!release.load())
            std::this_thread::yield();
    });
    ASSERT_TRUE(waitFor(entered, 10s));
    queue.postOrRunHere([&] {
        EXPECT_EQ(std::this_thread::get_id(), queueThread);
        after.store(true);
    });
    EXPECT_FALSE(after.load());
    release.store(true);
    ASSERT_TRUE(waitFor(after, 10s));

    // Several threads at once, some running work here, some posting.
    constexpr int kPosters = 4;
    constexpr int kTasks = 1500;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::vector<int>> seen(kPosters);
    std::mutex seenMutex;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < kTasks; ++i) {
                auto task = [&, p, i] {
                    if (running.fetch_add(1) != 0)
                        overlapped.store(true);
                    {
                        std::lock_guard lock(seenMutex);
                        seen[p].push_back(i);
                    }
                    running.fetch_sub(1);
                };
                if (p % 2 == 0 || i % 3 == 0)
                    queue.postOrRunHere(task);
                else
                    queue.post(task);
            }
        });
    for (auto& t : posters)
        t.join();
    queue.stop();
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(queue.pending(), 0u);
    for (int p = 0; p < kPosters; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(kTasks)) << "poster " << p;
        for (int i = 0; i < kTasks; ++i)
            ASSERT_EQ(seen[p][i], i) << "poster " << p;
    }
}

// Work tried on the poster's thread that finds it may take long after all goes to the queue's
// thread, where it runs before anything posted meanwhile; tried or run, no two pieces of work run at
// once and each poster's run in the order posted.
TEST(SerialTaskThreadThreads, WorkTriedHereThatDeclinesRunsOnTheThreadInItsPlace) {
    SerialTaskThread queue;
    queue.start();
    constexpr int kPosters = 4;
    constexpr int kTasks = 1500;
    std::atomic<int> running{0}, declinedOffThread{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::vector<int>> seen(kPosters);
    std::mutex seenMutex;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            const auto poster = std::this_thread::get_id();
            for (int i = 0; i < kTasks; ++i) {
                const bool declines = i % 2 == 1;
                auto work = [&, p, i, declines, poster](bool here) {
                    if (here && declines)
                        return false;
                    if (running.fetch_add(1) != 0)
                        overlapped.store(true);
                    if (declines && std::this_thread::get_id() == poster)
                        declinedOffThread.fetch_add(1);
                    {
                        std::lock_guard lock(seenMutex);
                        seen[p].push_back(i);
                    }
                    running.fetch_sub(1);
                    return true;
                };
                if (p % 2 == 0 || i % 3 == 0)
                    queue.postOrTryHere(work);
                else
                    queue.post([work]() mutable { work(false); });
            }
        });
    for (auto& t : posters)
        t.join();
    // Whether the thread was ever idle while they posted is up to the scheduler; once it is, work
    // is tried here first, and work that declines runs there all the same. The thread is idle only
    // a moment after its last task finished (it still puts the batch away), so the probe goes again
    // until it finds it so.
    bool triedHere = false;
    for (int attempt = 0; attempt < 200 && !triedHere; ++attempt) {
        for (int i = 0; i < 2000 && queue.pending() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(queue.pending(), 0u);
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        bool probedHere = false;
        std::promise<std::thread::id> ranOn;
        queue.postOrTryHere([&](bool here) {
            if (here) {
                probedHere = true;
                return false;
            }
            ranOn.set_value(std::this_thread::get_id());
            return true;
        });
        auto ran = ranOn.get_future();
        ASSERT_EQ(ran.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_NE(ran.get(), std::this_thread::get_id());
        triedHere = probedHere;
    }
    EXPECT_TRUE(triedHere) << "work posted to an idle thread was not tried here first";
    queue.stop();
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(declinedOffThread.load(), 0) << "work that declined ran on its poster's thread";
    EXPECT_EQ(queue.pending(), 0u);
    for (int p = 0; p < kPosters; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(kTasks)) << "poster " << p;
        for (int i = 0; i < kTasks; ++i)
            ASSERT_EQ(seen[p][i], i) << "poster " << p;
    }
}

// Out of work, the thread sleeps at once, however recently it was busy and however soon the next
// task comes: it never looks for work by yielding, which would hand its core to any other process
// ready there for a whole time slice each time. Once idle, it costs no processor time.
TEST(SerialTaskThreadThreads, AThreadOutOfWorkSleepsAtOnceAndNeverYields) {
    SerialTaskThread queue;
    queue.start();
    std::atomic<long> tid{0};
    std::atomic<bool> done{false};
    queue.post([&] {
        tid.store(static_cast<long>(::syscall(SYS_gettid)));
        done.store(true);
    });
    ASSERT_TRUE(waitFor(done, 10s));

    test::countYieldsOfThread(tid.load());
    constexpr int kExchanges = 400;
    for (int i = 0; i < kExchanges; ++i) {
        done.store(false);
        queue.post([&] { done.store(true); });
        ASSERT_TRUE(waitFor(done, 10s));
        // The next one comes a moment later, as a peer's next request does.
        if (i % 4 == 0)
            std::this_thread::sleep_for(100us);
    }
    // Bursts as a pipelining peer's requests come: every task taken, none waited for.
    for (int burst = 0; burst < 20; ++burst) {
        std::atomic<int> ran{0};
        for (int i = 0; i < 64; ++i)
            queue.post([&] { ran.fetch_add(1); });
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (ran.load() < 64 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50us);
        ASSERT_EQ(ran.load(), 64);
    }
    EXPECT_EQ(test::countedYields(), 0);

    std::this_thread::sleep_for(50ms);
    const double cpuBefore = processCpuSeconds();
    const long idleSleepsBefore = sleepsOfThread(tid.load());
    std::this_thread::sleep_for(500ms);
    EXPECT_LT(processCpuSeconds() - cpuBefore, 0.05);
    EXPECT_LE(sleepsOfThread(tid.load()) - idleSleepsBefore, 1);
}

// A poster that brings a burst hands it over whole: the tasks wait for its handOver(), the thread
// takes them in one wake-up, and around each run of short tasks it calls the batch edges, closing
// the run before a task that may take long, so that what a short task handed back never waits for
// a long one, nor for more than 64 others. Another thread's post meanwhile still wakes the thread
// at once.
TEST(SerialTaskThreadThreads, ABurstHandedOverRunsInOneWakeUpAndALongTaskClosesTheRunBeforeIt) {
    SerialTaskThread queue;
    std::mutex mutex;
    std::vector<std::string> seen; // what the thread did, in order
    const auto note = [&](std::string what) {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(what));
    };
    queue.setBatchEdges([&] { note("open"); }, [&] { note("close"); });
    queue.start();
    std::atomic<long> tid{0};
    std::atomic<bool> done{false};
    queue.post([&] {
        tid.store(static_cast<long>(::syscall(SYS_gettid)));
        done.store(true);
    });
    ASSERT_TRUE(waitFor(done, 10s));

    for (int round = 0; round < 20; ++round) {
        {
            std::lock_guard lock(mutex);
            seen.clear();
        }
        done.store(false);
        const long sleepsBefore = sleepsOfThread(tid.load());
        std::atomic<int> ran{0};
        for (int i = 0; i < 30; ++i)
            queue.post([&, i] { note("short " + std::to_string(i)); ran.fetch_add(1); },
                       SerialTaskThread::Wake::AtHandOver, true);
        queue.post([&] { note("long"); ran.fetch_add(1); }, SerialTaskThread::Wake::AtHandOver, false);
        for (int i = 30; i < 64; ++i)
            queue.postOrRunHere([&, i] { note("short " + std::to_string(i)); ran.fetch_add(1); },
                                SerialTaskThread::Wake::AtHandOver);
        // Nothing is handed over yet: the thread sleeps on.
        std::this_thread::sleep_for(round == 0 ? 100ms : 1ms);
        EXPECT_EQ(ran.load(), 0) << "round " << round;
        queue.handOver();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (ran.load() < 65 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(ran.load(), 65) << "round " << round;
        // The thread slept once after the burst (one wake-up took it all), give or take the sleep
        // after the task before it; one a task when each is handed over alone.
        const auto sleepsDeadline = std::chrono::steady_clock::now() + 10s;
        while (sleepsOfThread(tid.load()) == sleepsBefore && std::chrono::steady_clock::now() < sleepsDeadline)
            std::this_thread::sleep_for(1ms);
        EXPECT_LE(sleepsOfThread(tid.load()) - sleepsBefore, 3) << "round " << round;

        std::vector<std::string> expected{"open"};
        for (int i = 0; i < 30; ++i)
            expected.push_back("short " + std::to_string(i));
        expected.insert(expected.end(), {"close", "long", "open"});
        for (int i = 30; i < 64; ++i)
            expected.push_back("short " + std::to_string(i));
        expected.push_back("close");
        std::lock_guard lock(mutex);
        ASSERT_EQ(seen, expected) << "round " << round;
    }

    // A long run of short tasks (many peers' requests at once) is handed on 64 at a time.
    {
        std::lock_guard lock(mutex);
        seen.clear();
    }
    std::atomic<int> many{0};
    for (int i = 0; i < 130; ++i)
        queue.post([&] { note("short"); many.fetch_add(1); }, SerialTaskThread::Wake::AtHandOver, true);
    queue.handOver();
    const auto manyDeadline = std::chrono::steady_clock::now() + 10s;
    while (many.load() < 130 && std::chrono::steady_clock::now() < manyDeadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(many.load(), 130);
    {
        std::vector<std::string> expected;
        for (const int run : {64, 64, 2}) {
            expected.push_back("open");
            expected.insert(expected.end(), static_cast<std::size_t>(run), "short");
            expected.push_back("close");
        }
        // The last close comes after the last task has counted itself.
        const auto closeDeadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            std::unique_lock lock(mutex);
            if (seen.size() >= expected.size() || std::chrono::steady_clock::now() > closeDeadline)
                break;
            lock.unlock();
            std::this_thread::sleep_for(1ms);
        }
        std::lock_guard lock(mutex);
        ASSERT_EQ(seen, expected);
    }

    // A post of another kind wakes the thread at once, and takes the waiting ones with it.
    std::atomic<int> ran{0};
    queue.post([&] { ran.fetch_add(1); }, SerialTaskThread::Wake::AtHandOver, true);
    std::thread other([&] { queue.post([&] { ran.fetch_add(1); }); });
    other.join();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (ran.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ran.load(), 2);
}

} // namespace
} // namespace zentrova
