#include <zentrova/network/WebSocketAudioEngine.h>

#include <zentrova/network/websocket/WebSocketClient.h>
#include <tests/network/audio/NetworkAudioSupport.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

using namespace zentrova;
using namespace std::chrono_literals;

namespace {

// Clients keep sending while the control thread stops the engine: every reply is either the whole
// doubled block or empty, and stop returns with no block half done.
TEST(WebSocketAudioEngineThreads, StopUnderTrafficAnswersWholeBlocksOrNothing) {
    test::prepareNetworkAudioTests();
    WebSocketAudioEngine engine("wsengine", {{"graph", ZVAny(test::doublingGraph("g"))}, {"port", ZVAny(0u)}});
    ASSERT_TRUE(engine.callAction("start", {}).isSuccess());

    websocket::WebSocketClient client("ws://127.0.0.1:" + std::to_string(engine.getListeningPort()), {}, 4000, 2000, "");
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> whole{0}, empty{0}, wrong{0};
    const std::vector<float> block = test::ramp(160);
    client.onOpenHandler = [&] {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    };
    client.onMessageHandler = [&](const std::vector<uint8_t>& payload, bool) {
        if (payload.empty()) {
            ++empty;
            return;
        }
        const auto samples = WebSocketAudioBuffer::bytesToFloats(payload);
        bool ok = samples.size() == block.size();
        for (std::size_t i = 0; ok && i < samples.size(); ++i)
            ok = samples[i] == 2.0f * block[i];
        ++(ok ? whole : wrong);
    };
    client.start();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return open; }));
    }
    const auto payload = WebSocketAudioBuffer::floatsToBytes(block.data(), block.size());
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        while (sending.load()) {
            client.send(payload, false, 104857600);
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int i = 0; i < 200 && whole.load() < 20; ++i)
        std::this_thread::sleep_for(10ms);
    engine.callAction("stop", {});
    sending.store(false);
    sender.join();
    client.stop();
    EXPECT_GE(whole.load(), 20);
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
