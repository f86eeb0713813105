#include <zentrova/network/websocket/WebSocketClient.h>

#include <tests/network/websocket/ClientEvents.h>
#include <tests/support/NodePeer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace zentrova::websocket;

namespace {

// Four threads send at once while the network thread reads and pongs: every message reaches the
// server whole, and each thread's messages in the order it sent them.
TEST(WebSocketClientThreads, MessagesFromFourThreadsArriveWholeAndInOrderPerThread) {
    zentrova::test::NodePeer server("tests/network/websocket/peers/ws_peer.js", {"server"});
    // Before the client, so it is destroyed after the client's network thread has stopped calling it.
    test::ClientEvents events;
    // Pings every 20 ms interleave with the messages; the pong time-out is not what is tested, so it
    // is long enough that a loaded machine's late pongs never end the connection midway.
    WebSocketClient client("ws://127.0.0.1:" + std::to_string(server.port()), {}, 20, 60'000, "");
    events.attach(client);
    client.start();
    ASSERT_TRUE(events.waitOpen());

    constexpr int kThreads = 4;
    constexpr int kMessages = 50;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&client, t] {
            for (int i = 0; i < kMessages; ++i) {
                // Long enough for several frames of 100 bytes each.
                std::string text = std::to_string(t) + ":" + std::to_string(i) + ":" + std::string(250, 'a' + t);
                client.send(std::vector<uint8_t>(text.begin(), text.end()), true, 100);
            }
        });
    }
    for (auto& s : senders)
        s.join();

    std::map<int, int> nextOf;
    for (int n = 0; n < kThreads * kMessages; ++n) {
        const auto message = server.waitFor("message", std::chrono::seconds(30));
        if (message.is_null()) {
            std::lock_guard lock(events.mutex());
            FAIL() << "after " << n << " messages; the client saw " << events.closes << " close(s), "
                   << events.errors.size() << " error(s)" << (events.errors.empty() ? "" : ": " + events.errors[0]);
        }
        const std::string text = message["text"];
        const int t = std::stoi(text.substr(0, text.find(':')));
        const int i = std::stoi(text.substr(text.find(':') + 1));
        EXPECT_EQ(i, nextOf[t]++) << text;
        EXPECT_EQ(text.substr(text.rfind(':') + 1), std::string(250, 'a' + t));
    }
    EXPECT_TRUE(client.isOpen());
    std::lock_guard lock(events.mutex());
    EXPECT_TRUE(events.errors.empty());
}

} // namespace
