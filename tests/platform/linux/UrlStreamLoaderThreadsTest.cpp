#include <zentrova/platform/linux/UrlStreamLoader.h>

#include "../../support/StreamTestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace zentrova;
using namespace std::chrono_literals;

// Two threads start and cancel fetches of one loader while its delivery thread serves them: every
// task completes exactly once, and none delivers anything after its cancel() returned.
TEST(UrlStreamLoaderThreads, TasksStartedAndCancelledFromSeveralThreadsCompleteOnce) {
    test::StreamTestServer server;
    std::vector<uint8_t> bytes(100000, 7);
    ASSERT_TRUE(test::writeBytes(server.files().file("body.bin"), bytes));
    UrlStreamLoader loader;

    constexpr int kPerThread = 20;
    std::atomic<int> completions{0};
    std::atomic<int> lateCallbacks{0};
    auto worker = [&](int seed) {
        for (int i = 0; i < kPerThread; ++i) {
            auto cancelled = std::make_shared<std::atomic<bool>>(false);
            UrlStreamLoader::Handlers handlers;
            handlers.onData = [cancelled, &lateCallbacks](const uint8_t*, size_t) {
                if (cancelled->load())
                    lateCallbacks.fetch_add(1);
            };
            handlers.onComplete = [&completions](const std::optional<std::string>&) { completions.fetch_add(1); };
            UrlRequest request;
            request.url = server.http((i + seed) % 3 == 0 ? "/stall" : "/icy/body.bin?bps=200000");
            auto task = loader.start(request, handlers);
            std::this_thread::sleep_for(std::chrono::milliseconds((i * 7 + seed) % 20));
            task->cancel();
            cancelled->store(true);
            EXPECT_TRUE(task->isCompleted());
        }
    };
    std::thread a(worker, 0);
    std::thread b(worker, 1);
    a.join();
    b.join();
    EXPECT_EQ(completions.load(), 2 * kPerThread);
    EXPECT_EQ(lateCallbacks.load(), 0);
}

// A consumer that owns the loader may end while its data handler runs (the delivery thread then
// holds the last reference): the loader cannot join the thread it runs on, so it leaves the thread
// to finish its tasks and end by itself.
TEST(UrlStreamLoaderThreads, ItsLastOwnerMayLetGoInsideAHandler) {
    test::StreamTestServer server;
    auto loader = std::make_shared<UrlStreamLoader>();
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::optional<std::string> ending;
    bool ended = false;
    UrlStreamLoader::Handlers handlers;
    handlers.onData = [&, owner = loader](const uint8_t*, size_t) mutable {
        if (!owner)
            return;
        owner.reset();
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    };
    handlers.onComplete = [&](const std::optional<std::string>& error) {
        std::lock_guard lock(mutex);
        ending = error;
        ended = true;
        changed.notify_all();
    };
    UrlRequest request;
    request.url = server.http("/stall");
    loader->start(request, std::move(handlers));
    loader.reset();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return released && ended; }));
    EXPECT_EQ(ending, std::optional<std::string>("cancelled"));
}
