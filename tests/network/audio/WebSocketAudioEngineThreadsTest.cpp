#include <zentrova/network/WebSocketAudioEngine.h>

#include <zentrova/network/websocket/WebSocketClient.h>
#include <tests/network/audio/NetworkAudioSupport.h>
#include <tests/network/websocket/LogCollector.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

using namespace zentrova;
using namespace std::chrono_literals;

namespace {

// Clients keep sending while the control thread stops the engine: every reply is either the whole
// doubled block or empty, and stop returns with no block half done. The stop comes once 20 whole
// blocks are back, however long a loaded machine takes for them; the deadline only ends a hang.
TEST(WebSocketAudioEngineThreads, StopUnderTrafficAnswersWholeBlocksOrNothing) {
    constexpr int kWholeBeforeStop = 20;
    test::prepareNetworkAudioTests();
    // What the connection's two ends say of themselves (closes, heartbeat misses, refusals): when the
    // blocks stop coming back, the failure tells which end stopped and why.
    websocket::test::LogCollector log(logging::LogLevel::Info);
    WebSocketAudioEngine engine("wsengine", {{"graph", ZVAny(test::doublingGraph("g"))}, {"port", ZVAny(0u)}});
    ASSERT_TRUE(engine.callAction("start", {}).isSuccess());

    // Declared before the client, whose handlers use them until it is gone.
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::string ended; // how the connection ended before the stop, if it did
    std::atomic<bool> stopping{false};
    std::atomic<int> whole{0}, empty{0}, wrong{0};
    const std::vector<float> block = test::ramp(160);
    websocket::WebSocketClient client("ws://127.0.0.1:" + std::to_string(engine.getListeningPort()), {}, 4000, 2000, "");
    client.onOpenHandler = [&] {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    };
    auto end = [&](const std::string& how) {
        std::lock_guard lock(mutex);
        if (!stopping.load() && ended.empty())
            ended = how;
        cv.notify_all();
    };
    client.onCloseHandler = [&] { end("closed"); };
    client.onErrorHandler = [&](const std::string& text) { end("error: " + text); };
    client.onMessageHandler = [&](const std::vector<uint8_t>& payload, bool) {
        if (payload.empty()) {
            ++empty;
            return;
        }
        const auto samples = WebSocketAudioBuffer::bytesToFloats(payload);
        bool ok = samples.size() == block.size();
        for (std::size_t i = 0; ok && i < samples.size(); ++i)
            ok = samples[i] == 2.0f * block[i];
        if (!ok) {
            ++wrong;
            return;
        }
        if (++whole == kWholeBeforeStop) {
            std::lock_guard lock(mutex);
            cv.notify_all();
        }
    };
    client.start();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return open || !ended.empty(); }));
        ASSERT_TRUE(open) << ended;
    }
    const auto payload = WebSocketAudioBuffer::floatsToBytes(block.data(), block.size());
    std::atomic<bool> sending{true};
    std::atomic<int> sent{0};
    std::thread sender([&] {
        while (sending.load()) {
            client.send(payload, false, 104857600);
            ++sent;
            std::this_thread::sleep_for(1ms);
        }
    });
    bool enough = false;
    {
        std::unique_lock lock(mutex);
        enough = cv.wait_for(lock, 60s, [&] { return whole.load() >= kWholeBeforeStop || !ended.empty(); });
    }
    stopping.store(true);
    engine.callAction("stop", {});
    sending.store(false);
    sender.join();
    client.stop();
    std::string said;
    for (const auto& line : log.lines())
        said += "\n  " + line;
    EXPECT_TRUE(enough) << "no " << kWholeBeforeStop << " whole blocks within 60 s: " << sent.load()
                        << " sent, " << whole.load() << " whole, " << empty.load() << " empty, "
                        << wrong.load() << " wrong; the connection's ends said:" << said;
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(ended.empty()) << "the connection ended before the stop (" << ended << ") after "
                                   << whole.load() << " whole and " << empty.load()
                                   << " empty replies; its ends said:" << said;
    }
    EXPECT_GE(whole.load(), kWholeBeforeStop);
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
