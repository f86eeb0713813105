/*
 * Maps a level to the core's text for it.
 */
#include <zentrova/platform/apple/host/ZVLogLevel.h>

namespace zentrova {

const char* ZVLogLevelToString(ZVLogLevel level) {
    switch (level) {
    case ZVLogLevel::Error: return LOG_LEVEL_ERROR;
    case ZVLogLevel::Warning: return LOG_LEVEL_WARNING;
    case ZVLogLevel::Info: return LOG_LEVEL_INFO;
    case ZVLogLevel::Debug: return LOG_LEVEL_DEBUG;
    case ZVLogLevel::Trace: return LOG_LEVEL_TRACE;
    // Also catches numbers outside the enum, so the result is never null.
    default: return LOG_LEVEL_NONE;
    }
}

} // namespace zentrova
