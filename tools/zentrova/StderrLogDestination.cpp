#include "zentrova/StderrLogDestination.h"

#include <cstdio>

namespace zentrova::host {

void StderrLogDestination::log(LogLevel level, const std::string& message) {
    const std::string line = "[" + logLevelToString(level) + "] " + message + "\n";
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace zentrova::host
