/*
 * Runs three writer threads against one Logger while the test's own thread keeps switching its
 * level and destination, then joins them and counts what arrived. Only an upper bound is asserted,
 * since lines logged while the level is Error may be dropped.
 */
#include <zentrova/core/logging/Logger.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zentrova::logging {
namespace {

class CountingDestination : public LogDestination {
public:
    void log(LogLevel, const std::string& message) override {
        std::lock_guard lock(mutex_);
        if (message.rfind(" [", 0) == 0)
            ++lines_;
    }
    int lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    int lines_ = 0;
};

TEST(ComponentLogger, NetworkThreadsLogWhileTheHostChangesLevelAndDestination) {
    Logger logger;
    CountingDestination first;
    CountingDestination second;
    logger.setLogDestination(&first);
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i)
                logger.infoStream << "[WebSocketSession] thread " << t << " message " << i;
        });
    }
    for (int i = 0; i < 200; ++i) {
        logger.setLogLevel(i % 2 == 0 ? LogLevel::Error : LogLevel::Trace);
        logger.setLogDestination(i % 3 == 0 ? &second : &first);
    }
    for (auto& writer : writers)
        writer.join();
    // Three writers with 2000 messages each give 6000. The counts are read after the joins, so
    // both are final by then.
    EXPECT_LE(first.lines() + second.lines(), 6000);
}

} // namespace
} // namespace zentrova::logging
