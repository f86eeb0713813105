#include <zentrova/platform/linux/UrlStreamLoader.h>

#include "../../support/StreamTestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
