// A client whose received messages count against the buffered-audio budget counted a data frame's
// whole announced payload from its header, before a byte of it arrived: a few servers that each
// announced the longest message and sent nothing more locked every other connection of the process
// out of the budget. The bytes now count as they arrive, a read at a time.
#include <zentrova/network/websocket/WebSocketClient.h>

#include <zentrova/core/ResourceLimits.h>
#include <zentrova/network/websocket/WebSocketFrame.h>
#include <tests/network/websocket/ClientEvents.h>
#include <tests/network/websocket/PacedServer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace zentrova;
using namespace zentrova::websocket;
using zentrova::websocket::test::ClientEvents;
using zentrova::websocket::test::PacedServer;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMessageBytes = 16u * 1024 * 1024;
constexpr uint64_t kBudget = 24ull * 1024 * 1024; // room for one whole message, not two

// A server's binary frame (unmasked): its header and the first `sentBytes` of its payload.
std::vector<uint8_t> frameStart(std::size_t payloadBytes, std::size_t sentBytes) {
    std::vector<uint8_t> frame = WebSocketFrame::build(std::vector<uint8_t>(payloadBytes, 7), true, WebSocketFrame::Binary, false);
    frame.resize(frame.size() - (payloadBytes - sentBytes));
    return frame;
}

// A client counting what it receives against the budget, connected to a server of its own.
struct Connection {
    Connection() : server(PacedServer::Pace{}), client(server.url(), {}, 60'000, 30'000, "") {
        client.setMaxMessageBytes(kMessageBytes);
        client.setReceivedMessagesCountAsBufferedAudio(true);
        events.attach(client);
        client.start();
    }
    ~Connection() { client.stop(); }

    PacedServer server;
    WebSocketClient client;
    ClientEvents events;
};

class WebSocketClientReceiveBudget : public ::testing::Test {
protected:
    void SetUp() override {
        ResourceLimits::Settings limits;
        limits.maxBufferedAudioBytes = kBudget;
        ResourceLimits::set(limits);
    }
    void TearDown() override {
        connections_.clear();
        EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 0u);
        ResourceLimits::set({});
    }

    Connection& connect() {
        connections_.push_back(std::make_unique<Connection>());
        EXPECT_TRUE(connections_.back()->events.waitOpen());
        return *connections_.back();
    }

    std::vector<std::unique_ptr<Connection>> connections_;
};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST_F(WebSocketClientReceiveBudget, ServersThatAnnounceMessagesAndTrickleHoldWhatArrivedWhileAWholeMessageIsDelivered) {
    constexpr int kTricklers = 4; // 64 MiB announced against a budget of 24 MiB
    constexpr std::size_t kFirstBytes = 64 * 1024 + 100; // beyond one direct read
    constexpr std::size_t kTrickleBytes = 16;
    std::vector<Connection*> tricklers;
    for (int i = 0; i < kTricklers; ++i)
        tricklers.push_back(&connect());
    Connection& honest = connect();
    ASSERT_FALSE(HasFailure());

    for (Connection* c : tricklers)
        c->server.write(frameStart(kMessageBytes, kFirstBytes));
    ASSERT_TRUE(eventually([&] { return ResourceLimits::bufferedAudioBytesHeld() >= kTricklers * kFirstBytes; }))
        << ResourceLimits::bufferedAudioBytesHeld() << " held";

    // The honest server's whole message, while the others go on sending a few bytes at a time.
    const std::vector<uint8_t> whole = frameStart(kMessageBytes, kMessageBytes);
    honest.server.write(whole);
    uint64_t trickled = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!honest.events.waitUntil([&] { return !honest.events.messages.empty() || !honest.events.errors.empty(); }, 50ms) &&
           std::chrono::steady_clock::now() < deadline) {
        for (Connection* c : tricklers)
            c->server.write(std::vector<uint8_t>(kTrickleBytes, 7));
        trickled += kTrickleBytes;
    }
    {
        std::lock_guard lock(honest.events.mutex());
        ASSERT_TRUE(honest.events.errors.empty()) << honest.events.errors.front();
        ASSERT_EQ(honest.events.messages.size(), 1u) << "the whole message was not delivered";
        EXPECT_EQ(honest.events.messages[0].payload.size(), kMessageBytes);
    }

    // The tricklers are served on, each holding what it sent and nothing of what it announced.
    const uint64_t sent = kTricklers * (kFirstBytes + trickled);
    EXPECT_TRUE(eventually([&] { return ResourceLimits::bufferedAudioBytesHeld() == sent; }))
        << ResourceLimits::bufferedAudioBytesHeld() << " held, " << sent << " sent";
    for (Connection* c : tricklers) {
        EXPECT_TRUE(c->client.isOpen());
        std::lock_guard lock(c->events.mutex());
        EXPECT_TRUE(c->events.errors.empty()) << c->events.errors.front();
    }

    // What they held goes when they do.
    connections_.clear();
    EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 0u);
}

TEST_F(WebSocketClientReceiveBudget, BytesThatArrivePastTheBudgetEndTheirConnectionWith1013) {
    Connection& first = connect();
    Connection& second = connect();
    ASSERT_FALSE(HasFailure());

    // The first message is in but its last byte: 16 MiB of the 24 held until it is delivered.
    first.server.write(frameStart(kMessageBytes, kMessageBytes - 1));
    ASSERT_TRUE(eventually([&] { return ResourceLimits::bufferedAudioBytesHeld() == kMessageBytes - 1; }));

    // The second's bytes pass the budget as they come: its connection ends, the first's holds.
    second.server.write(frameStart(kMessageBytes, kMessageBytes));
    std::vector<uint8_t> close;
    ASSERT_TRUE(second.server.waitUntil(
        [&](const PacedServer& s) {
            close = s.closePayload.value_or(std::vector<uint8_t>{});
            return s.closePayload.has_value();
        },
        20s));
    ASSERT_GE(close.size(), 2u);
    EXPECT_EQ((close[0] << 8) | close[1], 1013);
    {
        std::lock_guard lock(second.events.mutex());
        ASSERT_FALSE(second.events.errors.empty());
        EXPECT_EQ(second.events.errors.front(), "Received message refused: audio held in memory is at its limit");
    }
    EXPECT_TRUE(eventually([&] { return ResourceLimits::bufferedAudioBytesHeld() == kMessageBytes - 1; }));

    // The first message's last byte delivers it and gives its room back.
    first.server.write({7});
    EXPECT_TRUE(first.events.waitMessages(1));
    EXPECT_TRUE(eventually([&] { return ResourceLimits::bufferedAudioBytesHeld() == 0; }));
}

} // namespace
