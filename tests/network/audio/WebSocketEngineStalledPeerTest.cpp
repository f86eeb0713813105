// A WebSocket engine's client that sends a block and never reads a byte of the reply held the
// reply's room in the buffered-audio budget for as long as it liked: its heartbeat misses were
// forgiven because our pings waited behind the reply it did not take. Such a peer now ends once it
// has taken nothing for the send stall time, its room given back; a client that reads its replies
// slowly, but keeps reading, stays, and an honest client is answered all the while.
#include <zentrova/network/WebSocketAudioEngine.h>

#include <zentrova/core/ResourceLimits.h>
#include <tests/network/audio/NetworkAudioSupport.h>
#include <tests/network/server/TestClient.h>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace zentrova;

namespace {

// The reply to one block, answering the heartbeat's pings on the way as any client does.
std::optional<test::ClientFrame> reply(test::TestClient& client, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline && !client.ended()) {
        auto frame = client.readFrame(std::chrono::milliseconds(50));
        if (!frame)
            continue;
        if (frame->opcode == 0x9) {
            client.sendFrame(0xA, frame->text());
            continue;
        }
        return frame;
    }
    return std::nullopt;
}

TEST(WebSocketEngineStalledPeer, APeerThatTakesNothingEndsAndASlowReaderStays) {
    test::prepareNetworkAudioTests();
    ResourceLimits::set({});
    WebSocketAudioEngine engine("stalled",
                                ZVAnyMap{{"graph", ZVAny(test::doublingGraph("stalled-graph"))}, {"port", ZVAny(0u)}});
    ASSERT_TRUE(engine.callAction("start", {}).isSuccess());
    const auto port = static_cast<uint16_t>(engine.getListeningPort());
    const uint64_t baseline = ResourceLimits::bufferedAudioBytesHeld();

    constexpr std::size_t kStalledBytes = 16u * 1024 * 1024;
    constexpr std::size_t kSlowBytes = 8u * 1024 * 1024;
    // Made before the connections open: a peer that spends seconds of a loaded machine building its
    // frame sends nothing and answers no ping meanwhile, and is rightly taken for gone.
    const std::vector<uint8_t> stalledFrame = test::TestClient::frame(0x2, std::string(kStalledBytes, '\0'));
    const std::vector<uint8_t> slowFrame = test::TestClient::frame(0x2, std::string(kSlowBytes, '\0'));
    test::TestClient stalled(port, "127.0.0.1", 4096);
    ASSERT_NE(stalled.upgrade("/").find(" 101 "), std::string::npos);
    stalled.send(stalledFrame);
    // Its reply waits in the queue, counted, until it ends.
    ASSERT_TRUE(test::eventually([&] { return ResourceLimits::bufferedAudioBytesHeld() >= baseline + kStalledBytes; },
                                 std::chrono::seconds(30)));

    test::TestClient slow(port, "127.0.0.1", 4096);
    ASSERT_NE(slow.upgrade("/").find(" 101 "), std::string::npos);
    slow.send(slowFrame);
    test::TestClient honest(port);
    ASSERT_NE(honest.upgrade("/").find(" 101 "), std::string::npos);
    const std::vector<uint8_t> block = test::TestClient::frame(0x2, std::string(4096, '\0'));

    // The slow reader takes up to 16 KiB every 50 ms on a thread of its own, whatever the honest
    // client's round trips cost on a loaded machine; the honest client sends a block and reads its reply.
    std::atomic<std::size_t> slowTakenSoFar{0};
    std::atomic<bool> slowReading{true};
    std::thread slowReader([&] {
        std::vector<uint8_t> piece(16 * 1024);
        while (slowReading.load()) {
            const ssize_t n = ::recv(slow.fd(), piece.data(), piece.size(), MSG_DONTWAIT);
            if (n > 0)
                slowTakenSoFar += static_cast<std::size_t>(n);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    struct Join {
        std::atomic<bool>& reading;
        std::thread& thread;
        ~Join() {
            reading = false;
            if (thread.joinable())
                thread.join();
        }
    } join{slowReading, slowReader};
    int answered = 0;
    bool stalledEnded = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!stalledEnded && std::chrono::steady_clock::now() < until) {
        honest.send(block);
        const auto answer = reply(honest, std::chrono::seconds(10));
        ASSERT_TRUE(answer && answer->opcode == 0x2 && answer->payload.size() == 4096)
            << "the honest client was not answered";
        ++answered;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The stalled peer's reply left the budget: its connection ended (the slow reader's reply,
        // half its size, may still be counted).
        stalledEnded = ResourceLimits::bufferedAudioBytesHeld() < baseline + kStalledBytes;
    }
    slowReading = false;
    slowReader.join();
    std::size_t slowTaken = slowTakenSoFar.load();
    EXPECT_TRUE(stalledEnded) << "a peer that took nothing for 90 s is still open";
    // The slow reader kept taking bytes and is still served: the rest of its reply comes.
    EXPECT_LT(slowTaken, kSlowBytes) << "the slow reader read its whole reply before the stalled peer ended";
    std::vector<uint8_t> rest(1024 * 1024);
    while (slowTaken < kSlowBytes + 4) {
        const ssize_t n = ::recv(slow.fd(), rest.data(), rest.size(), 0);
        ASSERT_GT(n, 0) << "the slow reader's connection ended after " << slowTaken << " bytes";
        slowTaken += static_cast<std::size_t>(n);
    }
    EXPECT_GT(answered, 0);
    EXPECT_TRUE(test::eventually([&] { return ResourceLimits::bufferedAudioBytesHeld() == baseline; },
                                 std::chrono::seconds(30)));
}

} // namespace
