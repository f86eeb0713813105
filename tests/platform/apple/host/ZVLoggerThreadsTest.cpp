/*
 * Logs from four threads while the main thread keeps replacing the host object, then adds up what
 * all recorders received. A sum over every destination is needed because it is not predictable
 * which one catches a given line.
 */
#include <zentrova/platform/apple/host/ZVLogger.h>

#include "LogBridgeFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace zentrova {
namespace {

// Every line reaches exactly one host object, however often the host swaps them meanwhile.
TEST(ZVLoggerThreads, DestinationReplacedWhileFourThreadsLog) {
    test::CoreLoggerRestorer restore;
    ZVLogger::setLogLevel(ZVLogLevel::Info);
    std::vector<std::shared_ptr<test::RecordingHostDestination>> destinations;
    // The vector keeps each recorder alive after it has been replaced, so its count can still be
    // read at the end.
    destinations.push_back(std::make_shared<test::RecordingHostDestination>());
    ZVLogger::setLogDestination(destinations.back());

    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    std::atomic<int> started{0};
    std::vector<std::thread> loggers;
    for (int t = 0; t < kThreads; ++t)
        loggers.emplace_back([&] {
            started.fetch_add(1);
            for (int i = 0; i < kLines; ++i)
                ZVLogger::info("line");
        });
    // Swapping waits until every thread has begun, so that it overlaps with logging.
    while (started.load() < kThreads)
        std::this_thread::yield();
    for (int swap = 0; swap < 200; ++swap) {
        destinations.push_back(std::make_shared<test::RecordingHostDestination>());
        ZVLogger::setLogDestination(destinations.back());
        std::this_thread::yield();
    }
    for (auto& logger : loggers)
        logger.join();

    size_t total = 0;
    for (const auto& destination : destinations)
        total += destination->count();
    // 4 threads times 2000 lines make 8000; a lost line lowers the sum and a doubled one raises
    // it.
    EXPECT_EQ(total, static_cast<size_t>(kThreads * kLines));
}

} // namespace
} // namespace zentrova
