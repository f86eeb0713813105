#pragma once

#include <zentrova/platform/apple/host/ZVLogDestination.h>
#include <zentrova/platform/apple/host/ZVLogLevel.h>

#include <memory>
#include <string>

namespace zentrova {

// The host's door to the one core logger, and the logger of the platform classes: their lines obey
// the core's level and reach the core's destination. Any thread; no lock.
class ZVLogger {
public:
    ZVLogger() = delete;

    // A null text is dropped.
    static void trace(const char* message);
    static void debug(const char* message);
    static void info(const char* message);
    static void warning(const char* message);
    static void error(const char* message);
    static void trace(const std::string& message);
    static void debug(const std::string& message);
    static void info(const std::string& message);
    static void warning(const std::string& message);
    static void error(const std::string& message);

    static void setLogLevel(ZVLogLevel level);

    // Makes the host object the receiver of every line (replacing the previous one) and installs
    // the process-wide LogDestinationWrapper as the core logger's destination again, in case
    // something else was installed meanwhile. Null silences the lines until the next call.
    static void setLogDestination(std::shared_ptr<ZVLogDestination> destination);
};

// printf-style logging through ZVLogger; the platform's "%@" is written "%s" with the object's
// description text. Formats nothing when the level would drop the line.
void ZVLogTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ZVLogDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ZVLogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ZVLogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ZVLogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace zentrova
