#pragma once

#include <zentrova/core/logging/LogLevel.h>

#include <string>

namespace zentrova::logging {

// Where a component logger's lines go. Supplied by the host; the logger never owns or frees it, so it
// must outlive its installation. The network and heartbeat threads call it concurrently: any
// serialisation of output is the destination's own business.
class LogDestination {
public:
    virtual ~LogDestination() = default;

    // The line arrives formatted: " [info] " and the message, no line end.
    virtual void log(LogLevel level, const std::string& message) = 0;
};

} // namespace zentrova::logging
