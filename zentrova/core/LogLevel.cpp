/*
 * Converts log levels to and from their names through one table indexed by the level's number, so
 * the table must keep the enum's order.
 */
#include <zentrova/core/LogLevel.h>

namespace zentrova {

namespace {
constexpr const char* kNames[] = {LOG_LEVEL_NONE, LOG_LEVEL_ERROR, LOG_LEVEL_WARNING,
                                  LOG_LEVEL_INFO, LOG_LEVEL_DEBUG, LOG_LEVEL_TRACE};
}

std::optional<LogLevel> logLevelFromString(std::string_view name) {
    // The bound is the table's length and must change with it.
    for (int32_t i = 0; i < 6; ++i) {
        if (name == kNames[i])
            return static_cast<LogLevel>(i);
    }
    return std::nullopt;
}

std::string logLevelToString(LogLevel level) {
    const auto n = static_cast<int32_t>(level);
    return (n >= 1 && n <= 5) ? kNames[n] : LOG_LEVEL_NONE;
}

} // namespace zentrova
