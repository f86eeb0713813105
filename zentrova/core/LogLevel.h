#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentrova {

// A larger number means more output. Values outside 0..5 may be set on the logger on purpose:
// above 5 lets everything through, below 0 nothing.
enum class LogLevel : int32_t {
    None = 0,
    Error = 1,
    Warning = 2,
    Info = 3,
    Debug = 4,
    Trace = 5,
};

inline constexpr const char* LOG_LEVEL_NONE = "none";
inline constexpr const char* LOG_LEVEL_ERROR = "error";
inline constexpr const char* LOG_LEVEL_WARNING = "warning";
inline constexpr const char* LOG_LEVEL_INFO = "info";
inline constexpr const char* LOG_LEVEL_DEBUG = "debug";
inline constexpr const char* LOG_LEVEL_TRACE = "trace";

// Any thread. Exact, case-sensitive match of one of the six names; anything else is no level,
// which the caller reports as its own failure.
std::optional<LogLevel> logLevelFromString(std::string_view name);

// Any thread. "none" for 0 and for every number outside 1..5.
std::string logLevelToString(LogLevel level);

} // namespace zentrova
