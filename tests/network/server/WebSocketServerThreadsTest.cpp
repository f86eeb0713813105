// Sends from many threads, stop and restart under traffic, heartbeat loss and stop with open
// sessions: the cross-thread paths of the WebSocket server, run under ThreadSanitizer in CI.
#include <zentrova/network/websocket/WebSocketServer.h>
#include <zentrova/network/websocket/WebSocketServerSession.h>

#include <tests/network/server/DescriptorLimit.h>
#include <tests/network/server/ErrorRecordingServer.h>
#include <tests/network/server/TestClient.h>
#include <tests/network/websocket/LogCollector.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iostream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace zentrova;
using namespace zentrova::websocket;
using zentrova::test::eventually;
using zentrova::test::DescriptorLimit;
using zentrova::test::ErrorRecordingServer;
using zentrova::test::TestClient;
using zentrova::websocket::test::LogCollector;

// Present when the program checks dynamic types (UBSan's vptr check). That check probes memory
// through a pipe, so in a process without a free descriptor it reports every virtual call.
extern "C" __attribute__((weak)) void __ubsan_handle_dynamic_type_cache_miss(void*, void*, unsigned long);

namespace {

std::vector<uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

double cpuSecondsOfThisProcess() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

WebSocketServer::Limits totalSendQueue(std::size_t bytes) {
    WebSocketServer::Limits limits;
    limits.maxTotalSendQueueBytes = bytes;
    return limits;
}

size_t linesContaining(const LogCollector& log, const std::string& text) {
    const auto lines = log.lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    }));
}

} // namespace

TEST(WebSocketServerThreads, SendsFromFourThreadsAndBroadcastsArriveIntactAndInOrder) {
    WebSocketServer server("127.0.0.1", 0);
    std::atomic<int> echoes{0};
    std::atomic<bool> opened{false};
    server.onNewSession([&](WebSocketSession& session) {
        session.onOpenHandler = [&] { opened = true; };
        session.onMessageHandler = [&](const std::vector<uint8_t>&, bool) { ++echoes; };
    });
    server.start();
    TestClient client(static_cast<uint16_t>(server.getPort()));
    ASSERT_NE(client.upgrade().find("101"), std::string::npos);
    ASSERT_TRUE(eventually([&] { return opened.load(); }));
    auto session = server.getSession(0);
    ASSERT_TRUE(session);

    constexpr int kThreads = 4, kSends = 500, kBroadcasts = 200;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kSends; ++i) {
                // Sizes vary so that frames of different header forms interleave between threads.
                std::string text = "t";
                text += std::to_string(t) + ":" + std::to_string(i) + ":";
                text.append(static_cast<size_t>((i * 37 + t * 101) % 300), 'p');
                session->send(bytes(text), true, 104857600);
            }
        });
    }
    senders.emplace_back([&] {
        for (int i = 0; i < kBroadcasts; ++i)
            server.broadcast(bytes("b:" + std::to_string(i) + ":" + std::string(static_cast<size_t>(i), 'q')),
                             false);
    });

    // The peer reads every frame, checks it and echoes it back.
    std::map<std::string, int> next;
    int received = 0;
    while (received < kThreads * kSends + kBroadcasts) {
        auto frame = client.readDataFrame(std::chrono::seconds(20));
        ASSERT_TRUE(frame) << "after " << received << " messages";
        ASSERT_TRUE(frame->fin);
        const std::string text = frame->text();
        const auto first = text.find(':');
        const auto second = text.find(':', first + 1);
        ASSERT_NE(second, std::string::npos) << text;
        const std::string source = text.substr(0, first);
        const int sequence = std::stoi(text.substr(first + 1, second - first - 1));
        ASSERT_EQ(sequence, next[source]) << "out of order from " << source;
        ++next[source];
        const size_t padding = text.size() - second - 1;
        if (source == "b") {
            EXPECT_EQ(frame->opcode, 2);
            EXPECT_EQ(padding, static_cast<size_t>(sequence));
        } else {
            EXPECT_EQ(frame->opcode, 1);
            const int t = source[1] - '0';
            EXPECT_EQ(padding, static_cast<size_t>((sequence * 37 + t * 101) % 300));
        }
        client.send(TestClient::frame(frame->opcode, text));
        ++received;
    }
    for (auto& s : senders)
        s.join();
    EXPECT_TRUE(
        eventually([&] { return echoes == kThreads * kSends + kBroadcasts; }, std::chrono::seconds(30)));
    session.reset();
    server.stop();
}

TEST(WebSocketServerThreads, StopStartAndRestartUnderTraffic) {
    WebSocketServer server("127.0.0.1", 0);
    server.onHttpRequest(http::HttpMethod::GET, "/hello",
                         [](http::HttpRequest&, http::HttpResponse& response, const auto&) {
                             response = http::HttpResponse::ok("hello", "text/plain");
                         });
    server.onNewSession([](WebSocketSession& session) {
        session.onMessageHandler = [&session](const std::vector<uint8_t>& payload, bool isText) {
            session.send(payload, isText, 104857600);
        };
    });
    server.start();
    const auto port = static_cast<uint16_t>(server.getPort());
    std::atomic<bool> done{false};
    std::vector<std::thread> traffic;
    for (int t = 0; t < 3; ++t) {
        traffic.emplace_back([&, t] {
            while (!done) {
                try {
                    TestClient client(port);
                    if (t == 0) {
                        client.send("GET /hello HTTP/1.1\r\n\r\n");
                        client.readUntilClosed(std::chrono::seconds(2));
                    } else {
                        if (client.upgrade().find("101") == std::string::npos)
                            continue;
                        for (int i = 0; i < 20 && !client.ended(); ++i) {
                            client.sendFrame(1, "message " + std::to_string(i));
                            client.readDataFrame(std::chrono::milliseconds(500));
                        }
                    }
                } catch (const std::exception&) {
                    // Refused while stopped: try again.
                }
            }
        });
    }
    traffic.emplace_back([&] {
        while (!done) {
            server.broadcast(bytes("to everyone"), true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // However the rounds end (a failed start throws), the threads end before what they use.
    struct Joiner {
        std::atomic<bool>& done;
        std::vector<std::thread>& threads;
        ~Joiner() {
            done = true;
            for (auto& thread : threads)
                thread.join();
        }
    };
    {
        const Joiner joiner{done, traffic};
        for (int round = 0; round < 5; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            server.stop();
            EXPECT_FALSE(server.isRunning());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            server.start();
            EXPECT_TRUE(server.isRunning());
        }
    }
    TestClient check(port);
    ASSERT_NE(check.upgrade().find("101"), std::string::npos);
    check.sendFrame(1, "after restarts");
    const auto echo = check.readDataFrame();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->text(), "after restarts");
    server.stop();
}

TEST(WebSocketServerThreads, LostHeartbeatClosesOnceWithoutACloseFrame) {
    WebSocketServer server("127.0.0.1", 0);
    std::atomic<int> closes{0}, errors{0};
    server.onNewSession([&](WebSocketSession& session) {
        session.pingIntervalMs = 30;
        session.pongTimeoutMs = 30;
        session.onCloseHandler = [&] { ++closes; };
        session.onErrorHandler = [&](const std::string&) { ++errors; };
    });
    server.start();
    TestClient client(static_cast<uint16_t>(server.getPort()));
    ASSERT_NE(client.upgrade().find("101"), std::string::npos);
    // The client reads but never answers a ping.
    int pings = 0;
    while (auto frame = client.readFrame(std::chrono::seconds(10))) {
        EXPECT_EQ(frame->opcode, 9) << "only pings, no close frame";
        ++pings;
    }
    EXPECT_TRUE(client.ended());
    EXPECT_GE(pings, 2);
    EXPECT_TRUE(eventually([&] { return server.getSession(0) == nullptr; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(150)); // further missed cycles change nothing
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(errors, 0);
    server.stop();
}

// An owner that answers on another thread holds the session's reads meanwhile; the pongs the peer
// sends during that time wait unread, and the heartbeat must not count them as lost: the delay is
// this side's. Once the reads are released, the next message is read and the session stays open.
TEST(WebSocketServerThreads, HeldReadsAreNotCountedAsALostHeartbeat) {
    WebSocketServer server("127.0.0.1", 0);
    std::atomic<int> closes{0}, errors{0}, messages{0};
    std::vector<std::thread> answerers;
    std::mutex answerersMutex;
    server.onNewSession([&](WebSocketSession& session) {
        session.pingIntervalMs = 20;
        session.pongTimeoutMs = 20;
        session.onCloseHandler = [&] { ++closes; };
        session.onErrorHandler = [&](const std::string&) { ++errors; };
        auto* serverSession = dynamic_cast<WebSocketServerSession*>(&session);
        session.onMessageHandler = [&, serverSession](const std::vector<uint8_t>& payload, bool) {
            ++messages;
            serverSession->holdReads();
            // Answered a long while (some twenty heartbeat cycles) later, from another thread.
            std::lock_guard lock(answerersMutex);
            answerers.emplace_back([self = serverSession->shared_from_this(), payload] {
                std::this_thread::sleep_for(std::chrono::milliseconds(800));
                self->send(payload, true, 1024);
                self->releaseReads();
            });
        };
    });
    server.start();
    TestClient client(static_cast<uint16_t>(server.getPort()));
    ASSERT_NE(client.upgrade().find("101"), std::string::npos);
    client.sendFrame(1, "slow");
    client.sendFrame(1, "second");
    // The client answers every ping at once, as a live peer does.
    std::vector<std::string> echoes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (echoes.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        auto frame = client.readFrame(std::chrono::seconds(10));
        if (!frame)
            break;
        if (frame->opcode == 9)
            client.sendFrame(10, frame->text());
        else
            echoes.push_back(frame->text());
    }
    EXPECT_EQ(echoes, (std::vector<std::string>{"slow", "second"}));
    EXPECT_FALSE(client.ended());
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(errors, 0);
    server.stop();
    for (auto& t : answerers)
        t.join();
}

// A peer can answer no ping halfway through a frame of its own: control frames go only between
// frames. One that sent a large message over a slow link was closed for the pongs it could not
// send. While the frame's bytes keep coming the misses are not the peer's; one that stops halfway
// through its frame is still ended. Threads: the heartbeat's reports cross to the network thread.
TEST(WebSocketServerThreads, APeerHalfwayThroughALargeFrameOwesNoPongWhileItsBytesKeepComing) {
    WebSocketServer server("127.0.0.1", 0);
    std::atomic<int> closes{0}, errors{0};
    std::mutex receivedMutex;
    std::vector<std::size_t> received;
    server.onNewSession([&](WebSocketSession& session) {
        session.pingIntervalMs = 50;
        session.pongTimeoutMs = 3000;
        session.onCloseHandler = [&] { ++closes; };
        session.onErrorHandler = [&](const std::string&) { ++errors; };
        session.onMessageHandler = [&](const std::vector<uint8_t>& payload, bool) {
            std::lock_guard lock(receivedMutex);
            received.push_back(payload.size());
        };
    });
    server.start();
    const auto port = static_cast<uint16_t>(server.getPort());
    // A piece every 20 ms: some 12 s for each frame, nearly twice the two missed cycles (some 6.1 s)
    // that used to end the connection; a pong time-out of 3 s, because under the thread sanitizer,
    // among the other threads tests on two loaded cores, this process's threads were seen held up
    // for over a second at a time, and a peer held up for less must not be taken for one that
    // stopped. The small frame is read through the read buffer, the large one into storage of its own.
    struct SlowPeer {
        std::size_t pieceBytes;
        std::vector<uint8_t> frame;
        std::unique_ptr<TestClient> client;
        std::chrono::steady_clock::time_point sentAt{}; // when its last piece went
    };
    SlowPeer peers[] = {{2048, TestClient::frame(0x2, std::string(2048 * 600, 'f')), nullptr, {}},
                        {256, TestClient::frame(0x2, std::string(256 * 576, 's')), nullptr, {}}};
    for (SlowPeer& peer : peers) {
        peer.client = std::make_unique<TestClient>(port);
        ASSERT_NE(peer.client->upgrade().find("101"), std::string::npos);
    }
    TestClient quitter(port);
    ASSERT_NE(quitter.upgrade().find("101"), std::string::npos);
    const std::vector<uint8_t>& half = peers[0].frame;
    quitter.send(
        std::vector<uint8_t>(half.begin(), half.begin() + static_cast<std::ptrdiff_t>(half.size() / 2)));

    // A peer whose frame is out answers its pings from then on, as any peer does, the first time
    // 200 ms later: a ping it could not answer while its frame went out has a pong time-out from
    // the frame's end, as from any ping.
    auto answerPings = [](TestClient& client) {
        while (auto frame = client.readFrame(std::chrono::milliseconds(1)))
            if (frame->opcode == 9)
                client.sendFrame(10, frame->text());
    };
    for (std::size_t piece = 0;; ++piece) {
        bool sending = false;
        for (SlowPeer& peer : peers) {
            const std::size_t at = piece * peer.pieceBytes;
            if (at >= peer.frame.size()) {
                if (std::chrono::steady_clock::now() - peer.sentAt >= std::chrono::milliseconds(200))
                    answerPings(*peer.client);
                continue;
            }
            sending = true;
            const auto begin = peer.frame.begin() + static_cast<std::ptrdiff_t>(at);
            const auto end = peer.frame.begin() +
                             static_cast<std::ptrdiff_t>(std::min(peer.frame.size(), at + peer.pieceBytes));
            ASSERT_NO_THROW(peer.client->send(std::vector<uint8_t>(begin, end)))
                << "the peer was closed after " << at << " bytes of its frame of " << peer.frame.size();
            peer.sentAt = std::chrono::steady_clock::now();
        }
        if (!sending)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(receivedMutex);
        return received.size() == 2;
    }));
    {
        std::lock_guard lock(receivedMutex);
        std::sort(received.begin(), received.end());
        EXPECT_EQ(received, (std::vector<std::size_t>{256 * 576, 2048 * 600}));
    }
    // Answering, both peers stay past several cycles.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
        for (SlowPeer& peer : peers)
            answerPings(*peer.client);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (SlowPeer& peer : peers)
        EXPECT_FALSE(peer.client->ended());

    // The peer that stopped halfway through its frame was ended by the heartbeat.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && quitter.readFrame(std::chrono::seconds(10))) {
    }
    EXPECT_TRUE(quitter.ended());
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(errors, 0);
    server.stop();
}

// A handler that hands messages to another thread and holds only the socket reads gets the whole
// messages that one read brought in, each held in turn, without waiting for the first answer; a
// ping among them, and everything after it, waits until every hold is released. The answers,
// sent from another thread with the release, keep their order.
TEST(WebSocketServerThreads, HeldSocketReadsPassTheWholeMessagesAlreadyRead) {
    std::mutex mutex;
    std::vector<std::string> received;
    std::shared_ptr<WebSocketServerSession> held;
    WebSocketServer server("127.0.0.1", 0);
    server.onNewSession([&](WebSocketSession& s) {
        auto& session = static_cast<WebSocketServerSession&>(s);
        // The heartbeat's one ping at open goes unanswered, and costs nothing.
        s.pingIntervalMs = 3'600'000;
        s.pongTimeoutMs = 3'600'000;
        s.onMessageHandler = [&](const std::vector<uint8_t>& payload, bool) {
            session.holdSocketReads();
            std::lock_guard lock(mutex);
            received.emplace_back(payload.begin(), payload.end());
            held = session.shared_from_this();
        };
    });
    server.start();
    TestClient client(static_cast<uint16_t>(server.getPort()));
    ASSERT_NE(client.upgrade().find("101"), std::string::npos);
    const auto count = [&] {
        std::lock_guard lock(mutex);
        return received.size();
    };
    // One write, read at once by the server.
    std::vector<uint8_t> burst;
    for (const auto& [opcode, text] : std::vector<std::pair<uint8_t, std::string>>{
             {1, "first"}, {2, "second"}, {9, "ping"}, {1, "third"}}) {
        const auto frame = TestClient::frame(opcode, text);
        burst.insert(burst.end(), frame.begin(), frame.end());
    }
    client.send(burst);
    ASSERT_TRUE(eventually([&] { return count() == 2; }));
    // Held: neither the ping nor the message behind it is taken, however long the answers take.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(count(), 2u);
    EXPECT_FALSE(client.readDataFrame(std::chrono::milliseconds(100)).has_value());

    // Answered from this thread: the first answer releases one hold of two, so nothing moves yet.
    held->sendThenReleaseReads(bytes("answer first"), true, 1024);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(count(), 2u);
    held->sendThenReleaseReads(bytes("answer second"), true, 1024);
    ASSERT_TRUE(eventually([&] { return count() == 3; }));
    held->sendThenReleaseReads(bytes("answer third"), true, 1024);

    std::vector<std::pair<int, std::string>> frames;
    while (frames.size() < 4) {
        const auto frame = client.readDataFrame(std::chrono::seconds(10));
        if (!frame)
            break;
        frames.emplace_back(frame->opcode, frame->text());
    }
    EXPECT_EQ(frames, (std::vector<std::pair<int, std::string>>{
                          {1, "answer first"}, {1, "answer second"}, {10, "ping"}, {1, "answer third"}}));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(received, (std::vector<std::string>{"first", "second", "third"}));
    }
    EXPECT_FALSE(client.ended());
    server.stop();
    held.reset();
}

// Messages sent from another thread in a burst are handed to the network thread together; they
// keep their order, and a close the same thread sends after them still comes after the last.
TEST(WebSocketServerThreads, ABurstFromAnotherThreadKeepsItsOrderAndACloseAfterItComesLast) {
    std::shared_ptr<WebSocketServerSession> opened;
    std::mutex mutex;
    WebSocketServer server("127.0.0.1", 0);
    server.onNewSession([&](WebSocketSession& s) {
        s.pingIntervalMs = 3'600'000;
        s.pongTimeoutMs = 3'600'000;
        auto& session = static_cast<WebSocketServerSession&>(s);
        s.onOpenHandler = [&] {
            std::lock_guard lock(mutex);
            opened = session.shared_from_this();
        };
    });
    server.start();
    TestClient client(static_cast<uint16_t>(server.getPort()));
    ASSERT_NE(client.upgrade().find("101"), std::string::npos);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return opened != nullptr;
    }));
    constexpr int kMessages = 2000;
    std::thread sender([session = opened] {
        for (int i = 0; i < kMessages; ++i)
            session->send(bytes("message " + std::to_string(i)), i % 2 == 0, 1024);
        session->close(bytes(std::string("\x03\xe8", 2)));
    });
    std::vector<std::string> received;
    bool closed = false;
    while (!closed) {
        const auto frame = client.readDataFrame(std::chrono::seconds(20));
        if (!frame)
            break;
        if (frame->opcode == 8)
            closed = true;
        else
            received.push_back(frame->text());
    }
    sender.join();
    EXPECT_TRUE(closed);
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kMessages));
    for (int i = 0; i < kMessages; ++i)
        EXPECT_EQ(received[static_cast<std::size_t>(i)], "message " + std::to_string(i));
    server.stop();
    std::lock_guard lock(mutex);
    opened.reset();
}

// Requests a peer sent without waiting, answered one by one from a worker thread: the answers
// ready while others are still owed wait for those (up to the gather time), so they reach the peer
// 16 to a write rather than one each, in order and all of them. A request alone is answered at once.
TEST(WebSocketServerThreads, AnswersOwedToMessagesReadTogetherGoOutSixteenToAWrite) {
    constexpr int kMessages = 64;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<std::shared_ptr<WebSocketServerSession>, std::string>> work;
    bool ending = false;
    WebSocketServer server("127.0.0.1", 0);
    WebSocketServer::Limits limits;
    // Long enough that a slow machine does not end a gathering early, and far beyond the time a
    // loaded machine takes to answer a request alone; the default is 500 us.
    limits.replyGatherTime = std::chrono::seconds(3);
    server.setLimits(limits);
    server.onNewSession([&](WebSocketSession& s) {
        s.pingIntervalMs = 3'600'000;
        s.pongTimeoutMs = 3'600'000;
        auto& session = static_cast<WebSocketServerSession&>(s);
        s.onMessageHandler = [&](const std::vector<uint8_t>& payload, bool) {
            session.holdSocketReads();
            std::lock_guard lock(mutex);
            work.emplace_back(session.shared_from_this(), std::string(payload.begin(), payload.end()));
            wake.notify_one();
        };
    });
    // Each answer takes the worker 200 us: one write per answer would leave time for each.
    std::thread worker([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return ending || !work.empty(); });
            if (work.empty())
                return;
            auto [session, text] = std::move(work.front());
            work.pop_front();
            lock.unlock();
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
            while (std::chrono::steady_clock::now() < until) {
            }
            session->sendThenReleaseReads(bytes("answer to " + text), true, 1024);
            session.reset();
            lock.lock();
        }
    });
    server.start();
    TestClient client(static_cast<uint16_t>(server.getPort()));
    ASSERT_NE(client.upgrade().find("101"), std::string::npos);

    // The kernel's count of segments with data that reached the client (its tcp_info goes on past
    // the part the C library declares).
    struct TcpCounts {
        tcp_info known;
        uint64_t pacingRate, maxPacingRate, bytesAcked, bytesReceived;
        uint32_t segmentsOut, segmentsIn, notSentBytes, minRtt, dataSegmentsIn, dataSegmentsOut;
    };
    const auto dataSegmentsIn = [&] {
        TcpCounts counts{};
        socklen_t size = sizeof counts;
        if (::getsockopt(client.fd(), IPPROTO_TCP, TCP_INFO, &counts, &size) != 0 ||
            size < offsetof(TcpCounts, dataSegmentsOut))
            return -1L;
        return static_cast<long>(counts.dataSegmentsIn);
    };
    const long before = dataSegmentsIn();
    ASSERT_GE(before, 0) << "no data segment count from the kernel";

    std::vector<uint8_t> burst;
    for (int i = 0; i < kMessages; ++i) {
        const auto frame = TestClient::frame(1, "request " + std::to_string(i));
        burst.insert(burst.end(), frame.begin(), frame.end());
    }
    client.send(burst);
    for (int i = 0; i < kMessages; ++i) {
        const auto frame = client.readDataFrame(std::chrono::seconds(20));
        ASSERT_TRUE(frame) << "after " << i << " answers";
        EXPECT_EQ(frame->text(), "answer to request " + std::to_string(i));
    }
    // 64 one by one; gathered, four writes of 16 on a quiet machine. On two busy cores the server
    // reads the burst in more pieces, each piece's last answer going without waiting (15 seen), so
    // the bound is half of one a message: still far from the writes one by one.
    EXPECT_LE(dataSegmentsIn() - before, kMessages / 2);

    // Nothing else owed: a request alone is answered without waiting for company.
    const auto start = std::chrono::steady_clock::now();
    client.sendFrame(1, "alone");
    const auto alone = client.readDataFrame(std::chrono::seconds(10));
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->text(), "answer to alone");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    {
        std::lock_guard lock(mutex);
        ending = true;
        wake.notify_one();
    }
    worker.join();
    server.stop();
}

// What a handler on the network thread sends leaves once its wake-up ends. Peers that keep the
// thread busy with dear handlers (an accept turn under a flood makes a session for each of dozens)
// must not make that end wait for hundreds of them: an echo made there is answered about as soon as
// a plain HTTP request to the same server at the same moments, whose answer is written at once.
TEST(WebSocketServerThreads, AReplyMadeOnTheNetworkThreadLeavesWhileOtherPeersKeepItBusy) {
    WebSocketServer server("127.0.0.1", 0);
    server.onHttpRequest(http::HttpMethod::GET, "/dear",
                         [](http::HttpRequest&, http::HttpResponse& response, const auto&) {
                             std::this_thread::sleep_for(std::chrono::milliseconds(4));
                             response = http::HttpResponse::ok("", "text/plain");
                         });
    server.onHttpRequest(http::HttpMethod::GET, "/plain",
                         [](http::HttpRequest&, http::HttpResponse& response, const auto&) {
                             response = http::HttpResponse::ok("", "text/plain");
                         });
    server.onNewSession([](WebSocketSession& session) {
        session.pingIntervalMs = 3'600'000;
        session.pongTimeoutMs = 3'600'000;
        session.onMessageHandler = [&session](const std::vector<uint8_t>& payload, bool isText) {
            session.send(payload, isText, 1024);
        };
    });
    server.start();
    const auto port = static_cast<uint16_t>(server.getPort());

    // Two peers, each with a dear request always on its way (a connection each, as the server
    // answers one request a connection): the thread is never out of work.
    constexpr int kBusyPeers = 2;
    std::atomic<bool> ending{false};
    std::atomic<int> dearAnswers{0};
    std::vector<std::thread> busy;
    const auto stopBusy = [&] {
        ending = true;
        for (auto& thread : busy)
            thread.join();
        busy.clear();
    };
    const std::unique_ptr<void, std::function<void(void*)>> stopAtExit(&busy, [&](void*) { stopBusy(); });
    for (int i = 0; i < kBusyPeers; ++i)
        busy.emplace_back([&] {
            while (!ending.load()) {
                TestClient peer(port);
                peer.send("GET /dear HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                if (peer.readHead().find(" 200 ") == std::string::npos)
                    return;
                ++dearAnswers;
            }
        });
    TestClient session(port);
    ASSERT_NE(session.upgrade().find("101"), std::string::npos);
    ASSERT_TRUE(eventually([&] { return dearAnswers.load() >= kBusyPeers * 10; }, std::chrono::seconds(60)));

    using Ms = std::chrono::duration<double, std::milli>;
    std::vector<double> echoes, plains;
    for (int i = 0; i < 20; ++i) {
        auto start = std::chrono::steady_clock::now();
        session.sendFrame(1, "echo " + std::to_string(i));
        const auto echo = session.readDataFrame(std::chrono::seconds(30));
        ASSERT_TRUE(echo) << "echo " << i;
        EXPECT_EQ(echo->text(), "echo " + std::to_string(i));
        echoes.push_back(Ms(std::chrono::steady_clock::now() - start).count());
        start = std::chrono::steady_clock::now();
        TestClient plain(port);
        plain.send("GET /plain HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_NE(plain.readHead().find(" 200 "), std::string::npos) << "plain request " << i;
        plains.push_back(Ms(std::chrono::steady_clock::now() - start).count());
    }
    stopBusy();
    server.stop();

    std::sort(echoes.begin(), echoes.end());
    std::sort(plains.begin(), plains.end());
    std::string seen;
    for (std::size_t i = 0; i < echoes.size(); ++i)
        seen += std::to_string(static_cast<int>(echoes[i])) + "/" +
                std::to_string(static_cast<int>(plains[i])) + " ";
    std::cout << "echo / plain request, ms, in order: " << seen << "\n";
    // The echo waits for its read's turn, the end of the wake-up and the turn of its write; the plain
    // request for its read's turn alone: about as long on a quiet machine and on a loaded one.
    // Held until 512 handlers had run, a wake-up took some hundred dear requests, and the median
    // echo six to ten times the plain request's.
    EXPECT_LT(echoes[echoes.size() / 2], 3 * plains[plains.size() / 2])
        << "echo / plain request, ms, in order: " << seen;
}

TEST(WebSocketServerThreads, StopWithOpenSessionsRunsNoHandler) {
    WebSocketServer server("127.0.0.1", 0);
    std::atomic<int> opened{0}, ended{0};
    server.onNewSession([&](WebSocketSession& session) {
        // The clients never answer pings: every monitor is waiting for its first pong when stop
        // cuts the wait short, which counts a miss but must not report anything.
        session.pingIntervalMs = 20;
        session.pongTimeoutMs = 5000;
        session.onOpenHandler = [&] { ++opened; };
        session.onCloseHandler = [&] { ++ended; };
        session.onErrorHandler = [&](const std::string&) { ++ended; };
        session.onMessageHandler = [&](const std::vector<uint8_t>&, bool) { ++ended; };
    });
    server.start();
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<TestClient>(static_cast<uint16_t>(server.getPort())));
        ASSERT_NE(clients.back()->upgrade().find("101"), std::string::npos);
    }
    ASSERT_TRUE(eventually([&] { return opened == 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server.stop();
    for (auto& c : clients) {
        c->readUntilClosed();
        EXPECT_TRUE(c->ended());
    }
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(server.getSession(0), nullptr);
}

TEST(WebSocketServerThreads, HeartbeatSettingsOfUpToTwoToThe64AreTakenAsAHundredYears) {
    for (const uint64_t huge : {UINT64_MAX, UINT64_MAX / 2}) {
        SCOPED_TRACE(huge);
        WebSocketServer server("127.0.0.1", 0);
        server.onNewSession([huge](WebSocketSession& session) {
            session.pingIntervalMs = huge;
            session.pongTimeoutMs = huge;
        });
        server.start();
        TestClient client(static_cast<uint16_t>(server.getPort()));
        ASSERT_NE(client.upgrade().find("101"), std::string::npos);
        // The first ping goes out at once (however long a loaded machine takes to send it); the
        // next not before a hundred years.
        const auto first = client.readFrame(std::chrono::seconds(10));
        ASSERT_TRUE(first);
        EXPECT_EQ(first->opcode, 9);
        int morePings = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < end) {
            const auto frame = client.readFrame(std::chrono::milliseconds(50));
            morePings += frame && frame->opcode == 9;
        }
        EXPECT_EQ(morePings, 0);
        client.sendFrame(1, "still open");
        server.stop();
    }
}

TEST(WebSocketServerThreads, OutOfDescriptorsPausesAcceptingInsteadOfSpinning) {
    if (&__ubsan_handle_dynamic_type_cache_miss != nullptr)
        GTEST_SKIP() << "dynamic type checks need descriptors; this runs in the ThreadSanitizer build";
    LogCollector log;
    WebSocketServer server("127.0.0.1", 0);
    server.onHttpRequest(http::HttpMethod::GET, "/hello",
                         [](http::HttpRequest&, http::HttpResponse& response, const auto&) {
                             response = http::HttpResponse::ok("hello", "text/plain");
                         });
    server.start();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server.getPort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    std::vector<int> fillers;
    {
        // Not one descriptor left for the server to accept with.
        DescriptorLimit limit(static_cast<rlim_t>(*std::max_element(clients.begin(), clients.end()) + 1));
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            fillers.push_back(fd);
        for (const int fd : clients)
            ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0); // the backlog takes them
        ASSERT_TRUE(eventually([&] { return log.contains("Too many open files"); }));
        const double before = cpuSecondsOfThisProcess();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_LT(cpuSecondsOfThisProcess() - before, 0.15) << "the network thread spins";
        EXPECT_EQ(linesContaining(log, "Too many open files"), 1u);
        for (const int fd : fillers)
            ::close(fd);
    }
    // Descriptors again: the waiting connections are taken within one pause and answered.
    for (const int fd : clients) {
        const std::string request = "GET /hello HTTP/1.1\r\n\r\n";
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    }
    for (const int fd : clients) {
        std::string response;
        char chunk[4096];
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 5000) > 0) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            response.append(chunk, static_cast<size_t>(n));
        }
        EXPECT_NE(response.find("\r\n\r\nhello"), std::string::npos);
        ::close(fd);
    }
    EXPECT_TRUE(log.contains("Descriptors available again"));
}

TEST(WebSocketServerThreads, PeersThatStopReadingAreHeldToATotalAndTheOneHoldingMostEnds) {
    // Three peers that read nothing are sent 16 MiB each from one thread, well within the 64 MiB a
    // connection may hold, while another thread sends a peer that reads 100 small messages. With a
    // total of 8 MiB for all connections, the connections holding the most end with "Send queue
    // full" until the rest fits, and the reading peer gets every message; with no total, none ends.
    constexpr int kStalled = 3;
    constexpr int kBlocks = 64; // of 256 KiB, to each peer that reads nothing
    constexpr int kSmall = 100;
    for (const std::size_t total : {std::size_t(8) << 20, std::size_t(0)}) {
        SCOPED_TRACE("total limit " + std::to_string(total));
        ErrorRecordingServer server(totalSendQueue(total));
        std::vector<std::unique_ptr<TestClient>> peers;
        std::vector<std::shared_ptr<WebSocketServerSession>> sessions;
        for (int i = 0; i < kStalled; ++i) {
            sessions.push_back(server.connect(peers, 4096));
            ASSERT_TRUE(sessions.back());
        }
        const auto readerSession = server.connect(peers);
        ASSERT_TRUE(readerSession);
        TestClient& reader = *peers.back();

        std::thread small([&] {
            for (int i = 0; i < kSmall; ++i)
                readerSession->send(std::vector<uint8_t>(1024, static_cast<uint8_t>(i)), false, 104857600);
        });
        const std::vector<uint8_t> block(256 * 1024, 0x5A);
        for (int i = 0; i < kBlocks * kStalled; ++i)
            if (const auto& session = sessions[static_cast<std::size_t>(i % kStalled)]; session->isOpen())
                session->send(block, false, 104857600);
        small.join();
        int received = 0;
        while (received < kSmall)
            if (const auto frame = reader.readDataFrame(); frame && frame->payload.size() == 1024)
                ++received;
            else
                break;
        EXPECT_EQ(received, kSmall);
        EXPECT_TRUE(readerSession->isOpen());

        const auto held = [&] {
            uint64_t sum = readerSession->queuedSendBytes();
            for (const auto& session : sessions)
                sum += session->queuedSendBytes();
            return sum;
        };
        if (total != 0) {
            EXPECT_TRUE(eventually([&] { return held() <= total; })) << held() << " bytes still queued";
            EXPECT_GE(server.endedWithSendQueueFull(0, kStalled), 1);
        } else {
            EXPECT_GT(held(), uint64_t(8) << 20);
            for (uint32_t i = 0; i < kStalled; ++i)
                EXPECT_TRUE(server.errorsOf(i).empty()) << "peer " << i;
        }
        EXPECT_TRUE(server.errorsOf(kStalled).empty()) << "the reading peer";
    }
}

TEST(WebSocketServerThreads, MessagesHeldByTheirHandlerAreHeldToATotalAndTheRestWaitUnread) {
    // Six peers send one message of 512 KiB each to a server whose handler keeps every message
    // until another thread, standing for a busy request thread, lets go of it one at a time. With a
    // total of 1 MiB no more than two are held at once and the others wait unread until there is
    // room; every peer is served in the end and none is closed. With no total, all six are taken
    // while nothing has been let go of.
    constexpr int kPeers = 6;
    constexpr std::size_t kMessage = 512 * 1024;
    for (const std::size_t total : {std::size_t(1) << 20, std::size_t(0)}) {
        SCOPED_TRACE("total limit " + std::to_string(total));
        // Declared before the server, so they outlive the handlers it runs while it stops.
        std::mutex mutex;
        std::vector<std::shared_ptr<void>> held; // the oldest first
        int mostHeld = 0;
        int received = 0;
        int errors = 0;
        WebSocketServer server("127.0.0.1", 0);
        WebSocketServer::Limits limits;
        limits.maxTotalReceiveQueueBytes = total;
        server.setLimits(limits);
        server.onNewSession([&](WebSocketSession& s) {
            auto& session = static_cast<WebSocketServerSession&>(s);
            s.onMessageHandler = [&](const std::vector<uint8_t>& payload, bool) {
                session.holdReads();
                auto token = session.keepReceived();
                std::lock_guard lock(mutex);
                EXPECT_EQ(payload.size(), kMessage);
                EXPECT_EQ(token != nullptr, total != 0);
                held.push_back(std::move(token));
                mostHeld = std::max(mostHeld, static_cast<int>(held.size()));
                ++received;
            };
            s.onErrorHandler = [&](const std::string&) {
                std::lock_guard lock(mutex);
                ++errors;
            };
        });
        server.start();
        const auto port = static_cast<uint16_t>(server.getPort());
        std::vector<std::unique_ptr<TestClient>> peers;
        for (int i = 0; i < kPeers; ++i) {
            peers.push_back(std::make_unique<TestClient>(port));
            ASSERT_NE(peers.back()->upgrade().find("101"), std::string::npos);
        }
        // Sent from threads of their own: a peer the server does not read from may block in send.
        const std::vector<uint8_t> message = TestClient::frame(2, std::string(kMessage, 'm'));
        std::vector<std::thread> senders;
        for (auto& peer : peers)
            senders.emplace_back([&message, client = peer.get()] {
                try {
                    client->send(message);
                } catch (const std::exception&) {
                }
            });
        const auto count = [&] {
            std::lock_guard lock(mutex);
            return received;
        };
        if (total == 0) {
            EXPECT_TRUE(eventually([&] { return count() == kPeers; }));
        } else {
            // The stand-in request thread: once no message has come for a pause long enough for a
            // server that ignored the total to take more, it lets go of the oldest. (The parts of
            // messages on their way count as they arrive, so the total may be reached before two
            // whole messages are held.)
            int lastCount = -1;
            for (int n = 0; n < 600 && count() < kPeers; ++n) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                std::shared_ptr<void> oldest;
                std::lock_guard lock(mutex);
                if (received == lastCount && !held.empty()) {
                    oldest = std::move(held.front());
                    held.erase(held.begin());
                }
                lastCount = received;
            }
            EXPECT_EQ(count(), kPeers);
        }
        for (auto& sender : senders)
            sender.join();
        std::lock_guard lock(mutex);
        if (total != 0)
            EXPECT_LE(mostHeld * kMessage, total);
        else
            EXPECT_EQ(mostHeld, kPeers);
        EXPECT_EQ(errors, 0);
        held.clear();
    }
}

TEST(WebSocketServerThreads, OverTheTotalWhileTheNetworkThreadIsBusyThePeerHoldingTheMostEndsNotTheFirstQueued) {
    // While the network thread is held, nothing reaches any socket: a peer that reads is queued 64
    // short messages first, then two peers that read nothing are queued 1 MiB each, which takes the
    // total of 1 MiB over (what each holds beyond its first message counts). How long a queue has waited then says nothing of its peer (every socket
    // has room): one of the two holding the most ends, and the reader gets every message.
    constexpr int kShort = 64;
    constexpr uint32_t kReader = 0;
    ErrorRecordingServer server(totalSendQueue(std::size_t(1) << 20));
    std::vector<std::unique_ptr<TestClient>> peers;
    std::vector<std::shared_ptr<WebSocketServerSession>> sessions;
    for (int i = 0; i < 4; ++i) {
        sessions.push_back(server.connect(peers, i == 0 ? 0 : 4096));
        ASSERT_TRUE(sessions.back());
    }
    ASSERT_TRUE(server.holdNetworkThread(*peers[3]));
    for (int i = 0; i < kShort; ++i)
        sessions[kReader]->send(std::vector<uint8_t>(1024, static_cast<uint8_t>(i)), false, 104857600);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::vector<uint8_t> block(256 * 1024, 0x5A);
    for (int i = 0; i < 4; ++i)
        for (int peer = 1; peer <= 2; ++peer)
            sessions[static_cast<std::size_t>(peer)]->send(block, false, 104857600);
    server.release();

    for (int i = 0; i < kShort; ++i) {
        const auto frame = peers[kReader]->readDataFrame(std::chrono::seconds(30));
        ASSERT_TRUE(frame) << "message " << i << "; the reader's errors: " << server.errorsOf(kReader).size();
        EXPECT_EQ(frame->payload, std::vector<uint8_t>(1024, static_cast<uint8_t>(i)));
    }
    EXPECT_TRUE(eventually([&] { return server.anyErrors(); }));
    EXPECT_TRUE(server.errorsOf(kReader).empty()) << "the reading peer";
    EXPECT_TRUE(sessions[kReader]->isOpen());
    EXPECT_EQ(server.errorsOf(1).size() + server.errorsOf(2).size(), 1u);
}

TEST(WebSocketServerThreads, ConnectionsWaitingForReceiveRoomWaitIdle) {
    // One message of 600 KiB is kept by its handler; two peers then each send the first 200 KiB of a
    // message in pieces, which fit the total of 1 MiB, and a second piece, which does not. Both wait
    // for room with what they hold, behind the kept message: nothing they can do changes that, so the
    // network thread idles while they wait. Once the kept message is let go of, both messages arrive.
    constexpr std::size_t kKept = 600 * 1024;
    constexpr std::size_t kPiece = 200 * 1024;
    // Declared before the server, so they outlive the handlers it runs while it stops.
    std::mutex mutex;
    std::shared_ptr<void> kept;
    std::vector<std::size_t> received;
    WebSocketServer server("127.0.0.1", 0);
    WebSocketServer::Limits limits;
    limits.maxTotalReceiveQueueBytes = std::size_t(1) << 20;
    server.setLimits(limits);
    server.onNewSession([&](WebSocketSession& s) {
        auto& session = static_cast<WebSocketServerSession&>(s);
        s.onMessageHandler = [&](const std::vector<uint8_t>& payload, bool) {
            std::lock_guard lock(mutex);
            if (payload.size() == kKept) {
                session.holdReads();
                kept = session.keepReceived();
            }
            received.push_back(payload.size());
        };
    });
    server.start();
    const auto port = static_cast<uint16_t>(server.getPort());
    TestClient keeper(port), first(port), second(port);
    for (TestClient* peer : {&keeper, &first, &second})
        ASSERT_NE(peer->upgrade().find("101"), std::string::npos);
    const auto count = [&] {
        std::lock_guard lock(mutex);
        return received.size();
    };
    keeper.send(TestClient::frame(2, std::string(kKept, 'k')));
    ASSERT_TRUE(eventually([&] { return count() == 1; }));
    first.send(TestClient::frame(2, std::string(kPiece, 'a'), false));
    second.send(TestClient::frame(2, std::string(kPiece, 'b'), false));
    // Time for both first pieces to be read before the pieces that wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    first.send(TestClient::frame(0, std::string(kPiece, 'a')));
    second.send(TestClient::frame(0, std::string(kPiece, 'b')));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const double before = cpuSecondsOfThisProcess();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double busy = cpuSecondsOfThisProcess() - before;
    EXPECT_LT(busy, 0.5) << "processor seconds used in one second of waiting";
    EXPECT_EQ(count(), 1u);

    {
        std::lock_guard lock(mutex);
        kept.reset();
    }
    EXPECT_TRUE(eventually([&] { return count() == 3; }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(received, (std::vector<std::size_t>{kKept, 2 * kPiece, 2 * kPiece}));
}

TEST(WebSocketServerThreads, OneMessageLargerThanTheTotalReachesAPeerThatReads) {
    // As by a connection's own bound, a connection with nothing queued takes one message of any
    // allowed size: a reply larger than the total of all connections is sent, and what follows it
    // while it is on its way (a notification, a ping) ends nothing.
    ErrorRecordingServer server(totalSendQueue(std::size_t(1) << 20));
    std::vector<std::unique_ptr<TestClient>> peers;
    const auto session = server.connect(peers);
    ASSERT_TRUE(session);
    TestClient& reader = *peers.back();

    const std::vector<uint8_t> reply(std::size_t(2) << 20, 0x78);
    session->send(reply, true, 104857600);
    session->send(bytes("after"), true, 104857600);
    const auto frame = reader.readDataFrame(std::chrono::seconds(30));
    ASSERT_TRUE(frame) << "ended: " << reader.ended() << ", errors: " << server.errorsOf(0).size() << " "
                       << (server.errorsOf(0).empty() ? "" : server.errorsOf(0).front()) << ", received "
                       << reader.buffered().size();
    EXPECT_EQ(frame->opcode, 1);
    EXPECT_TRUE(frame->payload == reply);
    const auto after = reader.readDataFrame(std::chrono::seconds(30));
    ASSERT_TRUE(after);
    EXPECT_EQ(std::string(after->payload.begin(), after->payload.end()), "after");
    EXPECT_TRUE(session->isOpen());
    const auto errors = server.errorsOf(0);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST(WebSocketServerThreads, OverTheTotalPeersThatStoppedReadingEndBeforeOneThatReadsHoweverMuchItHolds) {
    // Three peers that read nothing and one that reads slowly are each sent two messages of 4 MiB:
    // beyond the first message of each, which is always taken, just within the total. While the
    // reader is taking its first, it is sent one more: now it holds the most and takes the total
    // over, yet a peer that stopped reading ends, and the reader gets all three.
    constexpr int kStalled = 3;
    constexpr std::size_t kMessage = std::size_t(4) << 20;
    constexpr std::size_t kMore = 128 * 1024;
    constexpr int kMessages = 2;
    // Each message counts its 10-byte frame head and its queue entry besides its payload.
    ErrorRecordingServer server(totalSendQueue((kStalled + 1) * (kMessage + 10 + 128) + 64 * 1024));
    std::vector<std::unique_ptr<TestClient>> peers;
    std::vector<std::shared_ptr<WebSocketServerSession>> sessions;
    for (int i = 0; i <= kStalled; ++i) {
        // The last is the reader; small receive buffers make the others stall soon.
        sessions.push_back(server.connect(peers, i < kStalled ? 4096 : 16384));
        ASSERT_TRUE(sessions.back());
    }
    TestClient* reader = peers.back().get();

    const std::vector<uint8_t> message(kMessage, 0x5A);
    for (int i = 0; i < kMessages; ++i)
        for (const auto& session : sessions)
            session->send(message, false, 104857600);
    // Reads a piece at a time, so the messages take it a while.
    const std::size_t expected = kMessages * (kMessage + 10) + (kMore + 4);
    std::atomic<std::size_t> received{0};
    std::thread reading([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (reader->buffered().size() < expected && std::chrono::steady_clock::now() < deadline) {
            if (!reader->pump(std::chrono::milliseconds(50)))
                break;
            received = reader->buffered().size();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    EXPECT_TRUE(eventually([&] { return received.load() >= 512 * 1024; }, std::chrono::seconds(30)));
    sessions[kStalled]->send(std::vector<uint8_t>(kMore, 0x33), false, 104857600);
    reading.join();

    for (int i = 0; i < kMessages; ++i) {
        const auto frame = reader->readDataFrame(std::chrono::seconds(1));
        ASSERT_TRUE(frame);
        EXPECT_TRUE(frame->payload == message);
    }
    const auto more = reader->readDataFrame(std::chrono::seconds(1));
    ASSERT_TRUE(more);
    EXPECT_EQ(more->payload.size(), kMore);
    EXPECT_TRUE(sessions[kStalled]->isOpen());
    EXPECT_TRUE(eventually([&] { return server.anyErrors(); }));
    EXPECT_TRUE(server.errorsOf(kStalled).empty()) << "the reading peer";
    EXPECT_EQ(server.endedWithSendQueueFull(0, kStalled), 1);
}

// A route that takes its body in pieces on a worker thread of its own: the pieces come in order and
// no larger than the limit, the connection reads no further than the piece the worker holds, and
// the network thread answers other requests while the worker is stuck.
TEST(WebSocketServerThreads, ABodyHandedToAWorkerComesPieceByPieceWhileOthersAreServed) {
    constexpr std::size_t kPiece = 4096;
    WebSocketServer server("127.0.0.1", 0);
    WebSocketServer::Limits limits;
    limits.bodyPieceBytes = kPiece;
    server.setLimits(limits);
    server.onHttpRequest(http::HttpMethod::GET, "/hello", [](http::HttpRequest&, http::HttpResponse& response, const auto&) {
        response = http::HttpResponse::ok("hello", "text/plain");
    });

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> tasks;
    bool gateOpen = false;
    bool ending = false;
    std::thread worker([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return ending || (gateOpen && !tasks.empty()); });
            if (tasks.empty())
                return;
            auto task = std::move(tasks.front());
            tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    });
    const std::thread::id workerId = worker.get_id();
    struct Seen {
        std::string body;
        std::size_t largestPiece = 0;
        bool allOnWorker = true;
    };
    auto seen = std::make_shared<Seen>(); // written by the worker only, read after the answer
    std::atomic<std::size_t> received{0};
    server.onHttpRequest(
        http::HttpMethod::POST, "/up",
        [&](http::HttpRequest& request, http::HttpResponse&, const auto&) {
            request.bodyWorker = [&](std::function<void()> task) {
                std::lock_guard lock(mutex);
                tasks.push_back(std::move(task));
                changed.notify_all();
            };
            request.onBodyChunk = [&, seen](const std::vector<uint8_t>& piece, bool) {
                seen->body.append(piece.begin(), piece.end());
                seen->largestPiece = std::max(seen->largestPiece, piece.size());
                seen->allOnWorker = seen->allOnWorker && std::this_thread::get_id() == workerId;
                received += piece.size();
                return true;
            };
            http::HttpRequest* owner = &request;
            request.onBodyComplete = [owner, seen](bool success, const std::string&) {
                owner->sendResponse(http::HttpResponse::ok(success ? std::to_string(seen->body.size()) : "failed", "text/plain"));
            };
        },
        WebSocketServer::RouteOptions{true, {}, true});
    server.start();
    const auto port = static_cast<uint16_t>(server.getPort());

    std::string body(100 * 1024, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + i % 26);
    TestClient upload(port);
    upload.send("POST /up HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    std::thread sender([&] { upload.send(body); });
    // The worker is stuck before its first piece: the connection has handed it one and waits.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return !tasks.empty();
    }));
    TestClient hello(port);
    hello.send("GET /hello HTTP/1.1\r\n\r\n");
    EXPECT_NE(hello.readUntilClosed().find("\r\n\r\nhello"), std::string::npos);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(tasks.size(), 1u) << "one piece at a time";
        gateOpen = true;
        changed.notify_all();
    }
    EXPECT_NE(upload.readUntilClosed().find("\r\n\r\n" + std::to_string(body.size())), std::string::npos);
    sender.join();
    server.stop();
    {
        std::lock_guard lock(mutex);
        ending = true;
        changed.notify_all();
    }
    worker.join();
    EXPECT_EQ(received.load(), body.size());
    EXPECT_EQ(seen->body, body);
    EXPECT_LE(seen->largestPiece, kPiece);
    EXPECT_TRUE(seen->allOnWorker);
}

// Sessions whose requests another thread answers, each slower than the idle time, keep their
// slots while newcomers of their address take those of the idle sessions; the idle times are read
// from a third thread meanwhile.
TEST(WebSocketServerThreads, NewcomersTakeTheSlotsOfIdleSessionsNeverOfOnesWaitingForAnAnswer) {
    // Nothing here hangs on how fast a loaded machine runs the threads: the answers are owed until
    // the newcomers have come, however long that takes, and a newcomer stays fresh for the whole
    // eviction time while the next ones come.
    constexpr auto kEviction = std::chrono::milliseconds(2000);
    WebSocketServer server("127.0.0.1", 0);
    WebSocketServer::Limits limits;
    limits.maxConnections = 16;
    limits.maxConnectionShare = 0.25; // 4 per address
    limits.idleSessionEviction = kEviction;
    server.setLimits(limits);
    std::atomic<int> closes{0}, errors{0}, held{0};
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::vector<std::thread> answerers;
    std::mutex answerersMutex;
    server.onNewSession([&](WebSocketSession& session) {
        session.onCloseHandler = [&] { ++closes; };
        session.onErrorHandler = [&](const std::string&) { ++errors; };
        auto* serverSession = dynamic_cast<WebSocketServerSession*>(&session);
        session.onMessageHandler = [&, serverSession](const std::vector<uint8_t>& payload, bool) {
            serverSession->holdSocketReads();
            ++held;
            std::lock_guard lock(answerersMutex);
            answerers.emplace_back([self = serverSession->shared_from_this(), payload, released] {
                released.wait();
                self->sendThenReleaseReads(payload, true, 1024);
            });
        };
    });
    server.start();
    const auto port = static_cast<uint16_t>(server.getPort());
    std::vector<std::unique_ptr<TestClient>> idle;
    for (int i = 0; i < 2; ++i) {
        idle.push_back(std::make_unique<TestClient>(port));
        ASSERT_NE(idle.back()->upgrade().find("101"), std::string::npos);
    }
    const auto idleSince = std::chrono::steady_clock::now();
    std::atomic<bool> done{false};
    std::atomic<int> answers{0};
    std::vector<std::thread> busy;
    // Kept open until the end: a client that closed would count among the closes.
    std::vector<std::shared_ptr<TestClient>> busyClients;
    for (int i = 0; i < 2; ++i) {
        auto client = busyClients.emplace_back(std::make_shared<TestClient>(port));
        ASSERT_NE(client->upgrade().find("101"), std::string::npos);
        client->sendFrame(1, "slow");
        busy.emplace_back([client, &answers] {
            const auto answer = client->readDataFrame(std::chrono::seconds(60));
            if (answer && answer->text() == "slow")
                ++answers;
        });
    }
    ASSERT_TRUE(eventually([&] { return held == 2; }, std::chrono::seconds(30)));
    std::thread watcher([&] {
        while (!done)
            for (uint32_t id = 0; id < 8; ++id)
                if (const auto session = server.getSession(id))
                    (void)session->quietSince();
    });
    // The two that never sent are idle for longer than the eviction time; the two owed an answer
    // have sent nothing for as long, and are still never taken.
    std::this_thread::sleep_until(idleSince + kEviction + std::chrono::milliseconds(300));
    TestClient first(port), second(port), third(port);
    EXPECT_NE(first.upgrade().find("101"), std::string::npos);
    EXPECT_NE(second.upgrade().find("101"), std::string::npos);
    EXPECT_EQ(third.upgrade().rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u);
    for (const auto& client : idle) {
        auto frame = client->readFrame();
        while (frame && frame->opcode == 9)
            frame = client->readFrame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->opcode, 8);
    }
    release.set_value();
    EXPECT_TRUE(eventually([&] { return answers == 2; }, std::chrono::seconds(60)));
    // The two idle ones only.
    EXPECT_EQ(closes, 2);
    EXPECT_EQ(errors, 0);
    done = true;
    watcher.join();
    for (auto& t : busy)
        t.join();
    server.stop();
    for (auto& t : answerers)
        t.join();
}
