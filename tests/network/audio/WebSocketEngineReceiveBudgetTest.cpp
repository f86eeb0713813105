// Every WebSocket engine's listener held what its peers sent to a total of its own (256 MiB), and
// each block's samples and reply besides, outside the budget for audio in memory: a peer that
// sends faster than the engines handle its blocks, on enough connections to a few dozen engines,
// made the process hold gigabytes with the budget at 64 MiB. A message now counts against that one
// budget as its bytes arrive, and a block's reply and samples before they are allocated: what
// would pass it ends its connection with 1013 (try again later), the refusal names the setting,
// and what is held stays within the budget. A header alone counts nothing: peers that announce
// blocks and never send them (a few hundred bytes on the wire) no longer lock an honest client
// out of the budget.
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
#include <stdexcept>
#include <string>
#include <vector>
#include <thread>
#include <sys/socket.h>

using namespace zentrova;

namespace {

constexpr uint64_t kEngineReceiveBudget = 64ull * 1024 * 1024;
constexpr std::size_t kEngineMessageBytes = 16u * 1024 * 1024; // the longest block an engine takes

class WebSocketEngineReceiveBudget : public ::testing::Test {
protected:
    void SetUp() override {
        test::prepareNetworkAudioTests();
        ResourceLimits::Settings limits;
        limits.maxBufferedAudioBytes = kEngineReceiveBudget;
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

enum class EngineOutcome { Held, Closed, Answered, Nothing };

// An attacker's bytes: one whose connection already ended sends nothing more.
void sendQuietly(test::TestClient& client, const std::vector<uint8_t>& bytes) {
    try {
        client.send(bytes);
    } catch (const std::runtime_error&) {
    }
}

// What became of a message the client has begun or sent: the engine counts it (the figure held
// rose by `grows`), closed the connection with 1013, or answered it; Nothing when none of these
// happened within ten seconds.
EngineOutcome engineOutcomeOf(test::TestClient& client, uint64_t before, uint64_t grows) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (grows != 0 && ResourceLimits::bufferedAudioBytesHeld() >= before + grows)
            return EngineOutcome::Held;
        const std::optional<test::ClientFrame> frame = client.readFrame(std::chrono::milliseconds(20));
        if (frame && frame->opcode == 0x8) {
            EXPECT_EQ(frame->payload.size(), 2u);
            if (frame->payload.size() == 2)
                EXPECT_EQ(frame->closeCode(), 1013);
            return EngineOutcome::Closed;
        }
        if (frame && frame->opcode == 0x2)
            return EngineOutcome::Answered;
        if (client.ended())
            return EngineOutcome::Nothing;
    }
    return EngineOutcome::Nothing;
}

TEST_F(WebSocketEngineReceiveBudget, PeersThatAnnounceBlocksAndSendLittleHoldWhatArrivedAndAnHonestBlockIsAnswered) {
    constexpr int kEngines = 4;
    constexpr int kHeaderOnly = 32; // 512 MiB announced, eight times the budget
    constexpr int kTrickling = 8;   // 128 MiB more, sent a byte at a time
    startEngines(kEngines);
    const uint64_t baseline = ResourceLimits::bufferedAudioBytesHeld();
    const std::vector<uint8_t> honestBlock = test::TestClient::frame(0x2, std::string(64 * 1024, '\0'));

    // The honest client's calm time, before anyone else connects.
    std::chrono::steady_clock::duration calm{};
    {
        auto calmClient = connect(*engines_[0]);
        const auto calmStart = std::chrono::steady_clock::now();
        calmClient->send(honestBlock);
        ASSERT_EQ(engineOutcomeOf(*calmClient, 0, 0), EngineOutcome::Answered);
        calm = std::chrono::steady_clock::now() - calmStart;
    }

    // Headers of blocks, the longest first and then ever shorter (as a peer would to fill what a
    // budget counted from headers to its last few kilobytes); the trickling peers add the first
    // bytes of the longest one at a time.
    const auto headerOf = [](std::size_t bytes) { return test::TestClient::frameHeader(0x2, bytes); };
    std::vector<std::unique_ptr<test::TestClient>> attackers;
    int engine = 0;
    for (const auto& [bytes, count] : {std::pair<std::size_t, int>{kEngineMessageBytes, kHeaderOnly},
                                       {1024 * 1024, 16},
                                       {64 * 1024, 16},
                                       {4096, 16}})
        for (int i = 0; i < count; ++i) {
            attackers.push_back(connect(*engines_[static_cast<std::size_t>(engine++ % kEngines)]));
            sendQuietly(*attackers.back(), headerOf(bytes));
        }
    const std::vector<uint8_t> header = headerOf(kEngineMessageBytes);
    std::vector<std::unique_ptr<test::TestClient>> trickling;
    for (int i = 0; i < kTrickling; ++i) {
        trickling.push_back(connect(*engines_[static_cast<std::size_t>(i % kEngines)]));
        sendQuietly(*trickling.back(), header);
    }
    for (int round = 0; round < 5; ++round)
        for (auto& peer : trickling)
            sendQuietly(*peer, std::vector<uint8_t>{0});

    // Each engine reads them all, and counts what arrived: a few bytes, not 16 MiB a header.
    // (Connected now: the heartbeat of a client that answers no pings would end it meanwhile.)
    auto honest = connect(*engines_[0]);
    for (int n = 0; n < 5; ++n) {
        const auto start = std::chrono::steady_clock::now();
        honest->send(honestBlock);
        ASSERT_EQ(engineOutcomeOf(*honest, 0, 0), EngineOutcome::Answered)
            << "round " << n << ": the honest block was refused";
        const auto took = std::chrono::steady_clock::now() - start;
        // Time is the subject here, generously: a block refused or waiting for room is seconds late.
        EXPECT_LT(took, std::chrono::seconds(2) + 4 * calm);
        EXPECT_LE(ResourceLimits::bufferedAudioBytesHeld(), baseline + 4 * 1024 * 1024);
    }
    attackers.clear();
    trickling.clear();
    honest.reset();
    EXPECT_TRUE(test::eventually([&] { return ResourceLimits::bufferedAudioBytesHeld() == baseline; }));
}

TEST_F(WebSocketEngineReceiveBudget, BytesThatWouldPassTheBudgetAsTheyArriveEndTheirConnection) {
    startEngines(2);
    test::CapturingLogDestination log(LogLevel::Error);
    const uint64_t baseline = ResourceLimits::bufferedAudioBytesHeld();
    // Room for 8 MiB more: a block of 16 MiB passes the budget on its way in.
    ResourceLimits::Settings limits;
    limits.maxBufferedAudioBytes = baseline + 8 * 1024 * 1024;
    ResourceLimits::set(limits);

    // Made before the connection opens: the peer answers no ping while it is built.
    const std::vector<uint8_t> whole = test::TestClient::frame(0x2, std::string(kEngineMessageBytes, '\0'));
    auto sender = connect(*engines_[0]);
    // Sent from a thread of its own: the engine stops reading it once it closes, and the rest of
    // the block may never be taken.
    std::thread sending([&] {
        try {
            sender->send(whole);
        } catch (const std::exception&) {
        }
    });
    EXPECT_EQ(engineOutcomeOf(*sender, 0, 0), EngineOutcome::Closed);
    ::shutdown(sender->fd(), SHUT_RDWR);
    sending.join();
    EXPECT_TRUE(log.contains("A WebSocket connection's received message: "));
    EXPECT_TRUE(log.contains("exceeds the limit of " + std::to_string(limits.maxBufferedAudioBytes) +
                             " bytes (setting maxBufferedAudioBytes)"));
    EXPECT_TRUE(test::eventually([&] { return ResourceLimits::bufferedAudioBytesHeld() == baseline; }));

    // What it held was given back: a block within the budget is answered.
    auto honest = connect(*engines_[1]);
    honest->send(test::TestClient::frame(0x2, std::string(1024 * 1024, '\0')));
    EXPECT_EQ(engineOutcomeOf(*honest, 0, 0), EngineOutcome::Answered);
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
    EXPECT_EQ(engineOutcomeOf(*client, 0, 0), EngineOutcome::Answered);
    EXPECT_TRUE(test::eventually([&] { return ResourceLimits::bufferedAudioBytesHeld() == baseline; }));

    // Room for the message alone: its reply is refused before it is allocated.
    ResourceLimits::Settings limits;
    limits.maxBufferedAudioBytes = baseline + kBlockBytes + 1024 * 1024;
    ResourceLimits::set(limits);
    client->send(block);
    EXPECT_EQ(engineOutcomeOf(*client, 0, 0), EngineOutcome::Closed);
    EXPECT_TRUE(log.contains("A WebSocket engine's block and its reply: "));
    EXPECT_TRUE(log.contains("bytes (setting maxBufferedAudioBytes)"));
    EXPECT_TRUE(test::eventually([&] { return ResourceLimits::bufferedAudioBytesHeld() == baseline; }));
}

} // namespace
