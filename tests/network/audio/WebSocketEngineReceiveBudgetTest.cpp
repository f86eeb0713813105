// Every WebSocket engine's listener held what its peers sent to a total of its own (256 MiB), and
// each block's samples and reply besides, outside the budget for audio in memory: a peer that
// sends faster than the engines handle its blocks, on enough connections to a few dozen engines,
// made the process hold gigabytes with the budget at 64 MiB. A message now counts against that one
// budget from its frame's header, and a block's reply and samples before they are allocated: what
// would pass it ends its connection with 1013 (try again later), the refusal names the setting,
// and what is held stays within the budget.
#include <zentrova/network/WebSocketAudioEngine.h>

#include <zentrova/core/ResourceLimits.h>
#include <tests/network/audio/NetworkAudioSupport.h>
#include <tests/network/server/TestClient.h>
#include <tests/support/CapturingLogDestination.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace zentrova;

namespace {

constexpr uint64_t kBudget = 64ull * 1024 * 1024;
constexpr std::size_t kMessageBytes = 16u * 1024 * 1024; // the longest block an engine takes

const std::string kSetting =
    "exceeds the limit of " + std::to_string(kBudget) + " bytes (setting maxBufferedAudioBytes)";

class WebSocketEngineReceiveBudget : public ::testing::Test {
protected:
    void SetUp() override {
        test::prepareNetworkAudioTests();
        ResourceLimits::Settings limits;
        limits.maxBufferedAudioBytes = kBudget;
        ResourceLimits::set(limits);
    }

    void TearDown() override {
        engines_.clear();
        EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 0u);
        ResourceLimits::set({});
    }

    void startEngines(int count) {
        for (int i = 0; i < count; ++i) {
            const std::string id = "receive" + std::to_string(i);
            engines_.push_back(std::make_unique<WebSocketAudioEngine>(
                id, ZVAnyMap{{"graph", ZVAny(test::doublingGraph(id + "-graph"))}, {"port", ZVAny(0u)}}));
            const auto started = engines_.back()->callAction("start", {});
            ASSERT_TRUE(started.isSuccess()) << started.error().message;
        }
    }

    std::unique_ptr<test::TestClient> connect(WebSocketAudioEngine& engine) {
        auto client = std::make_unique<test::TestClient>(static_cast<uint16_t>(engine.getListeningPort()));
        EXPECT_NE(client->upgrade("/").find(" 101 "), std::string::npos);
        return client;
    }

    std::vector<std::unique_ptr<WebSocketAudioEngine>> engines_;
};

enum class Outcome { Held, Closed, Answered, Nothing };

// What became of a message the client has begun or sent: the engine counts it (the figure held
// rose by `grows`), closed the connection with 1013, or answered it; Nothing when none of these
// happened within ten seconds.
Outcome outcomeOf(test::TestClient& client, uint64_t before, uint64_t grows) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (grows != 0 && ResourceLimits::bufferedAudioBytesHeld() >= before + grows)
            return Outcome::Held;
        const std::optional<test::ClientFrame> frame = client.readFrame(std::chrono::milliseconds(20));
        if (frame && frame->opcode == 0x8) {
            EXPECT_EQ(frame->payload.size(), 2u);
            if (frame->payload.size() == 2)
                EXPECT_EQ((frame->payload[0] << 8) | frame->payload[1], 1013);
            return Outcome::Closed;
        }
        if (frame && frame->opcode == 0x2)
            return Outcome::Answered;
        if (client.ended())
            return Outcome::Nothing;
    }
    return Outcome::Nothing;
}

TEST_F(WebSocketEngineReceiveBudget, MessagesOnTheirWayCountAndThoseThatWouldPassTheBudgetEndTheirConnection) {
    constexpr int kEngines = 4;
    constexpr int kClients = 16; // 256 MiB announced, a quarter of it to each engine
    startEngines(kEngines);
    test::CapturingLogDestination log(LogLevel::Error);
    const uint64_t baseline = ResourceLimits::bufferedAudioBytesHeld();

    // The header of a block of the longest length and its first 64 KiB: the rest never comes, as
    // from a peer far faster to announce blocks than to finish them.
    const std::vector<uint8_t> whole = test::TestClient::frame(0x2, std::string(kMessageBytes, '\0'));
    const std::vector<uint8_t> begun(whole.begin(), whole.begin() + 14 + 64 * 1024);

    std::vector<std::unique_ptr<test::TestClient>> clients;
    int held = 0;
    int closed = 0;
    uint64_t mostHeld = 0;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(connect(*engines_[static_cast<std::size_t>(i % kEngines)]));
        const uint64_t before = ResourceLimits::bufferedAudioBytesHeld();
        clients.back()->send(begun);
        const Outcome outcome = outcomeOf(*clients.back(), before, kMessageBytes);
        mostHeld = std::max(mostHeld, ResourceLimits::bufferedAudioBytesHeld());
        ASSERT_TRUE(outcome == Outcome::Held || outcome == Outcome::Closed)
            << "client " << i << ": the message was neither counted nor refused";
        (outcome == Outcome::Held ? held : closed) += 1;
    }
    EXPECT_LE(mostHeld, kBudget);
    // A connection the heartbeat ends on a slow machine gives its room back to a later one.
    EXPECT_GE(held, 1);
    EXPECT_LE(uint64_t(held) * kMessageBytes, 2 * (kBudget - baseline));
    EXPECT_EQ(closed, kClients - held);
    EXPECT_TRUE(log.contains("A WebSocket connection's received message: "));
    EXPECT_TRUE(log.contains(kSetting));

    // What the connections held is counted off as they go.
    clients.clear();
    EXPECT_TRUE(test::eventually([&] { return ResourceLimits::bufferedAudioBytesHeld() == baseline; }))
        << ResourceLimits::bufferedAudioBytesHeld() << " held, " << baseline << " before the clients";
}

TEST_F(WebSocketEngineReceiveBudget, ABlockWhoseSamplesWouldPassTheBudgetEndsItsConnection) {
    startEngines(1);
    test::CapturingLogDestination log(LogLevel::Error);
    const uint64_t baseline = ResourceLimits::bufferedAudioBytesHeld();
    constexpr std::size_t kBlockBytes = 4u * 1024 * 1024;
    const std::vector<uint8_t> block = test::TestClient::frame(0x2, std::string(kBlockBytes, '\0'));

    // Room for what a block of 4 MiB holds: the message, its reply and a sub-block each way, the
    // reply queued. It is answered, and afterwards nothing of it is counted.
    auto client = connect(*engines_[0]);
    client->send(block);
    EXPECT_EQ(outcomeOf(*client, 0, 0), Outcome::Answered);
    EXPECT_TRUE(test::eventually([&] { return ResourceLimits::bufferedAudioBytesHeld() == baseline; }));

    // Room for the message alone: its reply is refused before it is allocated.
    ResourceLimits::Settings limits;
    limits.maxBufferedAudioBytes = baseline + kBlockBytes + 1024 * 1024;
    ResourceLimits::set(limits);
    client->send(block);
    EXPECT_EQ(outcomeOf(*client, 0, 0), Outcome::Closed);
    EXPECT_TRUE(log.contains("A WebSocket engine's block and its reply: "));
    EXPECT_TRUE(log.contains("bytes (setting maxBufferedAudioBytes)"));
    EXPECT_TRUE(test::eventually([&] { return ResourceLimits::bufferedAudioBytesHeld() == baseline; }));
}

} // namespace
