/*
 * Apart from a check of the chunk format, each test runs a real server on the loopback address and
 * drives it over TCP with a raw client, checking the bytes that come back. The HTTP tests register
 * a route, start the server and write a request by hand. The WebSocket tests set a session's
 * handlers in onNewSession, upgrade, and then watch messages, close frames and the limits on what
 * may be queued. Handlers run on the server's side while the test waits, so what they share is
 * atomic or under a mutex, and waiting goes through eventually().
 */
#include <zentrova/network/websocket/WebSocketServer.h>
#include <zentrova/network/websocket/WebSocketServerSession.h>

#include <tests/network/server/ErrorRecordingServer.h>
#include <tests/network/server/TestClient.h>
#include <tests/network/websocket/LogCollector.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

using namespace zentrova;
using namespace zentrova::websocket;
using zentrova::test::ErrorRecordingServer;
using zentrova::test::eventually;
using zentrova::test::TestClient;
using zentrova::websocket::test::LogCollector;

namespace {

// What is kept of one delivered piece of a request body. The bytes themselves are left out, since
// the body is over 50 MiB and only the cuts and the end mark are checked.
struct Piece {
    size_t size;
    bool isLast;
};

// Changes the send queue bound alone; the other limits keep their defaults.
WebSocketServer::Limits sendQueue(std::size_t bytes) {
    WebSocketServer::Limits limits;
    limits.maxSendQueueBytes = bytes;
    return limits;
}

} // namespace

TEST(WebSocketServerSession, FormatsChunksInHttpChunkedFraming) {
    // The size line is in hexadecimal, lower case and without leading zeros: 5 gives "5", and 26,
    // being 16 + 10, gives "1a". The CRLF after the data is not counted in it.
    EXPECT_EQ(WebSocketServerSession::formatChunk({'h', 'e', 'l', 'l', 'o'}), "5\r\nhello\r\n");
    const std::vector<uint8_t> letters(26, 'a');
    EXPECT_EQ(WebSocketServerSession::formatChunk(letters), "1a\r\n" + std::string(26, 'a') + "\r\n");
}

TEST(WebSocketServerSession, StreamedBodyStartsWithTheBytesThatCameWithTheHead) {
    WebSocketServer server("127.0.0.1", 0);
    std::mutex mutex;
    std::vector<Piece> pieces;
    std::atomic<bool> complete{false};
    // The handler leaves `response` alone and sets two callbacks instead; the answer goes out
    // later, from onBodyComplete, once the whole body has passed through onBodyChunk.
    server.onHttpRequest(http::HttpMethod::POST, "/up",
                         [&](http::HttpRequest& request, http::HttpResponse&, const auto&) {
                             // The handler runs before the body is delivered: it knows the
                             // announced length, 50 MiB and one byte, but finds no body, even if
                             // some of it has already arrived with the head.
                             EXPECT_TRUE(request.body.empty());
                             EXPECT_EQ(request.contentLength, 52428801u);
                             request.onBodyChunk = [&](const std::vector<uint8_t>& chunk, bool isLast) {
                                 std::lock_guard lock(mutex);
                                 pieces.push_back({chunk.size(), isLast});
                                 return true;
                             };
                             // `send` is a local of this handler, which has returned by the time
                             // the body is complete, so the callback below takes it by value. Its
                             // other captures are the test's own locals.
                             auto send = request.sendResponse;
                             request.onBodyComplete = [&, send](bool success, const std::string& error) {
                                 EXPECT_TRUE(success) << error;
                                 // Set before the answer is sent, so a client that has read
                                 // "stored" is sure to find it true.
                                 complete = true;
                                 send(http::HttpResponse::ok("stored", "text/plain"));
                             };
                         });
    server.start();
    TestClient client(static_cast<uint16_t>(server.getPort()));
    client.send("POST /up HTTP/1.1\r\nContent-Length: 52428801\r\n\r\n" + std::string(1000, 'x'));
    // Nothing more is sent until the first piece has been delivered. Otherwise later bytes could
    // join the first 1000 and the sizes checked below would depend on timing.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return !pieces.empty();
    }));
    const std::string block(1 << 20, 'y');
    for (size_t sent = 1000; sent < 52428801;) {
        // The last block is shorter: after the first 1000 bytes come 49 full blocks of 1 MiB and
        // then 1047577 bytes, so the total is exactly the announced length.
        const size_t n = std::min(block.size(), 52428801 - sent);
        client.send(block.substr(0, n));
        sent += n;
    }
    EXPECT_NE(client.readUntilClosed(std::chrono::seconds(60)).find("stored"), std::string::npos);
    EXPECT_TRUE(complete);
    std::lock_guard lock(mutex);
    // The 1000 bytes that came with the head, six full pieces of 8 MiB and a rest of 2096153
    // bytes: 1 + 6 + 1 = 8. The client's 1 MiB writes leave no trace in the cuts.
    ASSERT_EQ(pieces.size(), 8u);
    EXPECT_EQ(pieces[0].size, 1000u);
    for (size_t i = 1; i < 7; ++i)
        EXPECT_EQ(pieces[i].size, 8388608u);
    EXPECT_EQ(pieces[7].size, 52428801u - 1000u - 6u * 8388608u);
    // Only the piece with index 7 carries the end mark; an earlier one would tell the handler that
    // the body was over too soon.
    for (size_t i = 0; i < pieces.size(); ++i)
        EXPECT_EQ(pieces[i].isLast, i == 7) << "piece " << i;
}

TEST(WebSocketServerSession, LargeBodyWithoutStreamingCallbacksGetsTheHandlersAnswerAtOnce) {
    LogCollector log;
    WebSocketServer server("127.0.0.1", 0);
    // Sets a status but no body callbacks, so there is nobody to hand the announced 60000000 bytes
    // to.
    server.onHttpRequest(http::HttpMethod::POST, "/up",
                         [](http::HttpRequest&, http::HttpResponse& response, const auto&) {
                             response.statusCode = 413;
                             response.statusMessage = "Payload Too Large";
                         });
    server.start();
    TestClient client(static_cast<uint16_t>(server.getPort()));
    // Only the head is sent. A server that waited for the body before answering would keep this
    // client waiting.
    client.send("POST /up HTTP/1.1\r\nContent-Length: 60000000\r\n\r\n");
    // The whole answer is compared: the status line and the empty line, with no header added and
    // no body.
    EXPECT_EQ(client.readUntilClosed(), "HTTP/1.1 413 Payload Too Large\r\n\r\n");
    EXPECT_TRUE(log.contains(
        "[WebSocketServerSession] Handler did not set up streaming callbacks for large request body"));
}

TEST(WebSocketServerSession, SecondResponseToOneRequestIsIgnored) {
    LogCollector log;
    WebSocketServer server("127.0.0.1", 0);
    server.onHttpRequest(http::HttpMethod::GET, "/twice",
                         [](http::HttpRequest& request, http::HttpResponse& response, const auto&) {
                             // This sends the first answer while the handler is still running. The
                             // session then finds `response` filled in as well when the handler
                             // returns.
                             request.sendResponse(http::HttpResponse::ok("first", "text/plain"));
                             response = http::HttpResponse::ok("second",
                                                               "text/plain"); // sent by the session: ignored
                         });
    server.start();
    TestClient client(static_cast<uint16_t>(server.getPort()));
    client.send("GET /twice HTTP/1.1\r\n\r\n");
    const std::string response = client.readUntilClosed();
    // The empty line before "first" shows that it is the body of the answer that went out;
    // "second" must appear nowhere, not even behind it.
    EXPECT_NE(response.find("\r\n\r\nfirst"), std::string::npos);
    EXPECT_EQ(response.find("second"), std::string::npos);
    // The client can see the connection close before the log line is written, so the log is
    // polled.
    EXPECT_TRUE(eventually([&] { return log.contains("already sent"); }));
}

TEST(WebSocketServerSession, ChunkProviderWithNothingYetDoesNotEndTheBody) {
    WebSocketServer server("127.0.0.1", 0);
    server.onHttpRequest(http::HttpMethod::GET, "/slow",
                         [](http::HttpRequest&, http::HttpResponse& response, const auto&) {
                             response.headers["Transfer-Encoding"] = "chunked";
                             // The provider is called after this handler has returned, so its
                             // counter lives on the heap and is shared with it.
                             auto calls = std::make_shared<int>(0);
                             response.chunkProvider = [calls](std::vector<uint8_t>& chunk) {
                                 const int call = (*calls)++;
                                 // Calls 0, 3 and 6 leave the chunk empty. Written out as it
                                 // stands, an empty chunk would be "0" and an empty line, which is
                                 // the end of a chunked body, so the client would lose the rest.
                                 if (call % 3 == 0)
                                     return true; // nothing yet, more to come
                                 chunk.assign(3, static_cast<uint8_t>('a' + call));
                                 // Calls 1, 2, 4, 5 and 7 give b, c, e, f and h. Call 7 returns
                                 // false with a filled chunk: its data is still sent, and only
                                 // then the end mark.
                                 return call < 7;
                             };
                         });
    server.start();
    TestClient client(static_cast<uint16_t>(server.getPort()));
    client.send("GET /slow HTTP/1.1\r\n\r\n");
    const std::string response = client.readUntilClosed();
    // Five chunks and one end mark, with nothing in between for the three empty calls.
    EXPECT_NE(response.find("\r\n\r\n3\r\nbbb\r\n3\r\nccc\r\n3\r\neee\r\n3\r\nfff\r\n3\r\nhhh\r\n0\r\n\r\n"),
              std::string::npos)
        << response;
}

namespace {

// A body source of `length` bytes 'a' to 'z' over and over; counts its reads, and fails those that
// reach `failFrom`.
std::shared_ptr<http::HttpResponse::BodySource> lettersSource(uint64_t length, uint64_t chunkSize,
                                                             std::shared_ptr<std::atomic<int>> reads,
                                                             uint64_t failFrom = UINT64_MAX) {
    auto source = std::make_shared<http::HttpResponse::BodySource>();
    source->length = length;
    // With 0 the tests below expect a Content-Length answer, with a size above 0 chunks of that
    // size.
    source->chunkSize = chunkSize;
    source->read = [reads, failFrom](uint64_t offset, uint8_t* out, std::size_t count) {
        // Counted before the check below, so failed reads are included.
        reads->fetch_add(1);
        // A read fails as a whole when it would go past `failFrom`: with 200000, one that ends
        // exactly there still succeeds. The default lies beyond the offsets used here, so such a
        // source does not fail.
        if (offset + count > failFrom)
            return false;
        // The letter depends on the offset in the whole body, not in this read, so the pieces join
        // seamlessly wherever they are cut.
        for (std::size_t i = 0; i < count; ++i)
            out[i] = static_cast<uint8_t>('a' + (offset + i) % 26);
        return true;
    };
    return source;
}

// The expected text for a stretch of lettersSource, by the same rule: letters(8, 8) is "ijklmnop".
std::string letters(uint64_t from, uint64_t count) {
    std::string text(count, '\0');
    for (uint64_t i = 0; i < count; ++i)
        text[i] = static_cast<char>('a' + (from + i) % 26);
    return text;
}

} // namespace

TEST(WebSocketServerSession, ASourcedBodyGoesOutWithItsLengthOrInChunksAndIsReadAsThePeerReads) {
    WebSocketServer server("127.0.0.1", 0);
    auto reads = std::make_shared<std::atomic<int>>(0);
    // One route serves the four kinds of source, chosen by the path; any name other than the first
    // three gets the 64 MiB one. They share one read counter.
    server.onHttpRequest(http::HttpMethod::GET, "/{kind}", [&](http::HttpRequest&, http::HttpResponse& response, const auto& p) {
        const std::string kind = p.at("kind");
        if (kind == "plain")
            response.bodySource = lettersSource(300000, 0, reads);
        else if (kind == "chunked")
            response.bodySource = lettersSource(20, 8, reads);
        else if (kind == "cut")
            response.bodySource = lettersSource(300000, 0, reads, 200000);
        else
            response.bodySource = lettersSource(64ull << 20, 0, reads);
    });
    server.start();
    const auto port = static_cast<uint16_t>(server.getPort());
    auto get = [&](const std::string& target) {
        TestClient client(port);
        client.send("GET " + target + " HTTP/1.1\r\n\r\n");
        return client.readUntilClosed();
    };

    const std::string plain = get("/plain");
    const auto headEnd = plain.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    // `headEnd` leaves out the CRLF of the last header, so the search asks for none after the
    // number; the header may stand last.
    EXPECT_NE(plain.substr(0, headEnd).find("\r\nContent-Length: 300000"), std::string::npos);
    EXPECT_EQ(plain.substr(headEnd + 4), letters(0, 300000));

    const std::string chunked = get("/chunked");
    // Twenty bytes in chunks of 8 make 8 + 8 + 4, then the end mark.
    EXPECT_EQ(chunked.substr(chunked.find("\r\n\r\n") + 4),
              "8\r\n" + letters(0, 8) + "\r\n8\r\n" + letters(8, 8) + "\r\n4\r\n" + letters(16, 4) + "\r\n0\r\n\r\n");

    // A source that cannot be read to its end ends the connection short of the announced length.
    const std::string cut = get("/cut");
    // The head has already gone out with a length of 300000 when a read fails, so the status can
    // no longer change; a short body is how the client can tell. The 4 is the empty line after the
    // head.
    EXPECT_LT(cut.size() - cut.find("\r\n\r\n") - 4, 300000u);

    // A peer that reads nothing: the source is read only as far as the connection drains.
    reads->store(0);
    TestClient stalled(port, "127.0.0.1", 4096);
    stalled.send("GET /huge HTTP/1.1\r\n\r\n");
    // Waits for the first read, so that the half second below measures a transfer under way and
    // not one that has yet to start.
    ASSERT_TRUE(eventually([&] { return reads->load() > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The 64 MiB go out in pieces of 128 KiB, so 64 reads are 8 MiB. A server that read ahead of
    // its peer would be far past that after half a second.
    EXPECT_LT(reads->load(), 64) << "of 512 pieces";
}

TEST(WebSocketServerSession, ReassembledMessageOverTheLimitClosesWith1009) {
    WebSocketServer server("127.0.0.1", 0);
    WebSocketServer::Limits limits;
    // The bound for a whole message, however many frames it comes in.
    limits.maxMessageBytes = 1000;
    server.setLimits(limits);
    std::atomic<int> messages{0};
    std::mutex mutex;
    std::string error;
    server.onNewSession([&](WebSocketSession& session) {
        session.onMessageHandler = [&](const std::vector<uint8_t>&, bool) { ++messages; };
        session.onErrorHandler = [&](const std::string& text) {
            std::lock_guard lock(mutex);
            error = text;
        };
    });
    server.start();
    TestClient client(static_cast<uint16_t>(server.getPort()));
    ASSERT_NE(client.upgrade().find("101"), std::string::npos);
    client.sendFrame(1, std::string(1000, 'a')); // exactly the limit: delivered
    // Each fragment of 600 bytes is within the limit; only their sum, 1200, is over it. A check of
    // single frames would let the message through.
    client.sendFrame(1, std::string(600, 'b'), false);
    client.sendFrame(0, std::string(600, 'c'));
    const auto close = client.readDataFrame();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->opcode, 8);
    // 0x03F1 is 3 * 256 + 241 = 1009, high byte first.
    EXPECT_EQ(close->payload, (std::vector<uint8_t>{0x03, 0xF1}));
    client.readUntilClosed();
    EXPECT_TRUE(client.ended());
    // Only the message of exactly 1000 bytes reached the handler; no part of the oversized one
    // did.
    EXPECT_EQ(messages, 1);
    std::lock_guard lock(mutex);
    EXPECT_EQ(error, "Message too big");
}

// A message still waiting to be handed to the connection when a close is asked for goes before
// it, and one sent after the close never overtakes it, whatever else waits with them.
TEST(WebSocketServerSession, AMessageSentAfterTheCloseNeverOvertakesIt) {
    WebSocketServer server("127.0.0.1", 0);
    server.onNewSession([](WebSocketSession& session) {
        // close() is called on the server's own session type. The cast holds because a
        // WebSocketServer's sessions are of that type.
        auto* serverSession = static_cast<WebSocketServerSession*>(&session);
        session.onMessageHandler = [serverSession](const std::vector<uint8_t>&, bool) {
            // The three calls run back to back inside one handler, so they can still be waiting
            // together when the connection gets to them; their order has to survive that.
            serverSession->send({'e', 'a', 'r', 'l', 'y'}, true, 104857600);
            // 0x03E8 is 1000, a normal closure.
            serverSession->close({0x03, 0xE8});
            serverSession->send({'l', 'a', 't', 'e'}, true, 104857600);
        };
    });
    server.start();
    TestClient client(static_cast<uint16_t>(server.getPort()));
    ASSERT_NE(client.upgrade().find("101"), std::string::npos);
    client.sendFrame(1, "go");
    const auto early = client.readDataFrame();
    ASSERT_TRUE(early);
    EXPECT_EQ(early->opcode, 1);
    EXPECT_EQ(early->text(), "early");
    const auto close = client.readDataFrame();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->opcode, 8) << close->text();
    // No frame within half a second means that "late" was dropped, not just delayed behind the
    // close.
    const auto after = client.readDataFrame(std::chrono::milliseconds(500));
    EXPECT_FALSE(after.has_value()) << "opcode " << int(after ? after->opcode : 0) << ": " << (after ? after->text() : "");
    // The client answers with a close of the same code, which completes the closing handshake and
    // lets the server end the connection.
    client.sendFrame(8, "\x03\xE8");
    client.readUntilClosed();
    EXPECT_TRUE(client.ended());
}

TEST(WebSocketServerSession, CutsControlPayloadsTo125BytesAndSendsNothingAfterItsClose) {
    WebSocketServer server("127.0.0.1", 0);
    server.onNewSession([](WebSocketSession& session) {
        auto* serverSession = static_cast<WebSocketServerSession*>(&session);
        session.onMessageHandler = [serverSession](const std::vector<uint8_t>& payload, bool) {
            const std::string text(payload.begin(), payload.end());
            if (text == "ping") {
                // RFC 6455 allows a control frame 125 bytes at most, so 75 of these 200 must go.
                serverSession->ping(std::vector<uint8_t>(200, 'p'));
                return;
            }
            // 1000 and a reason of 100 two-byte characters: cut on a character boundary.
            std::vector<uint8_t> close{0x03, 0xE8};
            // The payload becomes 2 + 200 = 202 bytes. Cutting it at 125 would leave 123 bytes of
            // reason, an odd number, and so half of the 62nd character; the cut falls back to 61
            // characters.
            for (int i = 0; i < 100; ++i)
                close.insert(close.end(), {0xC3, 0xA9});
            serverSession->close(close);
            // Both come after the close and must vanish, the data message as well as the ping.
            serverSession->send({'l', 'a', 't', 'e'}, true, 104857600);
            serverSession->ping({'x'});
        };
    });
    server.start();
    TestClient client(static_cast<uint16_t>(server.getPort()));
    ASSERT_NE(client.upgrade().find("101"), std::string::npos);
    client.sendFrame(1, "ping");
    const auto ping = client.readDataFrame();
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->opcode, 9);
    EXPECT_EQ(ping->payload, std::vector<uint8_t>(125, 'p'));

    client.sendFrame(1, "close");
    const auto close = client.readDataFrame();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->opcode, 8);
    // The code takes 2 bytes and the 61 whole characters take 122.
    ASSERT_EQ(close->payload.size(), 124u);
    EXPECT_EQ(close->payload[0], 0x03);
    EXPECT_EQ(close->payload[1], 0xE8);
    // The second byte of a character stands last, so the reason is still valid UTF-8.
    EXPECT_EQ(close->payload.back(), 0xA9);
    // Nothing follows the close frame, however soon it was asked for.
    const auto after = client.readDataFrame(std::chrono::milliseconds(500));
    EXPECT_FALSE(after.has_value()) << "opcode " << int(after ? after->opcode : 0) << ": " << (after ? after->text() : "");
    client.sendFrame(8, "\x03\xE8");
    client.readUntilClosed();
    EXPECT_TRUE(client.ended());
}

TEST(WebSocketServerSession, ThrowingMessageHandlerKeepsTheSessionOpen) {
    WebSocketServer server("127.0.0.1", 0);
    server.onNewSession([](WebSocketSession& session) {
        session.onMessageHandler = [&session](const std::vector<uint8_t>& payload, bool isText) {
            // The four letters of "boom" throw; "still here" has ten characters and is echoed.
            if (payload.size() == 4)
                throw std::runtime_error("handler mistake");
            session.send(payload, isText, 104857600);
        };
    });
    server.start();
    TestClient client(static_cast<uint16_t>(server.getPort()));
    ASSERT_NE(client.upgrade().find("101"), std::string::npos);
    client.sendFrame(1, "boom");
    client.sendFrame(1, "still here");
    // The echo is the first frame to come back, so the exception caused neither a close frame nor
    // an answer of its own.
    const auto echo = client.readDataFrame();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->text(), "still here");
}

TEST(WebSocketServerSession, PeerThatStopsReadingFailsWithSendQueueFull) {
    ErrorRecordingServer server(sendQueue(1 << 20));
    std::vector<std::unique_ptr<TestClient>> peers;
    // Gives the server's end of the connection; the client's end is put into `peers`, which keeps
    // it open while nothing reads from it.
    const auto session = server.connect(peers);
    ASSERT_TRUE(session);
    // Four such blocks fill the queue of 1 MiB. The loop below stops at the first failure and, at
    // 2000 blocks, after 500 MiB at the latest, so a missing bound cannot keep the test running
    // for ever.
    const std::vector<uint8_t> block(256 * 1024, 0x5A);
    // The client never reads: socket buffers fill, then the queue, then the session fails.
    for (int i = 0; i < 2000 && session->isOpen(); ++i)
        session->send(block, false, 104857600);
    EXPECT_TRUE(eventually([&] { return server.anyErrors(); }));
    // Exactly one entry: the failure is reported once, not again for further sends.
    EXPECT_EQ(server.errorsOf(0), std::vector<std::string>{"Send queue full"});
}

TEST(WebSocketServerSession, AMessageLargerThanTheQueueLimitIsTakenWholeWhateverIsQueuedBesideIt) {
    // The queue takes one message of any allowed size whole: a reply of 2 MiB to a peer whose
    // queue may hold 1 MiB, with a short message (a notification, a heartbeat's ping) queued just
    // before or just after it, while the peer has not read yet. Both reach it, and nothing ends.
    struct Case {
        const char* name;
        bool shortFirst;
    };
    // Both orders are needed: in one the short message finds the large reply already queued, in
    // the other the reply finds the queue not empty.
    for (const Case& c : {Case{"reply, then a short message", false}, Case{"a short message, then the reply", true}}) {
        SCOPED_TRACE(c.name);
        ErrorRecordingServer server(sendQueue(1 << 20));
        std::vector<std::unique_ptr<TestClient>> peers;
        const auto session = server.connect(peers, 4096);
        ASSERT_TRUE(session);
        TestClient& client = *peers.back();

        // Twice the queue limit, so the reply can never fit by the byte count alone.
        const std::vector<uint8_t> reply(std::size_t(2) << 20, 0x52);
        const std::vector<uint8_t> note{'n', 'o', 't', 'e'};
        // With `shortFirst` false, i = 0 compares true with false and sends the reply, and i = 1
        // compares false with false and sends the note; with true it is the other way round. The
        // reading loop below uses the same expression, so it expects the order of sending.
        for (int i = 0; i < 2; ++i)
            session->send((i == 0) == c.shortFirst ? note : reply, false, 104857600);
        for (int i = 0; i < 2; ++i) {
            const auto frame = client.readDataFrame(std::chrono::seconds(30));
            ASSERT_TRUE(frame) << "message " << i;
            // Compared inside EXPECT_TRUE, so a mismatch does not print 2 MiB of payload.
            EXPECT_TRUE(frame->payload == ((i == 0) == c.shortFirst ? note : reply)) << "message " << i;
        }
        EXPECT_TRUE(session->isOpen());
        const auto errors = server.errorsOf(0);
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(errors.empty()) << errors.front();
    }
}

// The server's end of a client's connection: both ends are in this process.
int serverEndOf(const TestClient& client) {
    sockaddr_in clientEnd{};
    socklen_t length = sizeof clientEnd;
    if (::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&clientEnd), &length) != 0)
        return -1;
    // Linux lists the open descriptors of a process here, each named by its number, which is why
    // stoi() can read the names. Files and listening sockets appear too; getpeername() fails on
    // them, so they are passed over.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        if (fd != client.fd() && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
            peer.sin_family == AF_INET && peer.sin_port == clientEnd.sin_port &&
            peer.sin_addr.s_addr == clientEnd.sin_addr.s_addr)
            return fd;
    }
    return -1;
}

TEST(WebSocketServerSession, TinyMessagesChargeTheirQueueEntriesAgainstTheSendQueueLimit) {
    WebSocketServer server("127.0.0.1", 0);
    WebSocketServer::Limits limits;
    limits.maxSendQueueBytes = 1024 * 1024;
    server.setLimits(limits);
    std::atomic<bool> opened{false};
    std::atomic<int> errors{0};
    server.onNewSession([&](WebSocketSession& s) {
        s.onOpenHandler = [&] { opened = true; };
        s.onErrorHandler = [&](const std::string& text) {
            // The handler itself checks the text, so a session that failed for another reason
            // would not pass for one that hit the bound.
            EXPECT_EQ(text, "Send queue full");
            ++errors;
        };
    });
    server.start();
    TestClient client(static_cast<uint16_t>(server.getPort()), "127.0.0.1", 4096);
    ASSERT_NE(client.upgrade().find("101"), std::string::npos);
    // The client has its 101 before the server's side has necessarily opened the session, so the
    // test waits before asking for session 0.
    ASSERT_TRUE(eventually([&] { return opened.load(); }));
    const auto session = server.getSession(0);
    ASSERT_TRUE(session);
    // The kernel's send buffer grows with a connection, up to megabytes, and how far depends on
    // how the writes are cut (messages written together pack densely): fixed, it takes the tens
    // of thousands of messages this bound leaves room for, on any machine.
    const int serverEnd = serverEndOf(client);
    ASSERT_GE(serverEnd, 0);
    const int sendBuffer = 64 * 1024;
    // Has to come before the first message, while the connection is still empty.
    ASSERT_EQ(::setsockopt(serverEnd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer), 0);
    // Three bytes on the wire each, but a queue entry each too: counted at their bytes alone,
    // 1 MiB would hold 350,000 of them (and tens of megabytes of entries) before the bound held.
    // The socket buffers take some tens of thousands first either way.
    const std::vector<uint8_t> one{'x'};
    int sent = 0;
    // At three bytes each, 300000 messages are 900000 bytes and still under 1 MiB. If only the
    // bytes counted, the loop would run to its end without an error.
    for (; sent < 300000 && errors == 0; ++sent) {
        session->send(one, true, 104857600);
        if (sent % 1000 == 999)
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // let the writes catch up
    }
    // The error may be reported just after the last send, so it is given time.
    EXPECT_TRUE(eventually([&] { return errors > 0; }));
    // Half of the loop's limit: the bound must take hold well before that, with whatever the
    // socket buffers took included.
    EXPECT_LT(sent, 150000);
}

TEST(WebSocketServerSession, FramesSentTogetherWithTheUpgradeRequestAreRead) {
    WebSocketServer server("127.0.0.1", 0);
    server.onNewSession([](WebSocketSession& session) {
        session.onMessageHandler = [&session](const std::vector<uint8_t>& payload, bool isText) {
            session.send(payload, isText, 104857600);
        };
    });
    server.start();
    TestClient client(static_cast<uint16_t>(server.getPort()));
    // One write: the head and two frames behind it, before any 101 has been seen.
    auto bytes = std::string("GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    // The frame of 300 bytes is over 125, so its length goes into the 16-bit field. The bytes
    // behind the head thus hold both header forms, and two frames that have to be told apart.
    for (const auto& f : {TestClient::frame(1, "eager"), TestClient::frame(2, std::string(300, 'z'))})
        bytes.append(f.begin(), f.end());
    client.send(bytes);
    EXPECT_NE(client.readHead().find("101"), std::string::npos);
    // Both frames are answered, in the order sent. Bytes dropped along with the head would leave
    // these reads without an echo.
    const auto first = client.readDataFrame();
    const auto second = client.readDataFrame();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->text(), "eager");
    EXPECT_EQ(second->text(), std::string(300, 'z'));
}

TEST(WebSocketServerSession, StopCalledFromAHandlerStopsWithoutJoiningAndStartServesAgain) {
    LogCollector log;
    WebSocketServer server("127.0.0.1", 0);
    std::atomic<bool> stopped{false};
    server.onHttpRequest(http::HttpMethod::GET, "/stop",
                         [&](http::HttpRequest&, http::HttpResponse& response, const auto&) {
                             // Runs inside a handler, on the thread that stop() would otherwise
                             // join. A thread cannot join itself, so stop() has to return without
                             // doing so.
                             server.stop();
                             stopped = true;
                             response = http::HttpResponse::ok("still running", "text/plain");
                         });
    server.onHttpRequest(http::HttpMethod::GET, "/hello",
                         [](http::HttpRequest&, http::HttpResponse& response, const auto&) {
                             response = http::HttpResponse::ok("hello", "text/plain");
                         });
    server.start();
    const auto port = static_cast<uint16_t>(server.getPort());
    {
        // The inner block destroys this client before the test goes on to the stopped server.
        TestClient client(port);
        client.send("GET /stop HTTP/1.1\r\n\r\n");
        // Its own connection ends with the others: the answer is never sent.
        EXPECT_EQ(client.readUntilClosed().find("still running"), std::string::npos);
        EXPECT_TRUE(client.ended());
    }
    EXPECT_TRUE(eventually([&] { return stopped.load(); })); // the handler went on after stop()
    // Already false although the network thread has not been joined yet; the start() below takes
    // care of that.
    EXPECT_FALSE(server.isRunning());
    EXPECT_TRUE(log.contains("stopping without joining"));
    // Connecting throws, which shows that the listening socket is closed and not merely left
    // unserved.
    EXPECT_THROW(TestClient{port}, std::runtime_error); // nothing listens any more

    // Another thread joins the finished network thread and serves again on the same port.
    server.start();
    EXPECT_TRUE(server.isRunning());
    // The port number saved before the stop is used again, so this also shows that the second
    // start() did not pick a new one.
    TestClient again(port);
    again.send("GET /hello HTTP/1.1\r\n\r\n");
    EXPECT_NE(again.readUntilClosed().find("hello"), std::string::npos);
}

TEST(WebSocketServerSession, ChunkProviderWithNothingReadyIsAskedAgainOnATimer) {
    WebSocketServer server("127.0.0.1", 0);
    // Atomic because the provider counts on the server's side while the test reads; shared because
    // the handler and the provider both hold on to it.
    auto calls = std::make_shared<std::atomic<int>>(0);
    server.onHttpRequest(http::HttpMethod::GET, "/later",
                         [calls](http::HttpRequest&, http::HttpResponse& response, const auto&) {
                             response.headers["Transfer-Encoding"] = "chunked";
                             // Fixed once, when the handler runs. Taken inside the provider, it
                             // would move on with each call and never be reached.
                             const auto ready = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
                             response.chunkProvider = [calls, ready](std::vector<uint8_t>& chunk) {
                                 ++*calls;
                                 if (std::chrono::steady_clock::now() < ready)
                                     return true; // nothing yet, more to come
                                 chunk.assign({'o', 'k'});
                                 // The last chunk and the end come in one call: "ok" is sent
                                 // first, then the end mark.
                                 return false;
                             };
                         });
    server.start();
    TestClient client(static_cast<uint16_t>(server.getPort()));
    client.send("GET /later HTTP/1.1\r\n\r\n");
    EXPECT_NE(client.readUntilClosed().find("\r\n\r\n2\r\nok\r\n0\r\n\r\n"), std::string::npos);
    // Asked after 1, 2, 4, ... 50 ms: about 15 times in 500 ms, not as fast as the thread can spin.
    EXPECT_GE(calls->load(), 5);
    // The first six waits, 1 to 32 ms, add up to 63 ms, and the remaining 437 ms take nine waits
    // of 50. The bounds of 5 and 40 leave room for a slow machine, yet a provider called without a
    // pause would pass 40 almost at once.
    EXPECT_LE(calls->load(), 40);
}
