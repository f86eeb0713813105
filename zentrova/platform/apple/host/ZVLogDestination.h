#pragma once

#include <zentrova/platform/apple/host/ZVLogLevel.h>

#include <string>

namespace zentrova {

// What a host implements to receive the framework's log lines (ZVLogger::setLogDestination).
class ZVLogDestination {
public:
    virtual ~ZVLogDestination() = default;

    // Called synchronously on the thread that logged, which may be the audio thread: keep it short
    // and thread-safe. The message is UTF-8 text without a line end.
    virtual void log(ZVLogLevel level, const std::string& message) = 0;
};

} // namespace zentrova
