// Every WebSocket engine's listener had send queues of its own (64 MiB a connection, 256 MiB a
// listener), outside the budget for audio in memory: a dozen engines whose clients send blocks and
// never read the replies made the process hold 3 GB with the budget at 64 MiB. What the engines'
// connections hold to send now counts against that one budget, shared by every engine: the reply
// that would pass it fails its connection, the refusal names the setting, and what they hold
// stays within the budget.
#include <zentrova/network/WebSocketAudioEngine.h>

#include <zentrova/core/ResourceLimits.h>
#include <tests/network/audio/NetworkAudioSupport.h>
#include <tests/network/server/TestClient.h>
#include <tests/support/CapturingLogDestination.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zentrova;

namespace {

constexpr uint64_t kSendBudget = 64ull * 1024 * 1024;
constexpr int kEngines = 6;
constexpr std::size_t kBlockBytes = 4u * 1024 * 1024; // a million samples
constexpr int kMaxBlocksPerClient = 40;

TEST(WebSocketEngineSendBudget, ClientsThatNeverReadAreHeldToTheOneBudgetAcrossEngines) {
    test::prepareNetworkAudioTests();
    ResourceLimits::Settings limits;
    limits.maxBufferedAudioBytes = kSendBudget;
    ResourceLimits::set(limits);
    test::CapturingLogDestination log(LogLevel::Error);
    {
        std::vector<std::unique_ptr<WebSocketAudioEngine>> engines;
        for (int i = 0; i < kEngines; ++i) {
            const std::string id = "budget" + std::to_string(i);
            engines.push_back(std::make_unique<WebSocketAudioEngine>(
                id, ZVAnyMap{{"graph", ZVAny(test::doublingGraph(id + "-graph"))}, {"port", ZVAny(0u)}}));
            const auto started = engines.back()->callAction("start", {});
            ASSERT_TRUE(started.isSuccess()) << started.error().message;
        }
        const uint64_t baseline = ResourceLimits::bufferedAudioBytesHeld();
        const std::vector<uint8_t> block = test::TestClient::frame(0x2, std::string(kBlockBytes, '\0'));

        // Each client sends blocks until the engine stops taking them (its socket full once the
        // server stops reading from a connection that holds much to send) or its connection ends.
        std::vector<std::unique_ptr<test::TestClient>> clients;
        uint64_t mostHeld = 0;
        for (auto& engine : engines) {
            auto client = std::make_unique<test::TestClient>(
                static_cast<uint16_t>(engine->getListeningPort()), "127.0.0.1", 4096);
            ASSERT_NE(client->upgrade("/").find(" 101 "), std::string::npos);
            timeval timeout{1, 0};
            ::setsockopt(client->fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            for (int sent = 0; sent < kMaxBlocksPerClient; ++sent) {
                try {
                    client->send(block);
                } catch (const std::runtime_error&) {
                    break;
                }
                mostHeld = std::max(mostHeld, ResourceLimits::bufferedAudioBytesHeld());
            }
            clients.push_back(std::move(client));
        }
        mostHeld = std::max(mostHeld, ResourceLimits::bufferedAudioBytesHeld());
        EXPECT_LE(mostHeld, kSendBudget);
        EXPECT_GT(mostHeld, baseline + kSendBudget / 2) << "the replies queued count";
        EXPECT_TRUE(log.contains("A WebSocket connection's send queue: "));
        EXPECT_TRUE(log.contains("exceeds the limit of " + std::to_string(kSendBudget) +
                                 " bytes (setting maxBufferedAudioBytes)"));

        // What the connections held is counted off as they go.
        clients.clear();
        EXPECT_TRUE(test::eventually([&] { return ResourceLimits::bufferedAudioBytesHeld() == baseline; }))
            << ResourceLimits::bufferedAudioBytesHeld() << " held, " << baseline << " before the clients";
    }
    EXPECT_EQ(ResourceLimits::bufferedAudioBytesHeld(), 0u);
    ResourceLimits::set({});
}

} // namespace
