#pragma once

#include <zentrova/core/LogDestination.h>

#include <mutex>

namespace zentrova {

// Writes "[level] message" lines to standard output, one whole line at a time whichever thread
// logs. It does no filtering of its own: that is the logger's job.
class ConsoleLogDestination : public LogDestination {
public:
    // Any thread. Created on first use and kept until the process ends.
    static ConsoleLogDestination& getInstance();

    // Any thread. Levels outside 1..5 write nothing.
    void log(LogLevel level, const std::string& message) override;

private:
    ConsoleLogDestination() = default;
    std::mutex mutex_;
};

} // namespace zentrova
