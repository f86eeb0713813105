/*
 * Filters, formats and forwards log lines on the calling thread. A stream collects its text first
 * and hands it to Logger::log on destruction, where level and destination are checked; the plain
 * level methods go there directly.
 */
#include <zentrova/core/logging/Logger.h>

namespace zentrova::logging {

std::string createLogMessage(LogLevel level, const std::string& message) {
    switch (level) {
    case LogLevel::Error: return " [error] " + message;
    case LogLevel::Warning: return " [warning] " + message;
    case LogLevel::Info: return " [info] " + message;
    case LogLevel::Debug: return " [debug] " + message;
    case LogLevel::Trace: return " [trace] " + message;
    default: return " [none] " + message;
    }
}

void Logger::setLogDestination(LogDestination* destination) {
    // Pairs with the acquire loads: a thread that sees the pointer also sees the destination as it
    // was set up before this call.
    destination_.store(destination, std::memory_order_release);
}

LogDestination* Logger::getLogDestination() const {
    return destination_.load(std::memory_order_acquire);
}

void Logger::setLogLevel(LogLevel level) {
    logLevel_.store(level, std::memory_order_relaxed);
}

LogLevel Logger::getLogLevel() const {
    return logLevel_.load(std::memory_order_relaxed);
}

void Logger::log(LogLevel level, const std::string& message) const {
    // Loaded once, so a concurrent change to null cannot slip in between the test and the call.
    LogDestination* destination = destination_.load(std::memory_order_acquire);
    // At level Info (3) a Debug message (4) is dropped, since 3 < 4, while a Warning (2) passes.
    if (destination == nullptr || static_cast<int32_t>(logLevel_.load(std::memory_order_relaxed)) <
                                      static_cast<int32_t>(level))
        return;
    destination->log(level, createLogMessage(level, message));
}

Logger::LogStream::LogStream(LogStream&& other) noexcept
    : logger_(other.logger_), level_(other.level_), text_(std::move(other.text_)) {
    // A moved-from stream's text is unspecified; resetting it makes the source's destructor find
    // nothing to log.
    other.text_ = std::ostringstream();
}

Logger::LogStream& Logger::LogStream::operator=(LogStream&& other) noexcept {
    if (this != &other) {
        level_ = other.level_;
        text_ = std::move(other.text_);
        other.text_ = std::ostringstream();
    }
    return *this;
}

Logger::LogStream::~LogStream() {
    const auto n = static_cast<int32_t>(level_);
    // Any int32 value can arrive as a level, so None and unnamed numbers are dropped here.
    if (n < 1 || n > 5)
        return;
    const std::string text = text_.str();
    if (text.empty())
        return;
    logger_.log(level_, text);
}

} // namespace zentrova::logging
