/*
 * Filters messages by one process-wide level and hands those that pass to the installed
 * destination, on the calling thread. Streams gather text and end in the same log() call when they
 * are destroyed. An error first meets the innermost capture of its thread, which either drops it
 * or notes it and lets it go on to the usual filter.
 */
#include <zentrova/core/Logger.h>

namespace zentrova {

std::atomic<LogDestination*> Logger::destination_{nullptr};
std::atomic<int32_t> Logger::logLevel_{static_cast<int32_t>(LogLevel::Info)};

const Logger::LogStreamFactory Logger::traceStream{LogLevel::Trace};
const Logger::LogStreamFactory Logger::debugStream{LogLevel::Debug};
const Logger::LogStreamFactory Logger::infoStream{LogLevel::Info};
const Logger::LogStreamFactory Logger::warningStream{LogLevel::Warning};
const Logger::LogStreamFactory Logger::errorStream{LogLevel::Error};

void Logger::setLogDestination(LogDestination* destination) {
    // Pairs with the acquire loads: a thread that sees the new pointer also sees what was written
    // to the destination before it was installed.
    destination_.store(destination, std::memory_order_release);
}

LogDestination* Logger::getLogDestination() {
    return destination_.load(std::memory_order_acquire);
}

void Logger::setLogLevel(LogLevel level) {
    logLevel_.store(static_cast<int32_t>(level), std::memory_order_relaxed);
}

LogLevel Logger::getLogLevel() {
    return static_cast<LogLevel>(logLevel_.load(std::memory_order_relaxed));
}

bool Logger::isEnabled(LogLevel level) {
    return destination_.load(std::memory_order_acquire) != nullptr &&
           logLevel_.load(std::memory_order_relaxed) >= static_cast<int32_t>(level);
}

namespace {

// Head of this thread's chain of captures, linked through outer_. Each capture puts back the one
// before it, so they must be destroyed in reverse order of creation.
thread_local Logger::ThreadErrorCapture* capture = nullptr;

} // namespace

Logger::ThreadErrorCapture::ThreadErrorCapture(bool passOn) noexcept
    : outer_(capture), passOn_(passOn && (capture == nullptr || capture->passOn_)) {
    capture = this;
}

Logger::ThreadErrorCapture::~ThreadErrorCapture() {
    capture = outer_;
}

bool Logger::isErrorWanted() noexcept {
    return capture != nullptr ? capture->passOn_ : isEnabled(LogLevel::Error);
}

void Logger::log(LogLevel level, const std::string& message) {
    // This comes before the level and destination tests, so a capture that passes errors on notes
    // the first one even when nothing is installed.
    if (level == LogLevel::Error && capture != nullptr) {
        if (!capture->passOn_)
            return;
        if (capture->first_.empty()) {
            // Copying the text may run out of memory. The message then still goes on to the
            // destination, and first_ stays empty for the next error to fill.
            try {
                capture->first_ = message;
            } catch (...) {
            }
        }
    }
    LogDestination* destination = destination_.load(std::memory_order_acquire);
    if (destination == nullptr || logLevel_.load(std::memory_order_relaxed) < static_cast<int32_t>(level))
        return;
    destination->log(level, message);
}

Logger::LogStream::LogStream(LogStream&& other) noexcept
    : level_(other.level_), text_(std::move(other.text_)) {
    // Leaves the source with no text, so its destructor logs nothing and the message appears once.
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
    // None has to be stopped here: its number 0 would pass the filter in log() at the default
    // level Info.
    if (n < 1 || n > 5)
        return;
    std::string text = text_.str();
    if (text.empty())
        return;
    Logger::log(level_, text);
}

} // namespace zentrova
