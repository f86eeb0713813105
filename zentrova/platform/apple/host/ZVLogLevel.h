#pragma once

#include <cstdint>

namespace zentrova {

// The log level of the application-facing classes, numbered like the core's LogLevel. Any signed
// word may be passed; numbers outside 0..5 reach the core logger as they are.
enum class ZVLogLevel : intptr_t {
    None = 0,
    Error = 1,
    Warning = 2,
    Info = 3,
    Debug = 4,
    Trace = 5,
};

// "error", "warning", "info", "debug" or "trace" for 1..5; "none" for every other number.
const char* ZVLogLevelToString(ZVLogLevel level);

} // namespace zentrova
