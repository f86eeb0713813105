/*
 * Gives logging tests a place to catch lines that pass through the bridge, and a guard that undoes
 * what a test installed. A test creates the guard first, hands a recorder to ZVLogger, logs, and
 * compares the copy the recorder returns.
 */
#pragma once

#include <zentrova/core/Logger.h>
#include <zentrova/platform/apple/host/ZVLogDestination.h>
#include <zentrova/platform/apple/host/ZVLogger.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zentrova::test {

// A host destination that records what reaches it.
class RecordingHostDestination : public ZVLogDestination {
public:
    void log(ZVLogLevel level, const std::string& message) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(level, message);
    }
    std::vector<std::pair<ZVLogLevel, std::string>> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    size_t count() const {
        std::lock_guard lock(mutex_);
        return lines_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<ZVLogLevel, std::string>> lines_;
};

// Puts the core logger's destination and level back after a test that installs the bridge.
class CoreLoggerRestorer {
public:
    CoreLoggerRestorer() : destination_(Logger::getLogDestination()), level_(Logger::getLogLevel()) {}
    ~CoreLoggerRestorer() {
        // Detach the host object first: ZVLogger::setLogDestination can also change the core
        // destination, so calling it last could replace the one restored below.
        ZVLogger::setLogDestination(nullptr);
        Logger::setLogDestination(destination_);
        Logger::setLogLevel(level_);
    }
    CoreLoggerRestorer(const CoreLoggerRestorer&) = delete;
    CoreLoggerRestorer& operator=(const CoreLoggerRestorer&) = delete;

private:
    // Not owned; the destination that was current at construction must outlive this guard.
    LogDestination* destination_;
    LogLevel level_;
};

} // namespace zentrova::test
