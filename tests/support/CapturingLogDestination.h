#pragma once

#include <zentrova/core/Logger.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zentrova::test {

// Collects what reaches the logger, for tests that check log texts. Installs itself (and the
// level given) for its lifetime and puts back what was there before.
class CapturingLogDestination : public LogDestination {
public:
    explicit CapturingLogDestination(LogLevel level = LogLevel::Trace)
        : previous_(Logger::getLogDestination()), previousLevel_(Logger::getLogLevel()) {
        Logger::setLogLevel(level);
        Logger::setLogDestination(this);
    }
    ~CapturingLogDestination() override {
        Logger::setLogDestination(previous_);
        Logger::setLogLevel(previousLevel_);
    }

    void log(LogLevel level, const std::string& message) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(level, message);
    }

    std::vector<std::pair<LogLevel, std::string>> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    // True when some message contains the text.
    bool contains(const std::string& text) const {
        std::lock_guard lock(mutex_);
        for (const auto& [level, message] : lines_)
            if (message.find(text) != std::string::npos)
                return true;
        return false;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    LogDestination* previous_;
    LogLevel previousLevel_;
    mutable std::mutex mutex_;
    std::vector<std::pair<LogLevel, std::string>> lines_;
};

} // namespace zentrova::test
