#pragma once

#include <zentrova/core/logging/WebSocketLogger.h>

#include <mutex>
#include <string>
#include <vector>

namespace zentrova::websocket::test {

// Installs itself on the WebSocket logger (level trace unless told) for its lifetime and keeps every
// line.
class LogCollector : public logging::LogDestination {
public:
    explicit LogCollector(logging::LogLevel level = logging::LogLevel::Trace)
        : previous_(logger.getLogDestination()), previousLevel_(logger.getLogLevel()) {
        logger.setLogLevel(level);
        logger.setLogDestination(this);
    }
    ~LogCollector() override {
        logger.setLogDestination(previous_);
        logger.setLogLevel(previousLevel_);
    }

    void log(logging::LogLevel, const std::string& message) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(message);
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    // True when some line holds the text.
    bool contains(const std::string& text) const {
        std::lock_guard lock(mutex_);
        for (const auto& line : lines_)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    logging::LogDestination* previous_;
    logging::LogLevel previousLevel_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace zentrova::websocket::test
