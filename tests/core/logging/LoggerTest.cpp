/*
 * Sends messages through a Logger to a destination that records them, then compares the recorded
 * levels and lines with the expected ones. A message arrives when a destination is set and the
 * logger's level admits it. A LogStream gathers its pieces and hands them over as one message when
 * it is destroyed, so the stream tests use inner blocks or whole statements and look at the result
 * afterwards.
 */
#include <zentrova/core/logging/Logger.h>
#include <zentrova/core/logging/WebSocketLogger.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zentrova::logging {
namespace {

// Keeps the lines in order of arrival. The tests place it on the stack and pass its address, so
// the logger borrows it and must not log to it once it is gone.
class Collector : public LogDestination {
public:
    void log(LogLevel level, const std::string& message) override { lines.emplace_back(level, message); }
    std::vector<std::pair<LogLevel, std::string>> lines;
};

using Line = std::pair<LogLevel, std::string>;

TEST(ComponentLogger, StartsAtInfoWithoutADestinationAndDropsEverything) {
    const Logger logger;
    EXPECT_EQ(logger.getLogLevel(), LogLevel::Info);
    EXPECT_EQ(logger.getLogDestination(), nullptr);
    logger.error("nobody listens");
    logger.errorStream << "nor here";
}

TEST(ComponentLogger, PrefixesEachLevelWithALeadingBlank) {
    const std::pair<LogLevel, const char*> cases[] = {
        {LogLevel::Error, " [error] m"}, {LogLevel::Warning, " [warning] m"}, {LogLevel::Info, " [info] m"},
        {LogLevel::Debug, " [debug] m"}, {LogLevel::Trace, " [trace] m"},
    };
    for (const auto& [level, line] : cases)
        EXPECT_EQ(createLogMessage(level, "m"), line);
}

TEST(ComponentLogger, DeliversMessagesUpToItsLevelWithTheirLevel) {
    Logger logger;
    Collector sink;
    logger.setLogDestination(&sink);
    logger.error("e");
    logger.warning("w");
    logger.info("i");
    logger.debug("d");
    logger.trace("t");
    EXPECT_EQ(sink.lines, (std::vector<Line>{{LogLevel::Error, " [error] e"},
                                             {LogLevel::Warning, " [warning] w"},
                                             {LogLevel::Info, " [info] i"}}));

    sink.lines.clear();
    // None silences even errors, the one level that every other setting used here lets through.
    logger.setLogLevel(LogLevel::None);
    logger.error("e");
    EXPECT_TRUE(sink.lines.empty());

    logger.setLogLevel(LogLevel::Trace);
    logger.trace("t");
    EXPECT_EQ(sink.lines, (std::vector<Line>{{LogLevel::Trace, " [trace] t"}}));
}

TEST(ComponentLogger, StreamsCollectOneMessageWithStandardFormatting) {
    Logger logger;
    Collector sink;
    logger.setLogDestination(&sink);
    // The temporary stream ends with the statement and delivers then. The bool arrives as 1, as a
    // standard stream writes it by default.
    logger.warningStream << "[WebSocketServer] port " << 8080 << ' ' << 0.5 << ' ' << true;
    logger.debugStream << "filtered out";
    EXPECT_EQ(sink.lines, (std::vector<Line>{{LogLevel::Warning, " [warning] [WebSocketServer] port 8080 0.5 1"}}));
}

TEST(ComponentLogger, EmptyNoneAndMovedFromStreamsDeliverNothing) {
    Logger logger;
    Collector sink;
    logger.setLogDestination(&sink);
    // With the level at Trace, the silence of the streams below cannot come from filtering.
    logger.setLogLevel(LogLevel::Trace);
    { Logger::LogStream empty(logger, LogLevel::Error); }
    {
        Logger::LogStream none(logger, LogLevel::None);
        none << "level none is not a message level";
    }
    {
        Logger::LogStream a(logger, LogLevel::Info);
        a << "moved once";
        // Both streams end with this block, but the text has moved to b, so one line arrives and
        // not two.
        Logger::LogStream b(std::move(a));
    }
    EXPECT_EQ(sink.lines, (std::vector<Line>{{LogLevel::Info, " [info] moved once"}}));
}

TEST(ComponentLogger, MoveAssignedStreamKeepsItsOwnLogger) {
    Logger first;
    Logger second;
    Collector firstSink;
    Collector secondSink;
    first.setLogDestination(&firstSink);
    second.setLogDestination(&secondSink);
    {
        Logger::LogStream target(first, LogLevel::Info);
        Logger::LogStream source(second, LogLevel::Error);
        source << "text";
        // The text and the Error level move over, while the target stays bound to the first logger
        // and delivers there.
        target = std::move(source);
    }
    EXPECT_EQ(firstSink.lines, (std::vector<Line>{{LogLevel::Error, " [error] text"}}));
    EXPECT_TRUE(secondSink.lines.empty());
}

TEST(ComponentLogger, WebSocketLoggerIsOneSharedQuietInstance) {
    EXPECT_EQ(websocket::logger.getLogLevel(), LogLevel::Info);
    EXPECT_EQ(websocket::logger.getLogDestination(), nullptr);
    Collector sink;
    websocket::logger.setLogDestination(&sink);
    websocket::logger.info("hello");
    // The shared logger outlives this local sink, so it must be detached before the test returns.
    // That also restores the state checked at the top.
    websocket::logger.setLogDestination(nullptr);
    EXPECT_EQ(sink.lines, (std::vector<Line>{{LogLevel::Info, " [info] hello"}}));
}

} // namespace
} // namespace zentrova::logging
