#pragma once

#include <zentrova/core/LogLevel.h>

#include <string>

namespace zentrova {

// Where the logger's messages go. The logger never owns its destination: an installed destination
// must outlive its installation. Implementations bring their own synchronisation, since every
// thread (the audio thread included, at trace level) may log.
class LogDestination {
public:
    virtual ~LogDestination() = default;

    // Any thread. The message arrives unchanged: no prefix, no line end.
    virtual void log(LogLevel level, const std::string& message) = 0;
};

} // namespace zentrova
