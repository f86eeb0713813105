/*
 * Prints each log message to standard output as one prefixed line, flushed at once, through a
 * single shared instance whose mutex all callers take.
 */
#include <zentrova/core/ConsoleLogDestination.h>

#include <cstdio>

namespace zentrova {

ConsoleLogDestination& ConsoleLogDestination::getInstance() {
    // Never destroyed: threads that outlive main() may still log while statics are torn down.
    static ConsoleLogDestination* instance = new ConsoleLogDestination();
    return *instance;
}

void ConsoleLogDestination::log(LogLevel level, const std::string& message) {
    const char* prefix = nullptr;
    switch (level) {
    case LogLevel::Error: prefix = "[error] "; break;
    case LogLevel::Warning: prefix = "[warning] "; break;
    case LogLevel::Info: prefix = "[info] "; break;
    case LogLevel::Debug: prefix = "[debug] "; break;
    case LogLevel::Trace: prefix = "[trace] "; break;
    // Returning here, before the lock, means prefix is never null below.
    default: return;
    }
    std::lock_guard lock(mutex_);
    std::fputs(prefix, stdout);
    // Written by length, so a zero byte inside the message does not end it early.
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace zentrova
