#include <zentrova/platform/apple/host/ZentrovaAPI.h>
#include <zentrova/platform/sim/dispatch/DispatchQueue.h>
#include <zentrova/platform/sim/net/NSURLError.h>
#include <zentrova/platform/sim/net/URLSession.h>

#include <tests/platform/apple/host/RoomsTestServer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zentrova {
namespace {

TEST(ZentrovaAPIThreadsTest, CallsFromSeveralThreadsCompleteOnceEachOnTheSessionQueue) {
    test::RoomsTestServer server;
    sim::URLSessionConfiguration configuration;
    configuration.trustedCertificateFile = server.certificateA();
    auto session = sim::URLSession::sessionWithConfiguration(configuration);
    const std::string queueLabel = session->delegateQueue()->label();
    const ZentrovaAPI good(session, server.httpsA("127.0.0.1", "agora"));
    const ZentrovaAPI refused(session, "http://192.0.2.1/x");

    constexpr int kThreads = 4;
    constexpr int kCallsEach = 5;
    std::vector<std::atomic<int>> calls(kThreads * kCallsEach * 2);
    std::atomic<int> offQueue{0};
    std::atomic<int> tokens{0};
    std::atomic<int> timedOut{0};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCallsEach; ++i) {
                const size_t slot = static_cast<size_t>((t * kCallsEach + i) * 2);
                good.agoraRoom("room", std::nullopt, [&, slot](const RoomResult<AgoraRoomResponse>& result) {
                    calls[slot].fetch_add(1);
                    if (sim::DispatchQueue::currentLabel() != queueLabel)
                        offQueue.fetch_add(1);
                    if (result.isSuccess() && result.value->token() == "agora-token")
                        tokens.fetch_add(1);
                    else if (!result.isSuccess() && result.error->code() == sim::NSURLErrorTimedOut)
                        timedOut.fetch_add(1);
                    done.fetch_add(1);
                });
                // A refusal is told on the calling thread, once.
                const auto caller = std::this_thread::get_id();
                refused.agoraRoom("room", std::nullopt, [&, slot, caller](const RoomResult<AgoraRoomResponse>& result) {
                    calls[slot + 1].fetch_add(1);
                    if (std::this_thread::get_id() != caller || result.isSuccess())
                        offQueue.fetch_add(1);
                    done.fetch_add(1);
                });
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (done.load() < kThreads * kCallsEach * 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Late duplicates would show up here.
    session->delegateQueue()->drainUntilIdle();
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].load(), 1) << "call " << i;
    EXPECT_EQ(offQueue.load(), 0);
    // Every call that reached the server got its room. The API gives a request five seconds; on two
    // cores shared with other sanitized tests a few of twenty handshakes can take longer, and a
    // time-out told once on the queue is the API's answer then. At least one always gets through.
    EXPECT_EQ(tokens.load() + timedOut.load(), kThreads * kCallsEach);
    EXPECT_GT(tokens.load(), 0);
}

} // namespace
} // namespace zentrova
