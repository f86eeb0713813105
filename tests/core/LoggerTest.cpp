/*
 * Follows messages from Logger to their destination and checks what is let through, how it is
 * formatted and what the console prints. A capturing destination records level and text pairs for
 * the Logger tests. The destination is set through a static call, so it is shared state and each
 * test works with a capture of its own.
 */
#include <zentrova/core/ConsoleLogDestination.h>
#include <zentrova/core/Logger.h>

#include "../support/CapturingLogDestination.h"

#include <gtest/gtest.h>

namespace zentrova {
namespace {

using test::CapturingLogDestination;

// The levels are plain integers so that the table can also hold values outside the named ones,
// such as -1 and 9. A message passes when its number is from 1 up to the logger's: 3 lets 3
// through but not 4.
struct FilterCase {
    int32_t loggerLevel;
    int32_t messageLevel;
    bool passes;
};

constexpr FilterCase kFilterCases[] = {
    {0, 1, false}, {1, 1, true}, {1, 2, false}, {3, 3, true}, {3, 4, false},
    {5, 5, true},  {9, 5, true}, {-1, 1, false}, {4, 3, true},
};

TEST(Logger, PassesMessagesUpToItsLevel) {
    for (const auto& c : kFilterCases) {
        // A fresh capture for each case starts the line count at zero again.
        CapturingLogDestination capture(static_cast<LogLevel>(c.loggerLevel));
        Logger::log(static_cast<LogLevel>(c.messageLevel), "m");
        EXPECT_EQ(capture.lines().size(), c.passes ? 1u : 0u)
            << "logger " << c.loggerLevel << " message " << c.messageLevel;
    }
}

TEST(Logger, StreamCollectsOneMessageFormattedAsAStandardStream) {
    CapturingLogDestination capture;
    // The pieces arrive as one message by the end of the statement. Default stream formatting
    // keeps six significant digits, so 0.1234567 becomes 0.123457, and true prints as 1.
    Logger::infoStream << "[Gain] value " << 0.1234567 << ' ' << true << ' ' << 42;
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].first, LogLevel::Info);
    EXPECT_EQ(capture.lines()[0].second, "[Gain] value 0.123457 1 42");
}

TEST(Logger, EmptyOrMovedFromStreamLogsNothing) {
    CapturingLogDestination capture;
    { Logger::LogStream empty(LogLevel::Error); }
    {
        Logger::LogStream a(LogLevel::Error);
        a << "once";
        // Both streams end with this block, yet the text may be logged just once: it goes with b,
        // and the moved-from a adds nothing.
        Logger::LogStream b(std::move(a));
    }
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].second, "once");
}

TEST(Logger, WithoutDestinationNothingFails) {
    CapturingLogDestination capture;
    Logger::setLogDestination(nullptr);
    Logger::error("dropped");
    // The message is dropped, not held back: once the capture is set again, its list is still
    // empty.
    Logger::setLogDestination(&capture);
    EXPECT_TRUE(capture.lines().empty());
}

TEST(LogLevel, NamesRoundTripAndUnknownTextsAreNoLevel) {
    EXPECT_EQ(logLevelToString(LogLevel::None), "none");
    EXPECT_EQ(logLevelToString(static_cast<LogLevel>(9)), "none");
    EXPECT_EQ(logLevelToString(*logLevelFromString("debug")), "debug");
    EXPECT_EQ(logLevelFromString("trace"), LogLevel::Trace);
    // Names match exactly, with no case folding or trimming.
    for (const char* bad : {"Debug", " debug", "verbose", ""})
        EXPECT_FALSE(logLevelFromString(bad).has_value()) << bad;
}

// Levels outside 1 to 5 print nothing. An empty message still gets its prefix, and a line break
// inside a message stays as it is.
TEST(ConsoleLogDestination, WritesLevelPrefixAndOneLineEnd) {
    struct Case {
        int32_t level;
        std::string message;
        std::string expected;
    };
    const Case cases[] = {
        {1, "[AudioGraph] start", "[error] [AudioGraph] start\n"},
        {4, "[AudioGraph] start", "[debug] [AudioGraph] start\n"},
        {3, "", "[info] \n"},
        {2, "a\nb", "[warning] a\nb\n"},
        {0, "x", ""},
        {6, "x", ""},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        ConsoleLogDestination::getInstance().log(static_cast<LogLevel>(c.level), c.message);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << "level " << c.level;
    }
}

} // namespace
} // namespace zentrova
