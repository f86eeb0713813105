#pragma once

#include <zentrova/core/LogDestination.h>
#include <zentrova/core/LogLevel.h>

#include <atomic>
#include <sstream>
#include <string>

namespace zentrova {

// The process-wide logger: one level, one destination, both single atomic words so that any
// thread (the audio thread included) may read them while a host changes them.
//
// A filtered-out call costs two loads and a compare, but the caller has already built the text:
// on hot paths test isEnabled() first.
class Logger {
public:
    // One message being collected; logged when the stream is destroyed.
    class LogStream {
    public:
        explicit LogStream(LogLevel level) : level_(level) {}
        LogStream(LogStream&& other) noexcept;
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
        LogLevel level_;
        std::ostringstream text_;
    };

    // Starts a stream of a fixed level: Logger::infoStream << "text " << 42;
    class LogStreamFactory {
    public:
        constexpr explicit LogStreamFactory(LogLevel level) : level_(level) {}
        template <typename T>
        LogStream operator<<(const T& value) const {
            LogStream stream(level_);
            stream << value;
            return stream;
        }
        LogLevel getLevel() const { return level_; }

    private:
        LogLevel level_;
    };

    // Any thread. Null is allowed: nothing is written then. The destination is not owned.
    static void setLogDestination(LogDestination* destination);
    static LogDestination* getLogDestination();

    // Any thread. Stored as given, without a range check.
    static void setLogLevel(LogLevel level);
    static LogLevel getLogLevel();

    // Any thread. True when a message of this level would reach a destination.
    static bool isEnabled(LogLevel level);

    // Any thread. Whether an error logged now on this thread would go anywhere: to a capture that
    // notes it, else to a destination. Code that may log the same error on every block (a node's
    // refusal at negotiation) asks before it builds the text.
    static bool isErrorWanted() noexcept;

    static void log(LogLevel level, const std::string& message);
    static void trace(const std::string& message) { log(LogLevel::Trace, message); }
    static void debug(const std::string& message) { log(LogLevel::Debug, message); }
    static void info(const std::string& message) { log(LogLevel::Info, message); }
    static void warning(const std::string& message) { log(LogLevel::Warning, message); }
    static void error(const std::string& message) { log(LogLevel::Error, message); }

    // While it lives, the error messages logged on the thread that made it are noted here (the first
    // one) and passed on to the destination; unless `passOn`, they are neither noted nor passed on,
    // and isErrorWanted() says so, so that no text is built for them. For code that sees a failure
    // repeat on every block: it learns at the first in the refusing code's own words why and tells
    // it once itself, and the repeats cost nothing. Nested ones: the innermost notes, and one made
    // inside a capture that drops drops too. Not movable; destroyed on the thread that made it.
    class ThreadErrorCapture {
    public:
        explicit ThreadErrorCapture(bool passOn) noexcept;
        ~ThreadErrorCapture();
        ThreadErrorCapture(const ThreadErrorCapture&) = delete;
        ThreadErrorCapture& operator=(const ThreadErrorCapture&) = delete;
        // The first error logged in its lifetime; empty when none was.
        const std::string& first() const { return first_; }

    private:
        friend class Logger;
        ThreadErrorCapture* outer_;
        bool passOn_;
        std::string first_;
    };

    static const LogStreamFactory traceStream;
    static const LogStreamFactory debugStream;
    static const LogStreamFactory infoStream;
    static const LogStreamFactory warningStream;
    static const LogStreamFactory errorStream;

private:
    static std::atomic<LogDestination*> destination_;
    static std::atomic<int32_t> logLevel_;
};

} // namespace zentrova
