#pragma once

#include <zentrova/core/LogDestination.h>

#include <mutex>

namespace zentrova::host {

// Log lines on standard error ("[error] message"), so that standard output carries only JSON.
class StderrLogDestination : public LogDestination {
public:
    void log(LogLevel level, const std::string& message) override;

private:
    std::mutex mutex_;
};

} // namespace zentrova::host
