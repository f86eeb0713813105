/*
 * Forwards host and platform log calls to the core logger. Plain texts go straight through, while
 * printf-style calls are first expanded into a string. Level and destination changes are passed on
 * to the core, the destination by way of the shared wrapper.
 */
#include <zentrova/platform/apple/host/ZVLogger.h>

#include <zentrova/core/Logger.h>
#include <zentrova/platform/apple/host/LogDestinationWrapper.h>

#include <cstdarg>
#include <cstdio>

namespace zentrova {

namespace {

void logText(LogLevel level, const char* message) {
    if (message != nullptr)
        Logger::log(level, message);
}

void logFormatted(LogLevel level, const char* format, std::va_list arguments) {
    // The level is checked before any formatting, so a dropped line costs neither the two passes
    // nor the allocation.
    if (format == nullptr || !Logger::isEnabled(level))
        return;
    std::va_list copy;
    // The measuring pass uses up the list it is given, so it works on a copy and leaves the
    // original for the writing pass.
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0)
        return;
    std::string text(static_cast<size_t>(length), '\0');
    // For "%d" with 42 the length is 2: the string holds two characters, and the size passed is 3
    // so that the terminator lands on the string's own.
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    Logger::log(level, text);
}

} // namespace

void ZVLogger::trace(const char* message) { logText(LogLevel::Trace, message); }
void ZVLogger::debug(const char* message) { logText(LogLevel::Debug, message); }
void ZVLogger::info(const char* message) { logText(LogLevel::Info, message); }
void ZVLogger::warning(const char* message) { logText(LogLevel::Warning, message); }
void ZVLogger::error(const char* message) { logText(LogLevel::Error, message); }
void ZVLogger::trace(const std::string& message) { Logger::trace(message); }
void ZVLogger::debug(const std::string& message) { Logger::debug(message); }
void ZVLogger::info(const std::string& message) { Logger::info(message); }
void ZVLogger::warning(const std::string& message) { Logger::warning(message); }
void ZVLogger::error(const std::string& message) { Logger::error(message); }

void ZVLogger::setLogLevel(ZVLogLevel level) {
    Logger::setLogLevel(static_cast<LogLevel>(level));
}

void ZVLogger::setLogDestination(std::shared_ptr<ZVLogDestination> destination) {
    LogDestinationWrapper& wrapper = LogDestinationWrapper::getInstance();
    // The host object goes in before the wrapper is installed, so the core's first line through
    // the wrapper already finds it.
    wrapper.setDestination(std::move(destination));
    Logger::setLogDestination(&wrapper);
}

// Each variadic function needs its own va_start and va_end, so the macro generates the five bodies
// alike.
#define ZV_LOG_FUNCTION(name, level)             \
    void name(const char* format, ...) {         \
        std::va_list arguments;                  \
        va_start(arguments, format);             \
        logFormatted(level, format, arguments);  \
        va_end(arguments);                       \
    }

ZV_LOG_FUNCTION(ZVLogTrace, LogLevel::Trace)
ZV_LOG_FUNCTION(ZVLogDebug, LogLevel::Debug)
ZV_LOG_FUNCTION(ZVLogInfo, LogLevel::Info)
ZV_LOG_FUNCTION(ZVLogWarning, LogLevel::Warning)
ZV_LOG_FUNCTION(ZVLogError, LogLevel::Error)

#undef ZV_LOG_FUNCTION

} // namespace zentrova
