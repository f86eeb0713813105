#include <zentrova/network/websocket/HandshakeKeys.h>
#include <zentrova/network/websocket/WebSocketServer.h>
#include <zentrova/network/websocket/WebSocketServerSession.h>

#include <tests/network/server/DescriptorLimit.h>
#include <tests/network/server/TestClient.h>
#include <tests/network/websocket/LogCollector.h>
#include <tests/support/ProcessStatus.h>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace zentrova;
using namespace zentrova::websocket;
using zentrova::test::DescriptorLimit;
using zentrova::test::eventually;
using zentrova::test::processStatusKilobytes;
using zentrova::test::TestClient;
using zentrova::websocket::test::LogCollector;

namespace {

std::string httpGet(uint16_t port, const std::string& method, const std::string& target) {
    TestClient client(port);
    client.send(method + " " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    return client.readUntilClosed();
}

void addHello(const WebSocketServer& server) {
    server.onHttpRequest(http::HttpMethod::GET, "/hello",
                         [](http::HttpRequest&, http::HttpResponse& response, const auto&) {
                             response = http::HttpResponse::ok("hello", "text/plain");
                         });
}

// Echoes every message and counts what each handler saw.
struct EchoCounters {
    std::atomic<int> opened{0}, closed{0}, errors{0}, messages{0};
    std::mutex mutex;
    std::vector<std::string> errorTexts;
};

void echoSessions(const WebSocketServer& server, std::shared_ptr<EchoCounters> counters) {
    server.onNewSession([counters](WebSocketSession& session) {
        session.onOpenHandler = [counters] { ++counters->opened; };
        session.onCloseHandler = [counters] { ++counters->closed; };
        session.onErrorHandler = [counters](const std::string& text) {
            std::lock_guard lock(counters->mutex);
            counters->errorTexts.push_back(text);
            ++counters->errors;
        };
        session.onMessageHandler = [&session, counters](const std::vector<uint8_t>& payload, bool isText) {
            ++counters->messages;
            session.send(payload, isText, 104857600);
        };
    });
}

} // namespace

TEST(WebSocketServer, ListensOnAllIPv4AddressesForAnEmptyHostAndStar) {
    for (const std::string host : {"", "*"}) {
        WebSocketServer server(host, 0);
        addHello(server);
        server.start();
        EXPECT_NE(server.getPort(), 0u);
        EXPECT_NE(httpGet(static_cast<uint16_t>(server.getPort()), "GET", "/hello").find("\r\n\r\nhello"),
                  std::string::npos)
            << "host '" << host << "'";
    }
}

TEST(WebSocketServer, ListensOnIPv6ForDoubleColon) {
    WebSocketServer server("::", 0);
    addHello(server);
    server.start();
    EXPECT_NE(httpGet(static_cast<uint16_t>(server.getPort()), "GET", "/hello").find("hello"),
              std::string::npos);
}

TEST(WebSocketServer, ConstructorThrowsWhenThePortIsTaken) {
    WebSocketServer first("127.0.0.1", 0);
    EXPECT_THROW(WebSocketServer("127.0.0.1", first.getPort()), std::system_error);
}

TEST(WebSocketServer, ConstructorThrowsForMissingCertificateFiles) {
    EXPECT_THROW(WebSocketServer(0, "/nonexistent/cert.pem", "/nonexistent/key.pem"), std::system_error);
}

TEST(WebSocketServer, NumbersConnectionsFromZeroWhateverTheyCarry) {
    WebSocketServer server("127.0.0.1", 0);
    addHello(server);
    std::mutex mutex;
    std::vector<uint32_t> ids;
    server.onNewSession([&](WebSocketSession& base) {
        std::lock_guard lock(mutex);
        ids.push_back(static_cast<WebSocketServerSession&>(base).getSessionId());
    });
    server.start();
    const auto port = static_cast<uint16_t>(server.getPort());
    httpGet(port, "GET", "/hello");
    {
        TestClient ws(port);
        EXPECT_NE(ws.upgrade().find("101 Switching Protocols"), std::string::npos);
    }
    httpGet(port, "GET", "/hello");
    std::lock_guard lock(mutex);
    EXPECT_EQ(ids, (std::vector<uint32_t>{0, 1, 2}));
}

TEST(WebSocketServer, FirstRegisteredRouteWinsAndMethodsMatchExactly) {
    WebSocketServer server("127.0.0.1", 0);
    server.onHttpRequest(http::HttpMethod::GET, "/items/{id}",
                         [](http::HttpRequest&, http::HttpResponse& r, const auto& p) {
                             r = http::HttpResponse::ok("first " + p.at("id"), "text/plain");
                         });
    server.onHttpRequest(http::HttpMethod::GET, "/items/*",
                         [](http::HttpRequest&, http::HttpResponse& r, const auto&) {
                             r = http::HttpResponse::ok("second", "text/plain");
                         });
    EXPECT_THROW(server.onHttpRequest(http::HttpMethod::GET, "/bad/{x", [](auto&, auto&, const auto&) {}),
                 std::runtime_error);
    server.start();
    const auto port = static_cast<uint16_t>(server.getPort());
    EXPECT_NE(httpGet(port, "GET", "/items/42").find("\r\n\r\nfirst 42"), std::string::npos);
    EXPECT_EQ(httpGet(port, "get", "/items/42").rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
    EXPECT_EQ(httpGet(port, "GET", "/bad/{x").rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
}

TEST(WebSocketServer, RoutesDecideOnTheHeadBeforeAnyBodyByteIsRead) {
    WebSocketServer server("127.0.0.1", 0);
    std::atomic<int> handled{0};
    auto count = [&handled](http::HttpRequest& request, http::HttpResponse& r, const auto&) {
        ++handled;
        r = http::HttpResponse::ok(std::to_string(request.body.size()), "text/plain");
    };
    WebSocketServer::RouteOptions guarded;
    guarded.admit = [](const http::HttpRequest& request) -> std::optional<http::HttpResponse> {
        if (request.getHeader("X-Key") == "k")
            return std::nullopt;
        return http::HttpResponse::plainText(401, "Unauthorized", "no key");
    };
    server.onHttpRequest(http::HttpMethod::POST, "/guarded", count, guarded);
    server.onHttpRequest(http::HttpMethod::GET, "/bare", count, WebSocketServer::RouteOptions{false, {}});
    server.start();
    const auto port = static_cast<uint16_t>(server.getPort());
    // Each head announces a body that never comes: a refusal must not wait for it.
    struct Case {
        std::string head;
        std::string answer;
    };
    for (const Case& c : std::vector<Case>{
             {"POST /guarded HTTP/1.1\r\nHost: x\r\nContent-Length: 50000000\r\n\r\n", "HTTP/1.1 401 Unauthorized\r\n"},
             {"GET /bare HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\n", "HTTP/1.1 413 Payload Too Large\r\n"},
             {"PUT /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n", "HTTP/1.1 404 Not Found\r\n"},
         }) {
        TestClient client(port);
        client.send(c.head);
        EXPECT_EQ(client.readHead().rfind(c.answer, 0), 0u) << c.head;
    }
    EXPECT_EQ(handled.load(), 0);
    // Admitted requests are read and handled as before.
    TestClient admitted(port);
    admitted.send("POST /guarded HTTP/1.1\r\nHost: x\r\nX-Key: k\r\nContent-Length: 3\r\n\r\nabc");
    EXPECT_NE(admitted.readUntilClosed().find("\r\n\r\n3"), std::string::npos);
    EXPECT_NE(httpGet(port, "GET", "/bare").find("\r\n\r\n0"), std::string::npos);
    EXPECT_EQ(handled.load(), 2);
}

TEST(WebSocketServer, RefusesAPortAboveTheLastOne) {
    // The resolver would otherwise take 70000 as 4464.
    EXPECT_THROW(WebSocketServer("127.0.0.1", 70000), std::system_error);
    EXPECT_THROW(WebSocketServer(65537), std::system_error);
}

TEST(WebSocketServer, SecondStartWarnsAndKeepsServing) {
    LogCollector log;
    WebSocketServer server("127.0.0.1", 0);
    addHello(server);
    server.start();
    server.start();
    EXPECT_TRUE(log.contains("[WebSocketServer] Server is already running"));
    EXPECT_NE(httpGet(static_cast<uint16_t>(server.getPort()), "GET", "/hello").find("hello"),
              std::string::npos);
}

// The socket inodes a process holds open ("socket:[123]" links under /proc/<pid>/fd).
std::set<std::string> socketsHeldBy(pid_t pid) {
    std::set<std::string> sockets;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code readError;
        const auto target = std::filesystem::read_symlink(entry.path(), readError).string();
        if (!readError && target.rfind("socket:", 0) == 0)
            sockets.insert(target);
    }
    return sockets;
}

// A host that starts another program while the server runs must not hand it the server's sockets:
// the child would keep the port taken and keep connections open that the server has closed.
// The child's descriptors are looked at directly, while the server's listener and connection are
// open: binding the port again afterwards would also meet any other program that took the port.
TEST(WebSocketServer, AChildProcessInheritsNeitherTheListenerNorAConnection) {
    const auto before = socketsHeldBy(::getpid());
    pid_t child = -1;
    {
        WebSocketServer server("127.0.0.1", 0);
        addHello(server);
        server.start();
        const auto port = static_cast<uint16_t>(server.getPort());
        TestClient client(port);
        client.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_NE(client.readHead().find("200"), std::string::npos);

        // The server's sockets: the listener and its end of the connection. The client's end is the
        // test's own and is left out.
        const auto clientEnd =
            std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(client.descriptor())).string();
        std::set<std::string> opened;
        for (const auto& socket : socketsHeldBy(::getpid()))
            if (!before.count(socket) && socket != clientEnd)
                opened.insert(socket);
        ASSERT_GE(opened.size(), 2u) << "the listener and the accepted connection";

        char program[] = "sleep";
        char seconds[] = "30";
        char* argv[] = { program, seconds, nullptr };
        // posix_spawn returns once the child has run exec, so its descriptor table is final here.
        ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
        std::vector<std::string> inherited;
        for (const auto& socket : socketsHeldBy(child))
            if (opened.count(socket))
                inherited.push_back(socket);
        EXPECT_TRUE(inherited.empty()) << "the child holds " << inherited.size() << " of the server's sockets";

        server.stop();
        client.readUntilClosed(std::chrono::seconds(5));
        EXPECT_TRUE(client.ended()) << "the connection stayed open after the server stopped";
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST(WebSocketServer, StopWithoutStartDoesNothingAndRestartServesOnTheSamePort) {
    WebSocketServer server("127.0.0.1", 0);
    addHello(server);
    server.stop();
    EXPECT_FALSE(server.isRunning());
    const auto port = static_cast<uint16_t>(server.getPort());
    for (int round = 0; round < 3; ++round) {
        server.start();
        EXPECT_TRUE(server.isRunning());
        EXPECT_EQ(server.getPort(), port);
        EXPECT_NE(httpGet(port, "GET", "/hello").find("\r\n\r\nhello"), std::string::npos)
            << "round " << round;
        server.stop();
        EXPECT_FALSE(server.isRunning());
    }
}

TEST(WebSocketServer, RefusedPathGetsNotFoundAndNoHandlerRuns) {
    WebSocketServer server("127.0.0.1", 0);
    auto counters = std::make_shared<EchoCounters>();
    echoSessions(server, counters);
    server.onValidateWebSocketPath([](const std::string& path) { return path == "/allowed"; });
    server.start();
    TestClient client(static_cast<uint16_t>(server.getPort()));
    EXPECT_EQ(client.upgrade("/other").rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
    client.readUntilClosed();
    EXPECT_TRUE(client.ended());
    TestClient allowed(static_cast<uint16_t>(server.getPort()));
    EXPECT_NE(allowed.upgrade("/allowed").find("101"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return counters->opened == 1; }));
    EXPECT_EQ(counters->closed + counters->errors, 0);
}

TEST(WebSocketServer, UpgradeWithoutKeyOrVersionIsRefusedWith400) {
    WebSocketServer server("127.0.0.1", 0);
    server.start();
    TestClient client(static_cast<uint16_t>(server.getPort()));
    client.send("GET /x HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
    EXPECT_EQ(client.readHead(),
              "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nSec-WebSocket-Version: 13\r\n"
              "Content-Length: 15\r\n\r\n");
}

TEST(WebSocketServer, BroadcastReachesOpenSessionsOnlyNeverAnHttpExchange) {
    WebSocketServer server("127.0.0.1", 0);
    std::atomic<bool> handlerRan{false};
    server.onHttpRequest(
        http::HttpMethod::POST, "/wait", [&](http::HttpRequest& request, http::HttpResponse& r, const auto&) {
            handlerRan = true;
            r = http::HttpResponse::ok(std::string(request.body.begin(), request.body.end()), "text/plain");
        });
    auto counters = std::make_shared<EchoCounters>();
    echoSessions(server, counters);
    server.start();
    const auto port = static_cast<uint16_t>(server.getPort());
    TestClient ws(port);
    ASSERT_NE(ws.upgrade().find("101"), std::string::npos);
    ASSERT_TRUE(eventually([&] { return counters->opened == 1; }));
    TestClient http(port);
    http.send("POST /wait HTTP/1.1\r\nContent-Length: 10\r\n\r\nhalf.");
    TestClient handshaking(port);
    handshaking.send("GET / HTTP/1.1\r\nUpgrade: websocket\r\n");
    ASSERT_TRUE(eventually([&] { return server.getSession(2) != nullptr; }));

    server.broadcast({'n', 'e', 'w', 's'}, true);
    const auto frame = ws.readDataFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->text(), "news");

    http.send("done!");
    const std::string response = http.readUntilClosed();
    EXPECT_EQ(response,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\nhalf.done!");
    handshaking.pump(std::chrono::milliseconds(200));
    EXPECT_TRUE(handshaking.buffered().empty());
}

TEST(WebSocketServer, OnlyCheckedConnectionsTakeSlotsAndOneOverTheLimitGets503) {
    WebSocketServer server("127.0.0.1", 0);
    WebSocketServer::Limits limits;
    limits.maxConnections = 2;
    limits.maxConnectionShare = 1; // both from one address
    server.setLimits(limits);
    addHello(server);
    server.start();
    const auto port = static_cast<uint16_t>(server.getPort());
    // Connections that sent nothing yet hold no slot: two sessions behind them open.
    TestClient silentA(port), silentB(port), silentC(port);
    auto a = std::make_unique<TestClient>(port);
    TestClient b(port);
    ASSERT_NE(a->upgrade().find("101"), std::string::npos);
    ASSERT_NE(b.upgrade().find("101"), std::string::npos);
    // They take both slots: the next checked request is answered 503, not cut off.
    TestClient c(port);
    c.send("GET /hello HTTP/1.1\r\n\r\n");
    EXPECT_EQ(c.readUntilClosed().rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u);
    TestClient d(port);
    EXPECT_EQ(d.upgrade().rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u);
    // A slot freed is a slot taken again.
    a.reset();
    EXPECT_TRUE(eventually([&] { return httpGet(port, "GET", "/hello").find("hello") != std::string::npos; }));
}

// For `span` (one round at least), every 100 ms: each sender sends a text message and reads its
// echo, each pinger sends a ping and reads its pong.
void keepSending(const std::vector<TestClient*>& senders, const std::vector<TestClient*>& pingers,
                 std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    do {
        for (TestClient* client : senders) {
            client->sendFrame(1, "busy");
            const auto echo = client->readDataFrame(std::chrono::seconds(5));
            ASSERT_TRUE(echo && echo->text() == "busy");
        }
        for (TestClient* client : pingers) {
            client->sendFrame(9, "p");
            for (auto frame = client->readFrame(std::chrono::seconds(5)); frame && frame->opcode != 10;
                 frame = client->readFrame(std::chrono::seconds(5))) {
            }
        }
        usleep(100'000);
    } while (std::chrono::steady_clock::now() < until);
}

uint16_t closeCode(const std::optional<zentrova::test::ClientFrame>& frame) {
    return frame ? frame->closeCode() : 0;
}

// The next frame that is not one of the heartbeat's pings.
std::optional<zentrova::test::ClientFrame> nextFrameButPings(TestClient& client) {
    auto frame = client.readFrame(std::chrono::seconds(10));
    while (frame && frame->opcode == 9)
        frame = client.readFrame(std::chrono::seconds(10));
    return frame;
}

TEST(WebSocketServer, AnIdleSessionOfAFullAddressGivesItsSlotOnceWithClose1013) {
    LogCollector log;
    WebSocketServer server("127.0.0.1", 0);
    WebSocketServer::Limits limits;
    limits.maxConnections = 8;
    limits.maxConnectionShare = 0.5; // 4 per address
    limits.idleSessionEviction = std::chrono::milliseconds(1500);
    server.setLimits(limits);
    auto counters = std::make_shared<EchoCounters>();
    echoSessions(server, counters);
    server.start();
    const auto port = static_cast<uint16_t>(server.getPort());
    std::vector<std::unique_ptr<TestClient>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<TestClient>(port));
        ASSERT_NE(held.back()->upgrade().find("101"), std::string::npos);
    }
    // None has been idle long yet: the address is full.
    EXPECT_EQ(TestClient(port).upgrade().rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u);
    // Three keep sending; the first only pings, which costs a peer nothing and is no activity.
    keepSending({held[1].get(), held[2].get(), held[3].get()}, {held[0].get()},
                std::chrono::milliseconds(1800));
    auto newcomer = std::make_unique<TestClient>(port);
    ASSERT_NE(newcomer->upgrade().find("101"), std::string::npos);
    EXPECT_EQ(closeCode(nextFrameButPings(*held[0])), 1013);
    held[0]->readUntilClosed();
    EXPECT_TRUE(held[0]->ended());
    EXPECT_TRUE(eventually([&] { return counters->closed == 1; }));
    // Its peer goes too: the connection (the first, id 0) is removed.
    held[0].reset();
    EXPECT_TRUE(eventually([&] { return server.getSession(0) == nullptr; }));
    EXPECT_EQ(counters->errors, 0);
    EXPECT_TRUE(log.contains(
        "Connection limit of 4 per address reached: closed the session from 127.0.0.1 idle for"));
    // Its removal gave nothing back a second time: the three and the newcomer fill the address.
    keepSending({held[1].get(), held[2].get(), held[3].get(), newcomer.get()}, {},
                std::chrono::milliseconds(0));
    EXPECT_EQ(TestClient(port).upgrade().rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u);
    for (int i = 1; i < 4; ++i) {
        held[i]->sendFrame(1, "still here");
        const auto echo = held[i]->readDataFrame();
        ASSERT_TRUE(echo);
        EXPECT_EQ(echo->text(), "still here");
    }
    // Another address still has its own four.
    TestClient other(port, "127.0.0.1", 0, "127.0.0.2");
    EXPECT_NE(other.upgrade().find("101"), std::string::npos);
}

TEST(WebSocketServer, AFullPoolTakesTheIdleSessionOfTheAddressHoldingTheMost) {
    WebSocketServer server("127.0.0.1", 0);
    WebSocketServer::Limits limits;
    limits.maxConnections = 4;
    limits.maxConnectionShare = 0.75; // 3 per address
    limits.idleSessionEviction = std::chrono::milliseconds(300);
    server.setLimits(limits);
    auto counters = std::make_shared<EchoCounters>();
    echoSessions(server, counters);
    server.start();
    const auto port = static_cast<uint16_t>(server.getPort());
    // The idlest session is on the address holding one, but the address holding three gives.
    TestClient lone(port, "127.0.0.1", 0, "127.0.0.2");
    ASSERT_NE(lone.upgrade().find("101"), std::string::npos);
    usleep(50'000);
    std::vector<std::unique_ptr<TestClient>> many;
    for (int i = 0; i < 3; ++i) {
        many.push_back(std::make_unique<TestClient>(port));
        ASSERT_NE(many.back()->upgrade().find("101"), std::string::npos);
    }
    usleep(600'000);
    TestClient newcomer(port, "127.0.0.1", 0, "127.0.0.3");
    ASSERT_NE(newcomer.upgrade().find("101"), std::string::npos);
    EXPECT_EQ(closeCode(nextFrameButPings(*many[0])), 1013);
    lone.sendFrame(1, "here");
    const auto echo = lone.readDataFrame();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->text(), "here");
}

// A session whose handler holds its message is busy, however long the answer takes.
TEST(WebSocketServer, ASessionWhoseMessageIsBeingHandledIsNotIdle) {
    WebSocketServer server("127.0.0.1", 0);
    WebSocketServer::Limits limits;
    limits.maxConnections = 1;
    limits.maxConnectionShare = 1;
    limits.idleSessionEviction = std::chrono::milliseconds(200);
    server.setLimits(limits);
    std::weak_ptr<WebSocketServerSession> holding;
    std::mutex mutex;
    server.onNewSession([&](WebSocketSession& session) {
        session.onMessageHandler = [&](const std::vector<uint8_t>&, bool) {
            auto* own = dynamic_cast<WebSocketServerSession*>(&session);
            own->holdReads();
            std::lock_guard lock(mutex);
            holding = own->shared_from_this();
        };
    });
    server.start();
    const auto port = static_cast<uint16_t>(server.getPort());
    TestClient busy(port);
    ASSERT_NE(busy.upgrade().find("101"), std::string::npos);
    busy.sendFrame(1, "a long request");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return !holding.expired();
    }));
    usleep(600'000);
    EXPECT_EQ(TestClient(port).upgrade().rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u);
    // Answered: idle from then on, and made room for once that has lasted.
    {
        std::lock_guard lock(mutex);
        const auto session = holding.lock();
        ASSERT_NE(session, nullptr);
        session->releaseReads();
    }
    usleep(600'000);
    TestClient newcomer(port);
    EXPECT_NE(newcomer.upgrade().find("101"), std::string::npos);
    EXPECT_EQ(closeCode(nextFrameButPings(busy)), 1013);
}

// How many of the clients the server has closed on (each is read for a moment if still open).
std::size_t closedCount(const std::vector<std::unique_ptr<TestClient>>& clients) {
    std::size_t closed = 0;
    for (const auto& client : clients) {
        if (!client->ended())
            client->pump(std::chrono::milliseconds(5));
        closed += client->ended() ? 1 : 0;
    }
    return closed;
}

TEST(WebSocketServer, AFullUncheckedPoolMakesRoomFromTheAddressHoldingTheMost) {
    WebSocketServer server("127.0.0.1", 0);
    WebSocketServer::Limits limits;
    limits.maxUncheckedConnections = 8;
    limits.maxUncheckedShare = 0.5; // 4 per address
    server.setLimits(limits);
    addHello(server);
    server.start();
    const auto port = static_cast<uint16_t>(server.getPort());
    // Ten stalled heads from one address: the pool keeps eight. The two others go unanswered, as
    // newcomers closed at once for the part of a head they sent, or as the oldest, pushed out.
    std::vector<std::unique_ptr<TestClient>> stalled;
    for (int i = 0; i < 10; ++i) {
        stalled.push_back(std::make_unique<TestClient>(port));
        stalled.back()->send("GET /hello HTTP/1.1\r\n");
    }
    EXPECT_TRUE(eventually([&] { return closedCount(stalled) == 2; })) << closedCount(stalled);
    // Another address's stalled heads take room from the address holding the most, not from each other.
    std::vector<std::unique_ptr<TestClient>> others;
    for (int i = 0; i < 4; ++i) {
        others.push_back(std::make_unique<TestClient>(port, "127.0.0.1", 0, "127.0.0.2"));
        others.back()->send("GET /hello HTTP/1.1\r\n");
    }
    EXPECT_TRUE(eventually([&] { return closedCount(stalled) == 6; })) << closedCount(stalled);
    EXPECT_EQ(closedCount(others), 0u);
    for (const auto& client : stalled)
        EXPECT_TRUE(client->buffered().empty());
    // The pool is full of stalled heads, four per address: whole heads still get in, from a third
    // address and from one of the two.
    TestClient newcomer(port, "127.0.0.1", 0, "127.0.0.3");
    newcomer.send("GET /hello HTTP/1.1\r\n\r\n");
    EXPECT_NE(newcomer.readUntilClosed().find("hello"), std::string::npos);
    TestClient sameAddress(port);
    sameAddress.send("GET /hello HTTP/1.1\r\n\r\n");
    EXPECT_NE(sameAddress.readUntilClosed().find("hello"), std::string::npos);
    // A stalled head that completes is served like any other.
    TestClient* open = nullptr;
    for (const auto& client : stalled)
        if (!client->ended() && open == nullptr)
            open = client.get();
    ASSERT_NE(open, nullptr);
    open->send("\r\n");
    EXPECT_NE(open->readUntilClosed().find("hello"), std::string::npos);
}

// A flood of stalled heads costs the server a look at each connection's bytes, not a session: a
// peer slowed down by its own flood sends its part of a head a while after connecting, and a
// connection taken before that came would get a session only to be pushed out by the next one.
// The part is there by the time the server takes the connection, so once the pool is full of its
// address's stalled heads the newcomer goes at accept, however late after connecting it was sent.
TEST(WebSocketServer, StalledHeadsSentAfterConnectingGetNoSessionOnceThePoolIsFull) {
    constexpr std::size_t kPool = 8;
    constexpr std::size_t kStalled = 40;
    // The kernel holds a connection for its bytes for about a second: a run whose sends came later
    // than this after its connects (a loaded machine held the test up) cannot tell, and is run again.
    constexpr auto kConclusive = std::chrono::milliseconds(800);
    for (int attempt = 1;; ++attempt) {
        SCOPED_TRACE(attempt);
        WebSocketServer server("127.0.0.1", 0);
        WebSocketServer::Limits limits;
        limits.maxUncheckedConnections = kPool;
        server.setLimits(limits);
        addHello(server);
        std::atomic<std::size_t> sessions{0};
        server.onNewSession([&](WebSocketSession&) { ++sessions; });
        server.start();
        const auto port = static_cast<uint16_t>(server.getPort());
        const auto connected = std::chrono::steady_clock::now();
        std::vector<std::unique_ptr<TestClient>> stalled;
        for (std::size_t i = 0; i < kStalled; ++i)
            stalled.push_back(std::make_unique<TestClient>(port));
        // A server that takes connections as they come has taken them all by now.
        eventually([&] { return sessions == kStalled; }, std::chrono::milliseconds(300));
        const std::size_t takenSilent = sessions;
        for (const auto& client : stalled)
            client->send("GET /hello HTTP/1.1\r\n");
        if (std::chrono::steady_clock::now() - connected > kConclusive && attempt < 5)
            continue;
        EXPECT_TRUE(eventually([&] { return closedCount(stalled) >= kStalled - kPool; }))
            << closedCount(stalled);
        EXPECT_EQ(sessions.load(), kPool) << takenSilent << " of the " << kStalled
                                          << " stalled heads were given a session before they sent anything";
        // Whoever sends a whole head still gets in, from the flood's own address too.
        TestClient honest(port);
        honest.send("GET /hello HTTP/1.1\r\n\r\n");
        EXPECT_NE(honest.readUntilClosed().find("\r\n\r\nhello"), std::string::npos);
        break;
    }
}

// A whole head the network thread has not read yet is not silence: a connection holding one is not
// pushed out of a full unchecked pool as a stalled head, however long the thread was kept from it.
// The pool holds one connection, the bystander's from another address, older than the grace a
// silent connection gets; a newcomer taken before its head is read would push it out.
TEST(WebSocketServer, AWholeHeadTheServerHasNotReadYetIsNotPushedOut) {
    enum class Late { HeadArrivesWhileHeld, TakenOnASlowTurn };
    for (const Late late : {Late::HeadArrivesWhileHeld, Late::TakenOnASlowTurn}) {
        SCOPED_TRACE(late == Late::HeadArrivesWhileHeld ? "head arrives while held" : "taken on a slow turn");
        WebSocketServer server("127.0.0.1", 0);
        WebSocketServer::Limits limits;
        limits.maxUncheckedConnections = 1;
        server.setLimits(limits);
        addHello(server);
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false, released = false;
        std::atomic<int> taken{0};
        std::atomic<bool> slowTurn{false};
        server.onNewSession([&](WebSocketSession& session) {
            ++taken;
            // The turn that takes the bystander lasts longer than the grace, as on a starved thread.
            if (slowTurn.exchange(false))
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
            session.onMessageHandler = [&](const std::vector<uint8_t>&, bool) {
                std::unique_lock lock(mutex);
                held = true;
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
            };
        });
        server.start();
        const auto port = static_cast<uint16_t>(server.getPort());
        TestClient holder(port);
        ASSERT_NE(holder.upgrade().find("101"), std::string::npos);
        const std::string head = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
        // A connection is taken once its first bytes are there: the newcomer sends its first at
        // once, so that it is taken while the network thread has the bystander's head unread.
        const std::string newcomerFirst = head.substr(0, 1);
        std::unique_ptr<TestClient> bystander;
        if (late == Late::HeadArrivesWhileHeld) {
            // Taken while it has sent nothing; its head comes while the network thread is held.
            bystander = std::make_unique<TestClient>(port, "127.0.0.1", 0, "127.0.0.2");
            ASSERT_TRUE(eventually([&] { return taken == 2; }));
        }
        holder.sendFrame(1, "hold the network thread");
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return held; }));
        }
        std::unique_ptr<TestClient> newcomer;
        if (late == Late::HeadArrivesWhileHeld) {
            // The newcomer waits in the backlog before the head arrives, so it is taken first.
            newcomer = std::make_unique<TestClient>(port);
            newcomer->send(newcomerFirst);
            bystander->send(head);
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        } else {
            // Both wait in the backlog, the bystander's head with it; the turn that takes them is slow.
            bystander = std::make_unique<TestClient>(port, "127.0.0.1", 0, "127.0.0.2");
            bystander->send(head);
            newcomer = std::make_unique<TestClient>(port);
            newcomer->send(newcomerFirst);
            slowTurn = true;
        }
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
        EXPECT_NE(bystander->readUntilClosed().find("\r\n\r\nhello"), std::string::npos);
        newcomer->send(head.substr(newcomerFirst.size()));
        EXPECT_NE(newcomer->readUntilClosed().find("\r\n\r\nhello"), std::string::npos);
    }
}

// After its answer a connection lingers for a while, reading and dropping what its peer still sends,
// so that the peer gets the answer before any reset. Peers that read their answers and hold their
// connections open cost the server what a lingering connection holds, each: not a large buffer.
TEST(WebSocketServer, AConnectionLingeringAfterItsAnswerHoldsNoLargeBuffer) {
    constexpr int kPeers = 400;
    WebSocketServer server("127.0.0.1", 0);
    WebSocketServer::Limits limits;
    limits.maxConnectionShare = 1;
    server.setLimits(limits);
    addHello(server);
    server.start();
    const auto port = static_cast<uint16_t>(server.getPort());
    // What the first connections cost the server once (its buffers, its allocator) is not counted.
    EXPECT_NE(httpGet(port, "GET", "/hello").find("\r\n\r\nhello"), std::string::npos);
    const long before = processStatusKilobytes("self", "VmRSS") * 1024;
    std::vector<std::unique_ptr<TestClient>> peers;
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(std::make_unique<TestClient>(port));
        peers.back()->send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    for (const auto& peer : peers)
        ASSERT_TRUE(eventually([&] {
            peer->pump(std::chrono::milliseconds(5));
            const std::string text(peer->buffered().begin(), peer->buffered().end());
            return text.find("\r\n\r\nhello") != std::string::npos;
        }));
    const long held = (processStatusKilobytes("self", "VmRSS") * 1024 - before) / kPeers;
    std::cout << "resident memory per lingering connection: " << held << " bytes\n";
    EXPECT_LT(held, 48 * 1024);
}

TEST(WebSocketServer, ThrowingNewSessionHandlerEndsOnlyThatConnection) {
    WebSocketServer server("127.0.0.1", 0);
    addHello(server);
    std::atomic<int> calls{0};
    server.onNewSession([&](WebSocketSession&) {
        if (calls++ == 0)
            throw std::runtime_error("owner mistake");
    });
    server.start();
    const auto port = static_cast<uint16_t>(server.getPort());
    TestClient first(port);
    first.readUntilClosed(std::chrono::seconds(5));
    EXPECT_TRUE(first.ended());
    EXPECT_NE(httpGet(port, "GET", "/hello").find("hello"), std::string::npos);
}

TEST(WebSocketServer, DestroyedFromItsOwnHandlerLogsAndDoesNotJoinItself) {
    LogCollector log;
    auto server = std::make_unique<WebSocketServer>("127.0.0.1", 0);
    std::atomic<bool> destroyed{false};
    server->onHttpRequest(http::HttpMethod::GET, "/quit",
                          [&](http::HttpRequest&, http::HttpResponse&, const auto&) {
                              server.reset();
                              destroyed = true;
                          });
    server->start();
    TestClient client(static_cast<uint16_t>(server->getPort()));
    client.send("GET /quit HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(eventually([&] { return destroyed.load(); }));
    client.readUntilClosed(std::chrono::seconds(5));
    EXPECT_TRUE(log.contains("destroyed on its own network thread"));
    // The detached network thread frees the server's internals as its loop returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

TEST(WebSocketServer, ConnectionLimitIsKeptBelowTheDescriptorLimit) {
    LogCollector log;
    DescriptorLimit limit(300);
    WebSocketServer server("127.0.0.1", 0);
    server.start();
    EXPECT_TRUE(log.contains("Connection limit lowered from 1024 to 172 to stay below the descriptor limit of 300"));
    server.stop();
}

TEST(WebSocketServer, AConnectionBehindManyStartingDownloadsWaitsForNoneOfTheirWrites) {
    // Forty downloads to peers that read nothing, and a short request behind them, all waiting in
    // the listen backlog while the network thread is held. Each download writes a piece, then the
    // next when that one is out, for as long as the kernel takes them: the short request must be
    // answered before the downloads' writes come round again, not after a round per download.
    constexpr int kDownloads = 40;
    WebSocketServer server("127.0.0.1", 0);
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, released = false;
    auto pieces = std::make_shared<std::atomic<int>>(0);
    std::atomic<int> piecesBeforeLate{-1};
    server.onHttpRequest(http::HttpMethod::GET, "/hold", [&](http::HttpRequest&, http::HttpResponse& response, const auto&) {
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
        response = http::HttpResponse::ok("released", "text/plain");
    });
    server.onHttpRequest(http::HttpMethod::GET, "/download", [&](http::HttpRequest&, http::HttpResponse& response, const auto&) {
        auto source = std::make_shared<http::HttpResponse::BodySource>();
        source->length = 1ull << 30;
        source->read = [pieces](uint64_t, uint8_t* out, std::size_t count) {
            pieces->fetch_add(1);
            std::memset(out, 'z', count);
            return true;
        };
        response.bodySource = source;
    });
    server.onHttpRequest(http::HttpMethod::GET, "/late", [&](http::HttpRequest&, http::HttpResponse& response, const auto&) {
        piecesBeforeLate = pieces->load();
        response = http::HttpResponse::ok("late", "text/plain");
    });
    server.start();
    const auto port = static_cast<uint16_t>(server.getPort());

    TestClient holder(port);
    holder.send("GET /hold HTTP/1.1\r\n\r\n");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return held; }));
    }
    std::vector<std::unique_ptr<TestClient>> downloads;
    for (int i = 0; i < kDownloads; ++i) {
        downloads.push_back(std::make_unique<TestClient>(port, "127.0.0.1", 4096));
        downloads.back()->send("GET /download HTTP/1.1\r\n\r\n");
    }
    TestClient late(port);
    late.send("GET /late HTTP/1.1\r\n\r\n");
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();

    EXPECT_NE(late.readUntilClosed(std::chrono::seconds(30)).find("\r\n\r\nlate"), std::string::npos);
    EXPECT_NE(holder.readUntilClosed(std::chrono::seconds(30)).find("\r\n\r\nreleased"), std::string::npos);
    ASSERT_GE(piecesBeforeLate.load(), 0);
    EXPECT_LT(piecesBeforeLate.load(), kDownloads) << "pieces written before the short request was read";
    // Every download did get under way.
    EXPECT_TRUE(eventually([&] { return pieces->load() >= kDownloads; }));
}
