/*
 * Checks the path of a log line from ZVLogger or the core Logger through the wrapper to a host
 * object, and the callback destination that tags lines with their origin. The tests that go
 * through the loggers begin with a CoreLoggerRestorer, because destination and level are shared by
 * the whole process. Recorders collect level and text so that one comparison covers filtering,
 * content and order. Callback lines are delivered on a queue, which has to be drained before the
 * collected lines are read.
 */
#include <zentrova/platform/apple/host/CallbackLogDestination.h>
#include <zentrova/platform/apple/host/LogDestinationWrapper.h>
#include <zentrova/platform/apple/host/ZVLogger.h>
#include <zentrova/platform/sim/foundation/OperationQueue.h>

#include "LogBridgeFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zentrova {
namespace {

using Lines = std::vector<std::pair<ZVLogLevel, std::string>>;

TEST(ZVLogLevel, NamesTheFiveLevelsAndNoneForEverythingElse) {
    // The values just outside the range, -1 and 6, are cast on purpose to show that an unknown
    // level still gets a printable name.
    const std::pair<intptr_t, const char*> cases[] = {
        {-1, "none"}, {0, "none"}, {1, "error"}, {2, "warning"}, {3, "info"}, {4, "debug"}, {5, "trace"}, {6, "none"},
    };
    for (const auto& [level, name] : cases)
        EXPECT_STREQ(ZVLogLevelToString(static_cast<ZVLogLevel>(level)), name) << level;
}

TEST(ZVLogger, LinesObeyTheCoreLevelAndArriveWithTheirLevels) {
    test::CoreLoggerRestorer restore;
    auto host = std::make_shared<test::RecordingHostDestination>();
    ZVLogger::setLogDestination(host);
    // The core logger holds the wrapper, not the host object, which is how lines logged through
    // the core also reach the host.
    EXPECT_EQ(Logger::getLogDestination(), &LogDestinationWrapper::getInstance());

    ZVLogger::setLogLevel(ZVLogLevel::None);
    // None silences even errors, so this line must not appear in the list below.
    ZVLogger::error("dropped at none");
    ZVLogger::setLogLevel(ZVLogLevel::Info);
    // At Info, trace and debug are filtered out while info, warning and error pass.
    ZVLogger::trace("t");
    ZVLogger::debug("d");
    ZVLogger::info("i");
    ZVLogger::warning("w");
    ZVLogger::error(std::string("e"));
    ZVLogger::info(static_cast<const char*>(nullptr)); // dropped, not a crash
    Logger::info("[Core] from the core");
    EXPECT_EQ(host->lines(), (Lines{{ZVLogLevel::Info, "i"},
                                    {ZVLogLevel::Warning, "w"},
                                    {ZVLogLevel::Error, "e"},
                                    {ZVLogLevel::Info, "[Core] from the core"}}));
}

TEST(ZVLogger, FormatsPrintfStyleAndKeepsUTF8Unchanged) {
    test::CoreLoggerRestorer restore;
    auto host = std::make_shared<test::RecordingHostDestination>();
    ZVLogger::setLogDestination(host);
    ZVLogger::setLogLevel(ZVLogLevel::Trace);
    // The literal is split before the 'e' because a hex escape takes every hex digit that follows;
    // unsplit, \x9F would swallow the letter.
    ZVLogger::info("Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x94 \xE2\x9C\x93");
    ZVLogDebug("[AudioEngineV2][start] with preferred IO buffer duration: %.1f", 10.0);
    ZVLogError("%s = %d, %s", "shouldRecord", 1, "Gr\xC3\xBC\xC3\x9F" "e");
    // Raising the threshold after two formatted lines shows that the macros follow the current
    // level too.
    ZVLogger::setLogLevel(ZVLogLevel::Info);
    ZVLogTrace("%s", "dropped before formatting");
    EXPECT_EQ(host->lines(), (Lines{{ZVLogLevel::Info, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x94 \xE2\x9C\x93"},
                                    {ZVLogLevel::Debug, "[AudioEngineV2][start] with preferred IO buffer duration: 10.0"},
                                    {ZVLogLevel::Error, "shouldRecord = 1, Gr\xC3\xBC\xC3\x9F" "e"}}));
}

TEST(ZVLogger, EachCallReplacesTheHostObjectAndReinstallsTheWrapper) {
    test::CoreLoggerRestorer restore;
    Logger::setLogLevel(LogLevel::Info);
    auto first = std::make_shared<test::RecordingHostDestination>();
    auto second = std::make_shared<test::RecordingHostDestination>();
    ZVLogger::setLogDestination(first);
    ZVLogger::info("one");
    // The first recorder is still the host object, but the core no longer hands lines to the
    // wrapper, so "lost" reaches neither recorder.
    Logger::setLogDestination(nullptr); // someone else took the core destination away
    ZVLogger::info("lost");
    // This call swaps the object and puts the wrapper back into the core; without the second
    // effect "two" would be lost as well.
    ZVLogger::setLogDestination(second);
    ZVLogger::info("two");
    EXPECT_EQ(first->lines(), (Lines{{ZVLogLevel::Info, "one"}}));
    EXPECT_EQ(second->lines(), (Lines{{ZVLogLevel::Info, "two"}}));
}

// Collects callback lines under a lock, since they are added from the destination's queue and read
// from the test's thread.
class CallbackCollector {
public:
    CallbackLogDestination::LogCallback callback() {
        // The callback keeps a plain pointer to the collector, so the collector must outlive the
        // last delivery.
        return [this](ZVLogLevel level, const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(level, line);
        };
    }
    Lines lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    Lines lines_;
};

TEST(CallbackLogDestination, TagsLinesWithTheThreadTheyCameFromInOrder) {
    test::CoreLoggerRestorer restore;
    CallbackCollector collector;
    auto destination = CallbackLogDestination::make(collector.callback());
    ZVLogger::setLogDestination(destination);
    ZVLogger::setLogLevel(ZVLogLevel::Debug);

    ZVLogger::info("first");
    ZVLogger::debug("second");

    sim::OperationQueue work;
    work.setName("Work");
    work.addOperation([] { ZVLogger::warning("from an operation"); });
    // Each source is finished before the next one logs, which makes the order in the expected list
    // certain.
    work.waitUntilAllOperationsAreFinished();

    sim::OperationQueue unnamed;
    // With an empty name the tag cannot come from the operation queue, and the label of the
    // underlying dispatch queue is expected instead.
    unnamed.setName("");
    unnamed.setUnderlyingQueue(sim::DispatchQueue::make("com.zentrova.under"));
    unnamed.addOperation([] { ZVLogger::info("from an unnamed operation"); });
    unnamed.waitUntilAllOperationsAreFinished();

    auto audioQueue = sim::DispatchQueue::make("com.zentrova.avaudio");
    audioQueue->async([] { ZVLogger::error("from a queue"); });
    audioQueue->drainUntilIdle();

    // Logging only queues a line for the callback; without this drain the comparison could run
    // before the last deliveries.
    destination->queue()->drainUntilIdle();
    EXPECT_EQ(collector.lines(), (Lines{{ZVLogLevel::Info, "[main] first"},
                                        {ZVLogLevel::Debug, "[main] second"},
                                        {ZVLogLevel::Warning, "[OperationQueue: Work] from an operation"},
                                        {ZVLogLevel::Info, "[DispatchQueue: com.zentrova.under] from an unnamed operation"},
                                        {ZVLogLevel::Error, "[com.zentrova.avaudio] from a queue"}}));
}

TEST(CallbackLogDestination, DeliversLinesQueuedBeforeTheHostLetsGo) {
    CallbackCollector collector;
    std::shared_ptr<sim::DispatchQueue> queue;
    {
        auto destination = CallbackLogDestination::make(collector.callback());
        // A reference to the queue is kept so that it can still be drained after the test has
        // given up the destination.
        queue = destination->queue();
        // log is called directly, so neither the core level nor the installed destination plays a
        // part and no restorer is needed.
        for (int i = 0; i < 100; ++i)
            destination->log(ZVLogLevel::Info, std::to_string(i));
    } // the queued lines hold the destination; its queue may die on its own worker
    queue->drainUntilIdle();
    const Lines lines = collector.lines();
    // Stops the test before the loop indexes a list that is too short.
    ASSERT_EQ(lines.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(lines[static_cast<size_t>(i)].second, "[main] " + std::to_string(i));
}

} // namespace
} // namespace zentrova
