#include <zentrova/platform/apple/host/ZVLogLevel.h>

namespace zentrova {

const char* ZVLogLevelToString(ZVLogLevel level) {
    switch (level) {
    case ZVLogLevel::Error: return "error";
    case ZVLogLevel::Warning: return "warning";
    case ZVLogLevel::Info: return "info";
    case ZVLogLevel::Debug: return "debug";
    case ZVLogLevel::Trace: return "trace";
    default: return "none";
    }
}

} // namespace zentrova
