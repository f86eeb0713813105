#include <zentrova/network/websocket/HeartbeatMonitor.h>

#include "LogCollector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zentrova::websocket {
namespace {

using namespace std::chrono_literals;
using Config = HeartbeatMonitor::Config;

// Polls until the condition holds; the bound only keeps a broken monitor from hanging the suite.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = 20s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// What the monitor reported, in order: "P" ping, "T<n>" timeout, "L<n>" lost, with the miss count
// the monitor showed at that moment.
class Recorder {
public:
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    int count(char kind) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& e : events_)
            n += e[0] == kind;
        return n;
    }

    void watch(HeartbeatMonitor& monitor) {
        monitor.setTimeoutCallback([this, &monitor] { add("T" + std::to_string(monitor.getConsecutiveMisses())); });
        monitor.setConnectionLostCallback(
            [this, &monitor] { add("L" + std::to_string(monitor.getConsecutiveMisses())); });
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

TEST(HeartbeatMonitor, ASilentPeerTimesOutEveryCycleAndIsLostFromTheSecond) {
    Recorder r;
    HeartbeatMonitor monitor(Config(10ms, 10ms, 2), [&] { r.add("P"); });
    r.watch(monitor);
    monitor.start();
    EXPECT_TRUE(monitor.isRunning());
    ASSERT_TRUE(eventually([&] { return r.count('L') >= 3; }));
    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());

    // Each cycle: ping, timeout, and from the second on the loss. A stop may cut the last cycle short.
    const auto events = r.events();
    std::vector<std::string> expected;
    for (int cycle = 1; expected.size() < events.size(); ++cycle) {
        expected.push_back("P");
        expected.push_back("T" + std::to_string(cycle));
        if (cycle >= 2)
            expected.push_back("L" + std::to_string(cycle));
    }
    expected.resize(events.size());
    EXPECT_EQ(events, expected);
}

TEST(HeartbeatMonitor, AlternatingPongsNeverReachTheLimit) {
    Recorder r;
    std::atomic<int> pings{0};
    HeartbeatMonitor* self = nullptr;
    HeartbeatMonitor monitor(Config(5ms, 10ms, 2), [&] {
        // The ping callback runs without the monitor's lock, so answering from here is allowed.
        if (pings.fetch_add(1) % 2 == 1)
            self->notifyPongReceived();
    });
    self = &monitor;
    r.watch(monitor);
    monitor.start();
    ASSERT_TRUE(eventually([&] { return pings.load() >= 12; }));
    monitor.stop();
    EXPECT_EQ(r.count('L'), 0);
    EXPECT_GE(r.count('T'), 5);
    for (const auto& e : r.events())
        EXPECT_EQ(e, "T1");
}

TEST(HeartbeatMonitor, ALatePongStillResetsTheCount) {
    Recorder r;
    std::atomic<int> pings{0};
    // A long pause between cycles leaves room to answer the first ping after its cycle has failed.
    HeartbeatMonitor monitor(Config(400ms, 10ms, 2), [&] { pings.fetch_add(1); });
    r.watch(monitor);
    monitor.start();
    ASSERT_TRUE(eventually([&] { return r.count('T') == 1; }));
    ASSERT_EQ(pings.load(), 1) << "the pause after the first cycle was missed";
    EXPECT_EQ(monitor.getConsecutiveMisses(), 1u);
    monitor.notifyPongReceived();
    EXPECT_EQ(monitor.getConsecutiveMisses(), 0u);

    ASSERT_TRUE(eventually([&] { return r.count('T') == 2; }));
    monitor.stop();
    EXPECT_EQ(r.count('L'), 0);
    EXPECT_EQ(r.events()[0], "T1");
    EXPECT_EQ(r.events()[1], "T1");
}

TEST(HeartbeatMonitor, APongWithoutAnOutstandingPingChangesNothing) {
    Recorder r;
    std::atomic<int> pings{0};
    HeartbeatMonitor* self = nullptr;
    HeartbeatMonitor monitor(Config(1h, 1h, 2), [&] {
        pings.fetch_add(1);
        self->notifyPongReceived();
        self->notifyPongReceived(); // a second pong for the same ping
    });
    self = &monitor;
    monitor.notifyPongReceived(); // before any ping
    r.watch(monitor);
    monitor.start();
    ASSERT_TRUE(eventually([&] { return pings.load() == 1; }));
    monitor.stop(); // ends the pause, not a pong wait: no miss
    EXPECT_EQ(monitor.getConsecutiveMisses(), 0u);
    EXPECT_TRUE(r.events().empty());
}

TEST(HeartbeatMonitor, StopDuringAPongWaitCountsAMissBeforeItReturns) {
    Recorder r;
    std::atomic<int> pings{0};
    // The pong wait would last an hour: only stop can end it.
    HeartbeatMonitor monitor(Config(10ms, 1h, 1), [&] { pings.fetch_add(1); });
    r.watch(monitor);
    monitor.start();
    ASSERT_TRUE(eventually([&] { return pings.load() == 1; }));
    monitor.stop();
    EXPECT_EQ(monitor.getConsecutiveMisses(), 1u);
    EXPECT_EQ(r.events(), (std::vector<std::string>{"T1", "L1"}));
}

TEST(HeartbeatMonitor, StartsOnceAndRestartsWithAFreshCount) {
    std::mutex mutex;
    std::set<std::thread::id> workers;
    std::atomic<int> pings{0};
    HeartbeatMonitor monitor(Config(1ms, 1h, 2), [&] {
        std::lock_guard lock(mutex);
        workers.insert(std::this_thread::get_id());
        pings.fetch_add(1);
    });
    monitor.start();
    monitor.start();
    ASSERT_TRUE(eventually([&] { return pings.load() == 1; }));
    monitor.stop();
    EXPECT_EQ(workers.size(), 1u);
    EXPECT_EQ(monitor.getConsecutiveMisses(), 1u);
    monitor.stop(); // stopped: nothing

    monitor.start();
    EXPECT_EQ(monitor.getConsecutiveMisses(), 0u);
    EXPECT_TRUE(monitor.isRunning());
    ASSERT_TRUE(eventually([&] { return pings.load() == 2; }));
    monitor.stop();
    EXPECT_EQ(monitor.getConsecutiveMisses(), 1u);
}

TEST(HeartbeatMonitor, WithoutCallbacksItOnlyCounts) {
    HeartbeatMonitor monitor(Config(1ms, 1ms, 1), nullptr);
    monitor.start();
    ASSERT_TRUE(eventually([&] { return monitor.getConsecutiveMisses() >= 3; }));
    monitor.stop();
}

TEST(HeartbeatMonitor, ConfigChangesReachTheWorker) {
    std::atomic<int> pings{0};
    HeartbeatMonitor monitor(Config(1h, 1ms, 2), [&] { pings.fetch_add(1); });
    monitor.start();
    ASSERT_TRUE(eventually([&] { return monitor.getConsecutiveMisses() == 1; }));
    std::thread reader([&] {
        for (int i = 0; i < 200; ++i)
            EXPECT_GE(monitor.getConfig().maxConsecutiveMisses, 2u);
    });
    for (uint32_t i = 0; i < 200; ++i)
        monitor.updateConfig(Config(1h, 1ms, 2 + i));
    reader.join();
    EXPECT_EQ(monitor.getConfig().maxConsecutiveMisses, 201u);
    EXPECT_EQ(monitor.getConfig().pingInterval, 1h);
    // The hour-long pause began under the old values; the next one uses the new interval, but the
    // current one only ends with a stop.
    EXPECT_EQ(pings.load(), 1);
    monitor.stop();
}

TEST(HeartbeatMonitor, AThrowingCallbackIsLoggedAndTheWatchGoesOn) {
    test::LogCollector log;
    std::atomic<int> pings{0};
    std::atomic<int> timeouts{0};
    HeartbeatMonitor monitor(Config(1ms, 1ms, 100), [&] {
        pings.fetch_add(1);
        throw std::runtime_error("no socket");
    });
    monitor.setTimeoutCallback([&] {
        timeouts.fetch_add(1);
        throw 1;
    });
    monitor.start();
    ASSERT_TRUE(eventually([&] { return timeouts.load() >= 2; }));
    monitor.stop();
    EXPECT_GE(pings.load(), 2);
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], " [error] [HeartbeatMonitor] ping callback threw: no socket");
    EXPECT_EQ(lines[1], " [error] [HeartbeatMonitor] timeout callback threw");
}

TEST(HeartbeatMonitor, MovingHandsTheRunningWorkerOver) {
    std::atomic<int> pings{0};
    HeartbeatMonitor first(Config(1ms, 1ms, 2), [&] { pings.fetch_add(1); });
    first.start();
    HeartbeatMonitor second(std::move(first));
    EXPECT_TRUE(second.isRunning());
    EXPECT_FALSE(first.isRunning());
    first.stop();
    first.notifyPongReceived();
    ASSERT_TRUE(eventually([&] { return pings.load() >= 3; }));

    HeartbeatMonitor third(Config(1ms, 1ms, 2), nullptr);
    third.start();
    third = std::move(second); // stops the worker third had, keeps second's
    EXPECT_TRUE(third.isRunning());
    const int before = pings.load();
    ASSERT_TRUE(eventually([&] { return pings.load() > before; }));
    // Destruction stops the worker.
}

TEST(HeartbeatMonitor, DurationsBeyondAHundredYearsOrBelowZeroAreClamped) {
    const std::chrono::milliseconds longest = HeartbeatMonitor::LONGEST_WAIT;
    EXPECT_EQ(HeartbeatMonitor::clampMilliseconds(UINT64_MAX), longest);
    EXPECT_EQ(HeartbeatMonitor::clampMilliseconds(UINT64_MAX / 2), longest);
    EXPECT_EQ(HeartbeatMonitor::clampMilliseconds(4000), 4000ms);
    const Config config(std::chrono::milliseconds::max(), -1ms, 2);
    EXPECT_EQ(config.pingInterval, longest);
    EXPECT_EQ(config.pongTimeout, 0ms);

    // Far-off deadlines neither overflow the clock (a signed overflow) nor wrap into the past (a
    // ping storm): one ping, then a wait that only a stop ends.
    for (const auto huge : {std::chrono::milliseconds::max(), std::chrono::milliseconds::max() / 2}) {
        std::atomic<int> pings{0};
        HeartbeatMonitor monitor(Config(1ms, 1ms, 2), [&] { pings.fetch_add(1); });
        Config direct = monitor.getConfig();
        direct.pingInterval = huge; // fields set directly skip the constructor's clamp
        direct.pongTimeout = huge;
        monitor.updateConfig(direct);
        monitor.start();
        // The first ping may come late on a loaded machine; what follows shows no second one.
        EXPECT_TRUE(eventually([&] { return pings.load() >= 1; }));
        std::this_thread::sleep_for(300ms);
        monitor.stop();
        EXPECT_EQ(pings.load(), 1);
        EXPECT_EQ(monitor.getConsecutiveMisses(), 1u); // the stop ended the pong wait
    }
}

// The rule server sessions and clients share: the peer is only late once two pings reached the
// socket and the first went unanswered for a whole pong time-out, and the check ran on time.
TEST(HeartbeatMonitor, ALossIsThePeersOnlyOnceTwoWrittenPingsWentUnansweredForAPongTimeout) {
    HeartbeatMonitor monitor(Config(1h, 1s, 2), {});
    const auto now = [] { return std::chrono::steady_clock::now(); };
    EXPECT_TRUE(monitor.lossIsOwners(now())) << "no ping reached the socket";
    // Written on another thread, as the owner's network thread does.
    std::thread([&] {
        monitor.notifyPingWritten();
        monitor.notifyPingWritten();
    }).join();
    EXPECT_TRUE(monitor.lossIsOwners(now())) << "the first went out just now";
    std::this_thread::sleep_for(1100ms);
    EXPECT_FALSE(monitor.lossIsOwners(now()));
    EXPECT_TRUE(monitor.lossIsOwners(now() - 2s)) << "the check itself ran late";
    monitor.notifyPongReceived();
    EXPECT_TRUE(monitor.lossIsOwners(now())) << "a pong answers them all";
}

} // namespace
} // namespace zentrova::websocket
