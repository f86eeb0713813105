// Several threads log the same kinds of failure and kinds of their own at once, as the sessions of
// a server do: each kind still reaches the log at most once a window, every occurrence is either
// logged or counted in a later line exactly once, and a kind logged only once is logged at once
// however hard another kind floods.
#include <zentrova/engines/RepeatedLog.h>

#include <tests/support/CapturingLogDestination.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zentrova {
namespace {

using namespace std::chrono_literals;
using Clock = RepeatedLog::Clock;

constexpr int kLoggers = 8;

// How many of its kind a line says were left out before it (0 when it says none).
uint64_t leftOutIn(const std::string& line) {
    const std::size_t at = line.rfind(" (");
    if (at == std::string::npos || line.find("more of this kind left out", at) == std::string::npos)
        return 0;
    return std::stoull(line.substr(at + 2));
}

// Each thread counts occurrences of two kinds every thread shares and one of its own, at moments
// 100 us apart drawn from one counter: which thread takes the lock first does not follow
// the moments. For each kind, the moments it was logged at are a window apart at least, and the
// occurrences logged plus those the logged ones say were left out are all of them.
TEST(RepeatedLogThreads, EachKindKeepsItsBoundAndCountsEveryOccurrenceOnce) {
    constexpr int kPerThread = 4000;
    constexpr int kKinds = 2 + kLoggers;
    constexpr auto kTick = std::chrono::microseconds(100);
    std::vector<std::unique_ptr<RepeatedLog>> kinds;
    for (int k = 0; k < kKinds; ++k)
        kinds.push_back(std::make_unique<RepeatedLog>());
    struct Counts {
        uint64_t occurrences = 0;
        uint64_t accounted = 0; // logged, and left out as logged lines said
        std::vector<Clock::time_point> loggedAt;
    };
    std::vector<Counts> counts(kKinds);
    std::mutex countsMutex;
    const Clock::time_point start = Clock::now();
    std::atomic<int64_t> ticks{0};
    std::latch ready(kLoggers);
    std::vector<std::thread> threads;
    for (int t = 0; t < kLoggers; ++t)
        threads.emplace_back([&, t] {
            std::vector<Counts> mine(kKinds);
            ready.arrive_and_wait();
            for (int i = 0; i < kPerThread; ++i) {
                // Mostly the shared kinds; every fourth occurrence the thread's own.
                const int kind = i % 4 == 3 ? 2 + t : i % 2;
                const Clock::time_point now = start + kTick * ticks.fetch_add(1);
                uint64_t leftOut = 0;
                ++mine[kind].occurrences;
                if (kinds[kind]->admit(now, leftOut)) {
                    mine[kind].accounted += 1 + leftOut;
                    mine[kind].loggedAt.push_back(now);
                }
            }
            const std::lock_guard lock(countsMutex);
            for (int k = 0; k < kKinds; ++k) {
                counts[k].occurrences += mine[k].occurrences;
                counts[k].accounted += mine[k].accounted;
                counts[k].loggedAt.insert(counts[k].loggedAt.end(), mine[k].loggedAt.begin(), mine[k].loggedAt.end());
            }
        });
    for (std::thread& thread : threads)
        thread.join();

    const Clock::time_point end = start + kTick * ticks.load();
    for (int k = 0; k < kKinds; ++k) {
        SCOPED_TRACE("kind " + std::to_string(k));
        Counts& kind = counts[k];
        // One more, long after: it is logged and says what the last window left out.
        uint64_t leftOut = 0;
        ASSERT_TRUE(kinds[k]->admit(end + 1h, leftOut));
        kind.occurrences += 1;
        kind.accounted += 1 + leftOut;
        EXPECT_EQ(kind.accounted, kind.occurrences) << "occurrences lost or counted twice";

        std::sort(kind.loggedAt.begin(), kind.loggedAt.end());
        ASSERT_FALSE(kind.loggedAt.empty());
        for (std::size_t i = 1; i < kind.loggedAt.size(); ++i)
            EXPECT_GE(kind.loggedAt[i] - kind.loggedAt[i - 1], RepeatedLog::kWindow) << "logged twice in a window";
        EXPECT_LE(kind.loggedAt.size(), static_cast<std::size_t>((end - start) / RepeatedLog::kWindow) + 1);
    }
    // The shared kinds came a few times a millisecond: hardly any occurrence reached the log.
    EXPECT_LT(counts[0].loggedAt.size() * 100, counts[0].occurrences);
}

// The same through the log itself, on the clock: threads flood one shared kind while one of them
// logs a different failure once. The lone failure's line is there; the flood's lines are as few as
// the windows the flood lasted, each built only when it is logged, and with the last line's count
// of what was left out after it, the lines account for every occurrence.
TEST(RepeatedLogThreads, AFloodOfOneKindLeavesAnotherKindsLoneLineInTheLog) {
    test::CapturingLogDestination capture(LogLevel::Error);
    RepeatedLog flood;
    RepeatedLog lone;
    constexpr int kPerThread = 5000;
    std::atomic<int> built{0};
    std::latch ready(kLoggers);
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kLoggers; ++t)
        threads.emplace_back([&, t] {
            ready.arrive_and_wait();
            for (int i = 0; i < kPerThread; ++i) {
                flood.log([&] {
                    built.fetch_add(1);
                    return std::string("Could not find object: flood");
                });
                if (t == 0 && i == kPerThread / 2)
                    lone.log([] { return std::string("Could not open file: lone"); });
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    const Clock::duration lasted = Clock::now() - start;

    uint64_t lines = 0;
    uint64_t said = 0;
    int loneLines = 0;
    for (const auto& [level, message] : capture.lines()) {
        EXPECT_EQ(level, LogLevel::Error);
        if (message.rfind("Could not find object: flood", 0) == 0) {
            ++lines;
            said += leftOutIn(message);
        } else if (message == "Could not open file: lone") {
            ++loneLines;
        }
    }
    EXPECT_EQ(loneLines, 1);
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, static_cast<uint64_t>(lasted / RepeatedLog::kWindow) + 1);
    EXPECT_EQ(static_cast<uint64_t>(built.load()), lines);
    uint64_t afterLast = 0;
    ASSERT_TRUE(flood.admit(Clock::now() + 1h, afterLast));
    EXPECT_EQ(lines + said + afterLast, static_cast<uint64_t>(kLoggers) * kPerThread);
}

} // namespace
} // namespace zentrova
