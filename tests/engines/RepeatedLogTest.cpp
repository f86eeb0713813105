// A kind of failure that requests repeat at will reaches the log once a window, the first line
// after a gap saying how many were left out; a lone failure is logged at once.
#include <zentrova/engines/RepeatedLog.h>

#include <tests/support/CapturingLogDestination.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zentrova {
namespace {

using namespace std::chrono_literals;
using Clock = RepeatedLog::Clock;

TEST(RepeatedLog, EachWindowLogsItsFirstAndTheNextLineCountsWhatWasLeftOut) {
    struct Step {
        Clock::duration at; // since the first occurrence
        bool logged;
        uint64_t leftOut; // said by a logged line
    };
    const std::vector<Step> steps = {
        {0ms, true, 0},        {1ms, false, 0},   {50ms, false, 0}, {99ms, false, 0}, // a burst: one line
        {100ms, true, 3},      {150ms, false, 0}, // the next window says it
        {5s, true, 1},                            // after a quiet while, at once
        {5s + 100ms, true, 0},                    // nothing left out since
    };
    RepeatedLog log;
    const Clock::time_point start = Clock::now();
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(step.at).count()) +
                     " ms");
        uint64_t leftOut = 99;
        EXPECT_EQ(log.admit(start + step.at, leftOut), step.logged);
        if (step.logged)
            EXPECT_EQ(leftOut, step.leftOut);
    }
    EXPECT_EQ(RepeatedLog::line("Could not", 0), "Could not");
    EXPECT_EQ(RepeatedLog::line("Could not", 3),
              "Could not (3 more of this kind left out of the log before it)");
}

TEST(RepeatedLog, BuildsNoTextForWhatItLeavesOut) {
    test::CapturingLogDestination capture;
    RepeatedLog log;
    int built = 0;
    for (int i = 0; i < 1000; ++i)
        log.log([&] {
            ++built;
            return std::string("Could not find it");
        });
    EXPECT_LE(built, 20) << "one a window at most, however fast they come";
    EXPECT_GE(built, 1);
    EXPECT_TRUE(capture.contains("Could not find it"));
}

TEST(RepeatedLog, ALongLineIsCutAndTakesTheWindowsItsBytesFill) {
    // A message of 15 MB is written as its first bytes and its length; a line of kLineBytes takes
    // two windows, so its kind writes no more than kWindowBytes a window.
    const std::string line = RepeatedLog::line(std::string(15'000'000, 'h'), 0);
    EXPECT_LE(line.size(), RepeatedLog::kLineBytes);
    EXPECT_EQ(line.substr(0, 8), "hhhhhhhh");
    EXPECT_NE(line.find("... (15000000 bytes)"), std::string::npos) << line.substr(line.size() - 40);
    EXPECT_EQ(RepeatedLog::quoted(std::string(200, 'q')).size(), RepeatedLog::quoted(std::string(300, 'q')).size());
    EXPECT_LE(RepeatedLog::quoted(std::string(300, 'q')).size(), RepeatedLog::kQuotedBytes);

    struct Step {
        Clock::duration at;
        std::size_t bytes; // of the line written when admitted
        bool logged;
    };
    const std::vector<Step> steps = {
        {0ms, RepeatedLog::kLineBytes, true}, {100ms, 10, false}, {199ms, 10, false}, // two windows
        {200ms, 10, true},                    {300ms, 10, true},                      // short lines: one each
    };
    RepeatedLog log;
    const Clock::time_point start = Clock::now();
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(step.at).count()) +
                     " ms");
        uint64_t leftOut = 0;
        const bool logged = log.admit(start + step.at, leftOut);
        EXPECT_EQ(logged, step.logged);
        if (logged)
            log.spent(step.bytes);
    }

    // Through the log: a flood of such messages writes one cut line a window at most.
    test::CapturingLogDestination capture;
    RepeatedLog flood;
    const std::string huge(1'000'000, 'u');
    for (int i = 0; i < 50; ++i)
        flood.log([&] { return "Could not find " + huge; });
    const auto lines = capture.lines();
    ASSERT_FALSE(lines.empty());
    for (const auto& [level, written] : lines)
        EXPECT_LE(written.size(), RepeatedLog::kLineBytes + 100);
}

} // namespace
} // namespace zentrova
