#pragma once

#include <zentrova/core/LogLevel.h>

#include <cstdint>

namespace zentrova {

// The log level of the application-facing classes: the core's LogLevel in a signed word. Any signed
// word may be passed; numbers outside 0..5 reach the core logger as they are.
enum class ZVLogLevel : intptr_t {
    None = static_cast<intptr_t>(LogLevel::None),
    Error = static_cast<intptr_t>(LogLevel::Error),
    Warning = static_cast<intptr_t>(LogLevel::Warning),
    Info = static_cast<intptr_t>(LogLevel::Info),
    Debug = static_cast<intptr_t>(LogLevel::Debug),
    Trace = static_cast<intptr_t>(LogLevel::Trace),
};

// "error", "warning", "info", "debug" or "trace" for 1..5; "none" for every other number.
const char* ZVLogLevelToString(ZVLogLevel level);

} // namespace zentrova
