// What a WebSocket client node's server sent was held outside the budget for audio in memory: a
// server announcing the longest messages and taking its time to finish them, to as many client
// nodes as a graph holds, made the process hold far more than the budget. Each data frame's bytes
// now count against that one budget as they arrive (never from what its header announces), until
// its message is in the node's ring; bytes that would pass it end the connection with 1013 (try
// again later) and the refusal names the setting.
#include <zentrova/network/WebSocketClientNode.h>

#include <zentrova/core/ResourceLimits.h>
#include <zentrova/network/WebSocketAudioBuffer.h>
#include <zentrova/network/websocket/WebSocketFrame.h>
#include <tests/network/audio/NetworkAudioSupport.h>
#include <tests/network/server/TestClient.h>
#include <tests/network/websocket/PacedServer.h>
#include <tests/support/CapturingLogDestination.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace zentrova;
using websocket::WebSocketFrame;
using websocket::test::PacedServer;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t kBudget = 40ull * 1024 * 1024;
constexpr std::size_t kMessageBytes = WebSocketAudioBuffer::MAX_PAYLOAD_BYTES; // the longest a node takes

const std::string kSetting =
    "exceeds the limit of " + std::to_string(kBudget) + " bytes (setting maxBufferedAudioBytes)";

// A server's binary frame (unmasked): its header and the first `sentBytes` of its payload.
std::vector<uint8_t> frameStart(std::size_t payloadBytes, std::size_t sentBytes, bool fin = true,
                                uint8_t opcode = WebSocketFrame::Binary) {
    std::vector<uint8_t> frame = WebSocketFrame::build(std::vector<uint8_t>(payloadBytes, 0), fin, opcode, false);
    frame.resize(frame.size() - (payloadBytes - sentBytes));
    return frame;
}

class WebSocketClientNodeReceiveBudget : public ::testing::Test {
protected:
    void SetUp() override {
        test::prepareNetworkAudioTests();
        setBudget(kBudget);
    }

    void TearDown() override {
        nodes_.clear();
        servers_.clear();
        EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 0u);
        ResourceLimits::set({});
    }

    static void setBudget(uint64_t bytes) {
        ResourceLimits::Settings limits;
        limits.maxBufferedAudioBytes = bytes;
        ResourceLimits::set(limits);
    }

    // A server of its own for each node, reading whatever the node sends.
    void connectNodes(int count) {
        for (int i = 0; i < count; ++i) {
            servers_.push_back(std::make_unique<PacedServer>(PacedServer::Pace{}));
            nodes_.push_back(std::make_unique<WebSocketClientNode>(ZVAnyMap{{"url", ZVAny(servers_.back()->url())}}));
            ASSERT_TRUE(test::eventually([&] { return nodes_.back()->isConnected(); }, 30s));
        }
    }

    std::vector<std::unique_ptr<PacedServer>> servers_;
    std::vector<std::unique_ptr<WebSocketClientNode>> nodes_;
};

enum class Outcome { Held, Closed, Nothing };

// What became of a frame a server has begun: the node counts it (the figure held reached `held`)
// or closed with 1013; Nothing when neither happened within twenty seconds.
Outcome outcomeOf(PacedServer& server, uint64_t held) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ResourceLimits::bufferedAudioBytesHeld() >= held)
            return Outcome::Held;
        std::optional<std::vector<uint8_t>> close;
        // The figure held moves without the server hearing of it: it is looked at between waits.
        server.waitUntil(
            [&](const PacedServer& s) {
                close = s.closePayload;
                return close.has_value();
            },
            20ms);
        if (close) {
            EXPECT_GE(close->size(), 2u);
            if (close->size() >= 2)
                EXPECT_EQ(((*close)[0] << 8) | (*close)[1], 1013);
            return Outcome::Closed;
        }
    }
    return Outcome::Nothing;
}

TEST_F(WebSocketClientNodeReceiveBudget, MessagesOnTheirWayHoldWhatArrivedNotWhatTheirHeadersAnnounce) {
    constexpr int kNodes = 4; // 64 MiB announced, the budget 40 MiB
    connectNodes(kNodes);
    const uint64_t baseline = ResourceLimits::bufferedAudioBytesHeld();

    // The header of a message of the longest length and its first 64 KiB: the rest never comes,
    // as from a server far faster to announce messages than to finish them. Each node holds what
    // came, none is refused for what was only announced.
    constexpr std::size_t kSent = 64 * 1024;
    const std::vector<uint8_t> begun = frameStart(kMessageBytes, kSent);
    for (int i = 0; i < kNodes; ++i) {
        servers_[static_cast<std::size_t>(i)]->write(begun);
        const uint64_t expected = baseline + static_cast<uint64_t>(i + 1) * kSent;
        ASSERT_TRUE(test::eventually([&] { return ResourceLimits::bufferedAudioBytesHeld() >= expected; }, 20s))
            << "node " << i << ": " << ResourceLimits::bufferedAudioBytesHeld() << " held";
        EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), expected) << "node " << i;
    }
    for (int i = 0; i < kNodes; ++i) {
        EXPECT_FALSE(servers_[static_cast<std::size_t>(i)]->waitUntil(
            [](const PacedServer& s) { return s.closePayload.has_value(); }, 0ms))
            << "node " << i << " closed";
        EXPECT_TRUE(nodes_[static_cast<std::size_t>(i)]->isConnected()) << "node " << i;
    }

    // What the connections held is counted off as they go.
    nodes_.clear();
    EXPECT_TRUE(test::eventually([&] { return ResourceLimits::bufferedAudioBytesHeld() == baseline; }))
        << ResourceLimits::bufferedAudioBytesHeld() << " held, " << baseline << " before the messages";
}

TEST_F(WebSocketClientNodeReceiveBudget, AWholeMessageIsGivenBackOnceInTheRingAndFragmentsCountTogether) {
    connectNodes(1);
    PacedServer& server = *servers_[0];
    const uint64_t baseline = ResourceLimits::bufferedAudioBytesHeld();
    constexpr std::size_t kPiece = 1024 * 1024;

    // A whole message is counted while it is read and given back once the node has it.
    server.write(frameStart(kPiece, kPiece));
    EXPECT_TRUE(test::eventually([&] { return ResourceLimits::bufferedAudioBytesHeld() == baseline; }));

    // A message in pieces holds every piece until its last: with room for four, the fifth ends
    // the connection and what the pieces held is given back.
    setBudget(baseline + 4 * kPiece + kPiece / 2);
    uint64_t mostHeld = 0;
    Outcome outcome = Outcome::Nothing;
    for (int i = 0; i < 5 && outcome != Outcome::Closed; ++i) {
        const uint8_t opcode = i == 0 ? WebSocketFrame::Binary : WebSocketFrame::Continuation;
        server.write(frameStart(kPiece, kPiece, false, opcode));
        outcome = outcomeOf(server, baseline + (i + 1) * kPiece);
        mostHeld = std::max(mostHeld, ResourceLimits::bufferedAudioBytesHeld());
        ASSERT_TRUE(outcome != Outcome::Nothing) << "piece " << i;
        EXPECT_TRUE(outcome == (i < 4 ? Outcome::Held : Outcome::Closed)) << "piece " << i;
    }
    EXPECT_LE(mostHeld, baseline + 4 * kPiece + kPiece / 2);
    EXPECT_TRUE(test::eventually([&] { return ResourceLimits::bufferedAudioBytesHeld() == baseline; }));
    EXPECT_TRUE(test::eventually([&] { return !nodes_[0]->isConnected(); }));
}

} // namespace
