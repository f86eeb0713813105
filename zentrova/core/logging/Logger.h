#pragma once

#include <zentrova/core/logging/LogDestination.h>
#include <zentrova/core/logging/LogLevel.h>

#include <atomic>
#include <sstream>
#include <string>

namespace zentrova::logging {

// " [error] ", " [warning] ", " [info] ", " [debug] " or " [trace] " followed by the message.
// Meant for the levels 1 to 5; any other level is named "none".
std::string createLogMessage(LogLevel level, const std::string& message);

// A logger object with its own level and destination, for code that must not write through the
// process-wide Logger (the WebSocket client and server share one, websocket::logger). Starts at
// level info with no destination, so it writes nothing until a host installs one.
//
// Level and destination are single atomic words: set them before the logging threads start, but a
// later change is still safe. The constructor is constexpr so that a logger with static storage is
// ready before any other static initialiser can log through it.
class Logger {
public:
    // One message being collected; logged through its logger when destroyed.
    class LogStream {
    public:
        LogStream(const Logger& logger, LogLevel level) : logger_(logger), level_(level) {}
        LogStream(LogStream&& other) noexcept;
        // Takes over level and text; the stream stays bound to its own logger.
        LogStream& operator=(LogStream&& other) noexcept;
        LogStream(const LogStream&) = delete;
        LogStream& operator=(const LogStream&) = delete;
        ~LogStream();

        template <typename T>
        LogStream& operator<<(const T& value) {
            text_ << value;
            return *this;
        }

    private:
        const Logger& logger_;
        LogLevel level_;
        std::ostringstream text_;
    };

    // Starts a stream of a fixed level on its logger: logger.infoStream << "text " << 42;
    class LogStreamStarter {
    public:
        constexpr LogStreamStarter(const Logger& logger, LogLevel level) : logger_(logger), level_(level) {}

        template <typename T>
        LogStream operator<<(const T& value) const {
            LogStream stream(logger_, level_);
            stream << value;
            return stream;
        }

        LogLevel getLevel() const { return level_; }

    private:
        const Logger& logger_;
        LogLevel level_;
    };

    constexpr Logger() = default;
    Logger(const Logger&) = delete; // the stream starters are bound to this object
    Logger& operator=(const Logger&) = delete;

    // Not owned; null writes nothing.
    void setLogDestination(LogDestination* destination);
    LogDestination* getLogDestination() const;

    // Stored as given, without a range check.
    void setLogLevel(LogLevel level);
    LogLevel getLogLevel() const;

    void trace(const std::string& message) const { log(LogLevel::Trace, message); }
    void debug(const std::string& message) const { log(LogLevel::Debug, message); }
    void info(const std::string& message) const { log(LogLevel::Info, message); }
    void warning(const std::string& message) const { log(LogLevel::Warning, message); }
    void error(const std::string& message) const { log(LogLevel::Error, message); }

    const LogStreamStarter traceStream{*this, LogLevel::Trace};
    const LogStreamStarter debugStream{*this, LogLevel::Debug};
    const LogStreamStarter infoStream{*this, LogLevel::Info};
    const LogStreamStarter warningStream{*this, LogLevel::Warning};
    const LogStreamStarter errorStream{*this, LogLevel::Error};

private:
    // Formats nothing unless a destination is set and the level lets the message through.
    void log(LogLevel level, const std::string& message) const;

    std::atomic<LogLevel> logLevel_{LogLevel::Info};
    std::atomic<LogDestination*> destination_{nullptr};
};

} // namespace zentrova::logging
