#include <zentrova/network/websocket/WebSocketClient.h>
#include <zentrova/network/websocket/WebSocketFrame.h>

#include <tests/network/websocket/ClientEvents.h>
#include <tests/network/websocket/LogCollector.h>
#include <tests/network/websocket/PacedServer.h>
#include <tests/support/NodePeer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace zentrova::websocket;
using namespace std::chrono_literals;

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

// The heartbeat counted a missed pong from the moment it asked for the ping, while the ping could
// wait in the client's own send queue behind megabytes that a slowly reading server takes its time
// over: a server that answered every ping it read was closed for our delay. The pong wait now
// counts from when the ping reaches the socket, unless the server takes nothing at all of what is
// queued. Threads: the test thread sends, the client's network thread writes and reads, its
// heartbeat thread asks for pings and reports misses, the server's thread reads at its pace.
TEST(WebSocketClientThreads, APingWaitingBehindOurOwnBacklogIsNoMissOfTheServers) {
    struct Case {
        const char* what;
        test::PacedServer::Pace pace;
        bool backlog;  // the client queues 48 MiB at once
        bool staysOpen;
    };
    // Paced at 5 MB/s, the 4 MB or so that the kernel holds between the client's queue and the
    // server's reads pass in under a second, well within the pong time-out; two thirds of the backlog
    // take some 7 s, beyond the two misses (some 5 s) that used to end the connection.
    const Case cases[] = {
        {"answers pings, reads slowly behind a backlog", {true, true, 5'000'000}, true, true},
        {"never answers pings", {true, false, 0}, false, false},
        {"reads nothing of a backlog", {false, true, 0}, true, false},
    };
    constexpr uint64_t kPongTimeoutMs = 2500;
    // Messages of 16 MiB: a ping queued between two of them still waits 3 s behind one, past the
    // pong time-out, wherever in the queue it lands.
    constexpr std::size_t kMessageBytes = 16u * 1024 * 1024;
    constexpr int kMessages = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::LogCollector log;
        test::PacedServer server(c.pace);
        test::ClientEvents events;
        WebSocketClient client(server.url(), {}, /*ping*/ 100, kPongTimeoutMs, "");
        events.attach(client);
        client.start();
        ASSERT_TRUE(events.waitOpen());
        if (c.backlog) {
            const std::vector<uint8_t> message(kMessageBytes, 0x5a);
            for (int i = 0; i < kMessages; ++i)
                client.send(message, false, WebSocketFrame::kDefaultMaxPayloadSize);
        }
        if (c.staysOpen) {
            // Until most of the backlog is read: long past the two misses, with pings behind it.
            const bool read = server.waitUntil(
                [](const test::PacedServer& s) { return s.ended || s.dataBytes >= 2 * kMessageBytes; }, 120s);
            std::lock_guard lock(events.mutex());
            EXPECT_TRUE(read) << "the server read too little in time";
            EXPECT_EQ(events.closes, 0);
            EXPECT_TRUE(events.errors.empty()) << events.errors[0];
            EXPECT_TRUE(client.isOpen());
            EXPECT_TRUE(log.contains("[WebSocketClient] Heartbeat timeout.")) << "no ping waited past the time-out";
            EXPECT_FALSE(log.contains("Heartbeat timeout, closing connection."));
        } else {
            ASSERT_TRUE(events.waitUntil([&] { return events.closes > 0 || !events.errors.empty(); }, 60s));
            std::lock_guard lock(events.mutex());
            EXPECT_EQ(events.closes, 1);
            EXPECT_TRUE(events.errors.empty()) << events.errors[0];
            EXPECT_TRUE(log.contains("[WebSocketClient] Heartbeat timeout, closing connection."));
        }
        client.stop();
    }
}

// A server can answer no ping halfway through a frame of its own: control frames go only between
// frames. One that sent a large message over a slow link was closed for the pongs it could not
// send. While the frame's bytes keep coming the misses are not the server's, and from the frame's
// end it has a pong time-out to answer, as from any ping; one that stops halfway through its frame
// is still closed, and so is one that never answers once its frame is done. Threads: the
// heartbeat's reports cross to the client's network thread; the server's thread writes what the
// test hands it.
TEST(WebSocketClientThreads, AServerHalfwayThroughALargeFrameOwesNoPongWhileItsBytesKeepComing) {
    struct Case {
        const char* what;
        std::size_t pieceBytes; // one piece every 20 ms
        std::size_t pieces;
        bool stopsHalfway;
        bool answersAfter; // answers pings 200 ms after its frame is out
    };
    // Some 12 s for each frame, nearly twice the two missed cycles (some 6.1 s) that used to end the
    // connection; a pong time-out of 3 s, because under the thread sanitizer, among the other
    // threads tests on two cores, this process's threads were seen held up for over a second at a
    // time. The small frame is read through the read buffer, the large one into storage of its own.
    const Case cases[] = {
        {"sends a large frame slowly, then answers", 2048, 600, false, true},
        {"sends a small frame slowly, then answers", 96, 600, false, true},
        {"sends a large frame slowly, never answers", 2048, 600, false, false},
        {"stops halfway through its frame", 2048, 600, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> frame = WebSocketFrame::build(
            std::vector<uint8_t>(c.pieceBytes * c.pieces, 0x66), true, WebSocketFrame::Binary, false);
        test::LogCollector log;
        test::PacedServer server({true, false, 0});
        test::ClientEvents events;
        WebSocketClient client(server.url(), {}, /*ping*/ 50, /*pong time-out*/ 3000, "");
        events.attach(client);
        client.start();
        ASSERT_TRUE(events.waitOpen());
        const std::size_t sent = c.stopsHalfway ? frame.size() / 2 : frame.size();
        bool endedEarly = false;
        // Paced to a schedule, so that sleeps a loaded machine stretches do not add up to minutes.
        auto next = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < sent && !endedEarly; at += c.pieceBytes) {
            server.write({frame.begin() + static_cast<std::ptrdiff_t>(at),
                          frame.begin() + static_cast<std::ptrdiff_t>(std::min(sent, at + c.pieceBytes))});
            next += 20ms;
            std::this_thread::sleep_until(next);
            std::lock_guard lock(events.mutex());
            endedEarly = !c.stopsHalfway && events.closes > 0;
        }
        if (c.answersAfter) {
            std::this_thread::sleep_for(200ms);
            server.answerPings();
            // Answering, the server stays past several cycles.
            std::this_thread::sleep_for(2s);
        } else {
            // Never answered, the heartbeat ends it: after the frame, or halfway through.
            ASSERT_TRUE(events.waitUntil([&] { return events.closes > 0 || !events.errors.empty(); }, 30s));
        }
        std::lock_guard lock(events.mutex());
        EXPECT_FALSE(endedEarly) << "closed while the frame's bytes kept coming";
        EXPECT_EQ(events.messages.size(), c.stopsHalfway ? 0u : 1u);
        if (!events.messages.empty())
            EXPECT_EQ(events.messages[0].payload.size(), c.pieceBytes * c.pieces);
        EXPECT_TRUE(events.errors.empty()) << events.errors[0];
        EXPECT_EQ(events.closes, c.answersAfter ? 0 : 1);
        EXPECT_EQ(log.contains("[WebSocketClient] Heartbeat timeout, closing connection."), !c.answersAfter);
        client.stop();
    }
}

} // namespace
