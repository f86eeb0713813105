// The time a message has to arrive whole is the peer's, not the server's: it does not run while the
// connection waits for room among the received messages, which another thread (standing for a
// busy request thread) holds, however long that takes; and a message its peer leaves unfinished
// ends its session with close code 1008 naming the setting, while a small request from another
// peer is read beside it whatever room the unfinished one holds.
#include <zentrova/network/websocket/WebSocketServer.h>
#include <zentrova/network/websocket/WebSocketServerSession.h>

#include <tests/network/server/TestClient.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zentrova::websocket {
namespace {

using test::eventually;
using test::TestClient;

// A server whose handler keeps each message of `keptBytes` (its reads held, its room kept) until
// the test lets go of it, and notes the size of every message and every error.
class KeepingServer {
public:
    KeepingServer(std::size_t room, std::chrono::milliseconds messageTimeout, std::size_t keptBytes) {
        WebSocketServer::Limits limits;
        limits.maxTotalReceiveQueueBytes = room;
        limits.messageTimeout = messageTimeout;
        server_.setLimits(limits);
        server_.onNewSession([this, keptBytes](WebSocketSession& s) {
            auto& session = static_cast<WebSocketServerSession&>(s);
            s.onMessageHandler = [this, &session, keptBytes](const std::vector<uint8_t>& payload, bool) {
                std::lock_guard lock(mutex_);
                if (payload.size() == keptBytes) {
                    session.holdReads();
                    kept_ = session.keepReceived();
                }
                received_.push_back(payload.size());
            };
            s.onErrorHandler = [this](const std::string& text) {
                std::lock_guard lock(mutex_);
                errors_.push_back(text);
            };
        });
        server_.start();
    }
    ~KeepingServer() { server_.stop(); }

    uint16_t port() const { return static_cast<uint16_t>(server_.getPort()); }
    void letGo() {
        std::lock_guard lock(mutex_);
        kept_.reset();
    }
    std::vector<std::size_t> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::vector<std::string> errors() const {
        std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    // Declared before the server, so they outlive the handlers it runs while it stops.
    mutable std::mutex mutex_;
    std::shared_ptr<void> kept_;
    std::vector<std::size_t> received_;
    std::vector<std::string> errors_;
    WebSocketServer server_{"127.0.0.1", 0};
};

TEST(WebSocketServerMessageTimeoutThreads, TheTimeAMessageWaitsForRoomIsNotCountedAgainstItsPeer) {
    // A message of 600 KiB is kept by its handler for three times the message time-out; a second
    // peer's message of 600 KiB waits for room meanwhile (the total is 1 MiB). Once the first is let
    // go of, the second arrives whole and its session stays open.
    constexpr std::size_t kKept = 600 * 1024;
    constexpr std::size_t kSecond = 600 * 1024 + 1;
    KeepingServer server(std::size_t(1) << 20, std::chrono::milliseconds(1000), kKept);
    TestClient keeper(server.port()), second(server.port());
    for (TestClient* peer : {&keeper, &second})
        ASSERT_NE(peer->upgrade().find("101"), std::string::npos);
    keeper.send(TestClient::frame(2, std::string(kKept, 'k')));
    ASSERT_TRUE(eventually([&] { return server.received().size() == 1; }));
    // From a thread of its own: the server reads no more of it once the total is reached.
    std::thread sending([&] {
        try {
            second.send(TestClient::frame(2, std::string(kSecond, 's')));
        } catch (const std::exception&) {
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_EQ(server.received().size(), 1u);
    server.letGo();
    sending.join();
    EXPECT_TRUE(eventually([&] { return server.received().size() == 2; }));
    EXPECT_EQ(server.received(), (std::vector<std::size_t>{kKept, kSecond}));
    EXPECT_TRUE(server.errors().empty()) << server.errors().front();
    // Nothing came to the waiting peer: no close frame.
    const auto frame = second.readFrame(std::chrono::milliseconds(200));
    EXPECT_TRUE(!frame || frame->opcode != 8);
}

TEST(WebSocketServerMessageTimeoutThreads, AnUnfinishedMessageEndsItsSessionAndASmallOneIsReadBesideIt) {
    // An attacker sends 2 MiB of a message it never finishes, twice the room: alone, it takes all
    // of it and more. A small message from another peer is read all the same, from its reserve.
    // The attacker's session ends once the time-out has run, with close code 1008 naming the
    // setting.
    KeepingServer server(std::size_t(1) << 20, std::chrono::milliseconds(1500), 0);
    TestClient attacker(server.port()), bystander(server.port());
    for (TestClient* peer : {&attacker, &bystander})
        ASSERT_NE(peer->upgrade().find("101"), std::string::npos);
    attacker.send(TestClient::frame(2, std::string(2u << 20, 'a'), false));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    bystander.sendFrame(1, "small");
    EXPECT_TRUE(eventually([&] { return server.received() == std::vector<std::size_t>{5}; }));

    const auto close = attacker.readDataFrame(std::chrono::seconds(30));
    ASSERT_TRUE(close);
    ASSERT_EQ(close->opcode, 8);
    ASSERT_GE(close->payload.size(), 2u);
    EXPECT_EQ(close->closeCode(), 1008);
    EXPECT_EQ(std::string(close->payload.begin() + 2, close->payload.end()),
              "Message not completed within 1500 ms (setting messageTimeout)");
    EXPECT_EQ(server.errors(),
              std::vector<std::string>{"Message not completed within 1500 ms (setting messageTimeout)"});
}

} // namespace
} // namespace zentrova::websocket
