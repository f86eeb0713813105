/*
 * Drives WebSocketClient from outside, against a Node script that plays its server, and checks
 * what each side saw. Most tests build a peer, point a Probe at its port, start the client and
 * wait for its open event; the rest provoke a failure before that. Commands to the peer and the
 * events it reports form one channel, and the callbacks recorded in ClientEvents form the other.
 * Handlers, limits and checks are set before start(), and recorded events are read under their
 * mutex once a wait has returned. The TLS tests add certificates made on the spot with openssl.
 */
#include <zentrova/network/websocket/WebSocketClient.h>

#include <zentrova/network/websocket/WebSocketFrame.h>
#include <tests/network/websocket/ClientEvents.h>
#include <tests/network/websocket/LogCollector.h>
#include <tests/support/NodePeer.h>
#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

using namespace zentrova::websocket;
using zentrova::test::NodePeer;
using zentrova::websocket::test::ClientEvents;
using zentrova::websocket::test::LogCollector;
using namespace std::chrono_literals;

namespace {

// One script plays each server here; the arguments given to NodePeer choose the role: "server",
// optionally with "--protocols" or "--tls", or "raw".
constexpr const char* kPeer = "tests/network/websocket/peers/ws_peer.js";

// Two lower-case digits for each byte, high half first, so 0x03 0xEA gives "03ea". The tests
// compare this with the peer's "hex" fields as plain strings, so case and leading zeros matter.
std::string toHex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A frame as a server sends it (unmasked), in hex for the raw peer.
std::string serverFrame(bool fin, uint8_t opcode, const std::string& payload) {
    // Hex lets header bytes travel inside a JSON command, and lets tests join several frames with
    // + so that they go out in a single write.
    return toHex(WebSocketFrame::build(bytesOf(payload), fin, opcode, false));
}

// The accept value is derived from the key in each client's request, so it can't be a constant:
// the placeholder stands until the peer knows the request.
const std::string kGoodResponse =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: {accept}\r\n\r\n";

// A client with its events recorded, to be started against a URL.
struct Probe {
    // Builds the client without starting it, which leaves the test room to set limits, timeouts or
    // handlers first. The 4000 ms ping interval keeps the heartbeat out of the way of short tests;
    // those about the heartbeat pass smaller values.
    explicit Probe(const std::string& url, std::vector<std::string> protocols = {}, uint64_t pingMs = 4000,
                   uint64_t pongMs = 2000, const std::string& caFile = "")
        : client(std::make_unique<WebSocketClient>(url, protocols, pingMs, pongMs, caFile)) {
        // Must come before start(), or an early open or error could go unrecorded.
        events.attach(*client);
    }
    // Declared before the client so that it is destroyed after it: the client's handlers write
    // here until the client is gone.
    ClientEvents events;
    // Held by pointer so that a test can destroy the client alone, while the Probe and its events
    // live on.
    std::unique_ptr<WebSocketClient> client;
};

// The raw peer with a client connected to it and the client's request read.
struct RawServer {
    RawServer() : peer(kPeer, {"raw"}) {}
    std::string url() { return "ws://127.0.0.1:" + std::to_string(peer.port()) + "/"; }
    // Returns an empty string when no request came, which callers assert against. Call it before
    // writing a response, since the right accept value depends on the key in this request.
    std::string awaitRequest() {
        const auto request = peer.waitFor("request");
        return request.is_null() ? "" : request["head"].get<std::string>();
    }
    void write(const std::string& text) { peer.command({{"op", "write"}, {"text", text}}); }
    void writeHex(const std::string& hex) { peer.command({{"op", "write"}, {"hex", hex}}); }
    NodePeer peer;
};

// ---- Against the npm "ws" server --------------------------------------------------------------------

TEST(WebSocketClient, ExchangesMessagesWithAWsServerAndSendsTheHostHeaderWithItsPort) {
    NodePeer server(kPeer, {"server"});
    const std::string authority = "127.0.0.1:" + std::to_string(server.port());
    // The query belongs to the request target and must reach the server; the fragment must not.
    Probe probe("ws://" + authority + "/audio?room=7#ignored");
    probe.client->start();
    const auto connection = server.waitFor("connection");
    ASSERT_FALSE(connection.is_null());
    EXPECT_EQ(connection["headers"]["host"], authority);
    EXPECT_EQ(connection["url"], "/audio?room=7");
    // With no subprotocols offered, the header has to be left out altogether, not sent empty.
    EXPECT_FALSE(connection["headers"].contains("sec-websocket-protocol"));
    ASSERT_TRUE(probe.events.waitOpen());

    probe.client->send(bytesOf("hello"), true, 104857600);
    probe.client->send({1, 2, 3}, false, 104857600);
    // Each wait takes the next event of that kind, so two in a row also check that the messages
    // arrived in the order they were sent.
    auto text = server.waitFor("message");
    auto binary = server.waitFor("message");
    EXPECT_EQ(text["text"], "hello");
    EXPECT_EQ(binary["hex"], "010203");

    server.command({{"op", "send"}, {"text", "from server"}});
    server.command({{"op", "send"}, {"hex", "ff00"}});
    ASSERT_TRUE(probe.events.waitMessages(2));
    // Taken only now that the waits are over, because the client's own thread records events under
    // the same mutex.
    std::lock_guard lock(probe.events.mutex());
    EXPECT_EQ(probe.events.messages[0].text(), "from server");
    EXPECT_TRUE(probe.events.messages[0].isText);
    EXPECT_EQ(probe.events.messages[1].payload, (std::vector<uint8_t>{0xff, 0x00}));
    EXPECT_FALSE(probe.events.messages[1].isText);
}

TEST(WebSocketClient, OffersItsSubprotocolsAndLogsTheOneTheServerChose) {
    // Created before the client starts, so that the line logged during the handshake is caught.
    LogCollector log;
    NodePeer server(kPeer, {"server", "--protocols"});
    Probe probe("ws://127.0.0.1:" + std::to_string(server.port()), {"audio.v1", "audio.v2"});
    probe.client->start();
    const auto connection = server.waitFor("connection");
    EXPECT_EQ(connection["headers"]["sec-websocket-protocol"], "audio.v1, audio.v2");
    // The server picks the second offer, so a client that merely logged its own first choice would
    // fail the check below.
    EXPECT_EQ(connection["protocol"], "audio.v2");
    ASSERT_TRUE(probe.events.waitOpen());
    EXPECT_TRUE(log.contains("[WebSocketClient] Negotiated protocol: audio.v2"));
}

// Both halves use one server, one after the other. Each waits for its own "close" event there, so
// the second half doesn't read the first one's.
TEST(WebSocketClient, ClosingFromEitherSideReportsOneCloseAndNoError) {
    NodePeer server(kPeer, {"server"});
    const std::string url = "ws://127.0.0.1:" + std::to_string(server.port());
    {
        Probe probe(url);
        probe.client->start();
        ASSERT_TRUE(probe.events.waitOpen());
        probe.client->close({0x03, 0xE8, 'b', 'y', 'e'}); // 1000 "bye"
        const auto closed = server.waitFor("close");
        EXPECT_EQ(closed["code"], 1000);
        EXPECT_EQ(closed["reason"], "bye");
        ASSERT_TRUE(probe.events.waitEnd());
        // Leaves time for a second close or a late error to show up; counting straight after the
        // first event would miss a duplicate.
        std::this_thread::sleep_for(50ms);
        std::lock_guard lock(probe.events.mutex());
        EXPECT_EQ(probe.events.closes, 1);
        EXPECT_TRUE(probe.events.errors.empty());
        EXPECT_FALSE(probe.client->isOpen());
    }
    {
        Probe probe(url);
        probe.client->start();
        ASSERT_TRUE(probe.events.waitOpen());
        // A code other than the 1000 of a normal close shows that the echo carries the server's
        // payload and not a default of the client's.
        server.command({{"op", "close"}, {"code", 4000}, {"reason", "done"}});
        const auto closed = server.waitFor("close");
        EXPECT_EQ(closed["code"], 4000) << "the client echoes the server's close payload";
        EXPECT_EQ(closed["reason"], "done");
        ASSERT_TRUE(probe.events.waitEnd());
        std::this_thread::sleep_for(50ms);
        std::lock_guard lock(probe.events.mutex());
        EXPECT_EQ(probe.events.closes, 1);
        EXPECT_TRUE(probe.events.errors.empty());
    }
}

TEST(WebSocketClient, AMessageAboveTheLimitClosesWith1009) {
    NodePeer server(kPeer, {"server"});
    Probe probe("ws://127.0.0.1:" + std::to_string(server.port()));
    // The limit is inclusive: 1000 bytes are delivered, and 1001 end the connection with an error.
    // The delivered message also proves that the later refusal is due to size alone.
    probe.client->setMaxMessageBytes(1000);
    probe.client->start();
    ASSERT_TRUE(probe.events.waitOpen());
    server.command({{"op", "send"}, {"hex", std::string(2000, 'a')}}); // 1000 bytes: at the limit
    ASSERT_TRUE(probe.events.waitMessages(1));
    server.command({{"op", "send"}, {"hex", std::string(2002, 'a')}}); // 1001 bytes
    const auto closed = server.waitFor("close");
    EXPECT_EQ(closed["code"], 1009);
    EXPECT_EQ(closed["reason"], "Message too big");
    ASSERT_TRUE(probe.events.waitEnd());
    std::lock_guard lock(probe.events.mutex());
    EXPECT_EQ(probe.events.errors, std::vector<std::string>{"Message too big"});
    // Still the first message only: the one over the limit is reported as an error and never
    // handed to the owner, not even in part.
    EXPECT_EQ(probe.events.messages.size(), 1u);
}

TEST(WebSocketClient, AnswersPingsWithTheirPayloadAndPingsTheServer) {
    NodePeer server(kPeer, {"server"});
    // At 50 ms the first heartbeat ping falls well inside the wait below.
    Probe probe("ws://127.0.0.1:" + std::to_string(server.port()), {}, /*ping*/ 50, /*pong*/ 2000);
    probe.client->start();
    ASSERT_TRUE(probe.events.waitOpen());
    EXPECT_FALSE(server.waitFor("ping").is_null()) << "the heartbeat pings";
    server.command({{"op", "ping"}, {"hex", "616263"}});
    const auto pong = server.waitFor("pong");
    ASSERT_FALSE(pong.is_null());
    EXPECT_EQ(pong["hex"], "616263");
    std::this_thread::sleep_for(300ms); // several heartbeat cycles answered by the server
    EXPECT_TRUE(probe.client->isOpen());
}

// ---- Against a raw TCP server -----------------------------------------------------------------------

struct HandshakeCase {
    // Given to SCOPED_TRACE, so a failure inside the loop names its case.
    const char* name;
    std::string response;   // "{accept}" is the right accept value
    std::string frameAfter; // hex written in the same segment
    std::string error;      // expected error text prefix; "" for an open connection
};

TEST(WebSocketClient, ValidatesTheHandshakeResponse) {
    // What decides is the 101 status and the accept value. The fourth case shows that header names
    // match in any case and that a missing Upgrade header is tolerated; the fifth, that bytes
    // behind the head aren't lost.
    const HandshakeCase cases[] = {
        {"status 200", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "",
         "Handshake validation error: Invalid HTTP response or status code: HTTP/1.1 200 OK"},
        {"no accept", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", "",
         "Handshake validation error: Missing Sec-WebSocket-Accept in response"},
        {"wrong accept", "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: AAAA\r\n\r\n", "",
         "Handshake validation error: Invalid Sec-WebSocket-Accept: AAAA expected: "},
        {"lower-case accept header, no Upgrade", "HTTP/1.1 101 Switching Protocols\r\nsec-websocket-accept: {accept}\r\n\r\n",
         "", ""},
        {"101 and a first frame in one write", kGoodResponse, serverFrame(true, WebSocketFrame::Text, "first"), ""},
    };
    // A fresh server and client for each case, as a refused handshake ends the connection.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server;
        Probe probe(server.url());
        probe.client->start();
        ASSERT_NE(server.awaitRequest(), "");
        // Both parts go in one command so that the frame can reach the client in the same read as
        // the head. The client must then keep what follows the blank line and parse it as frames.
        server.peer.command({{"op", "write"}, {"text", c.response}, {"hex", c.frameAfter}});
        if (c.error.empty()) {
            ASSERT_TRUE(probe.events.waitOpen());
            if (!c.frameAfter.empty()) {
                ASSERT_TRUE(probe.events.waitMessages(1));
                std::lock_guard lock(probe.events.mutex());
                EXPECT_EQ(probe.events.messages[0].text(), "first");
            }
        } else {
            ASSERT_TRUE(probe.events.waitEnd());
            std::lock_guard lock(probe.events.mutex());
            ASSERT_EQ(probe.events.errors.size(), 1u);
            // A prefix match, since the text can go on with values that change from run to run,
            // such as the accept value expected for this request's key.
            EXPECT_EQ(probe.events.errors[0].rfind(c.error, 0), 0u) << probe.events.errors[0];
            // A failed handshake must not look like a connection that opened and then broke.
            EXPECT_EQ(probe.events.opens, 0);
            EXPECT_FALSE(server.peer.waitFor("close").is_null()) << "the client closes the connection";
        }
    }
}

TEST(WebSocketClient, SendsTheRequestLinesInOrderWithAHostWithoutTheDefaultPort) {
    RawServer server;
    Probe probe(server.url());
    probe.client->start();
    const std::string head = server.awaitRequest();
    // Compared as one prefix, which fixes the order of the lines as well as their content. It
    // stops at the key, which differs for each connection.
    EXPECT_EQ(head.rfind("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.peer.port()) +
                             "\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Key: ",
                         0),
              0u)
        << head;
    // The blank line in the pattern makes the version the last header of the request.
    EXPECT_NE(head.find("\r\nSec-WebSocket-Version: 13\r\n\r\n"), std::string::npos);
}

TEST(WebSocketClient, GivesUpOnAServerThatNeverAnswersOrNeverEndsItsHead) {
    {
        RawServer server;
        Probe probe(server.url());
        // The peer has read the request and stays silent, so only this timer can end the wait; 300
        // ms keeps the test short.
        probe.client->setHandshakeTimeout(300ms);
        probe.client->start();
        ASSERT_NE(server.awaitRequest(), "");
        ASSERT_TRUE(probe.events.waitEnd());
        std::lock_guard lock(probe.events.mutex());
        EXPECT_EQ(probe.events.errors, std::vector<std::string>{"Handshake timed out"});
    }
    {
        RawServer server;
        Probe probe(server.url());
        probe.client->start();
        ASSERT_NE(server.awaitRequest(), "");
        // The handshake timeout is left as it was here, and the expected error names the size: a
        // head that keeps growing is cut off at 16 KiB, not left to run until the time is up.
        server.peer.command({{"op", "flood"}});
        ASSERT_TRUE(probe.events.waitEnd());
        std::lock_guard lock(probe.events.mutex());
        ASSERT_EQ(probe.events.errors.size(), 1u);
        EXPECT_EQ(probe.events.errors[0], "Response head exceeds 16384 bytes");
    }
}

TEST(WebSocketClient, ReassemblesFragmentsAndDeliversReservedOpcodesAsBinary) {
    RawServer server;
    Probe probe(server.url());
    probe.client->start();
    ASSERT_NE(server.awaitRequest(), "");
    server.write(kGoodResponse);
    ASSERT_TRUE(probe.events.waitOpen());
    // Three frames in one write become one message, "ab" + "cd" + "ef". Its type comes from the
    // first frame, because continuations carry none.
    server.writeHex(serverFrame(false, WebSocketFrame::Text, "ab") + serverFrame(false, WebSocketFrame::Continuation, "cd") +
                    serverFrame(true, WebSocketFrame::Continuation, "ef"));
    // The same with a binary first frame: the payloads 01 and 02 must come out as one message that
    // isn't marked as text.
    server.writeHex(serverFrame(false, WebSocketFrame::Binary, "\x01") + serverFrame(true, WebSocketFrame::Continuation, "\x02"));
    server.writeHex(serverFrame(true, 3, "reserved"));
    // A final continuation with nothing open is tolerated and delivered as a binary message of its
    // own. The non-final one further down is an error, as it would continue a message that never
    // began.
    server.writeHex(serverFrame(true, WebSocketFrame::Continuation, "lone"));
    ASSERT_TRUE(probe.events.waitMessages(4));
    {
        // The lock is confined to this block: the client's thread needs the mutex to record the
        // error that the next frame causes.
        std::lock_guard lock(probe.events.mutex());
        const auto& m = probe.events.messages;
        EXPECT_EQ(m[0].text(), "abcdef");
        EXPECT_TRUE(m[0].isText);
        EXPECT_EQ(m[1].payload, (std::vector<uint8_t>{1, 2}));
        EXPECT_FALSE(m[1].isText);
        EXPECT_EQ(m[2].text(), "reserved");
        EXPECT_FALSE(m[2].isText);
        EXPECT_EQ(m[3].text(), "lone");
        EXPECT_FALSE(m[3].isText);
    }
    // A non-final continuation with no message under way.
    server.writeHex(serverFrame(false, WebSocketFrame::Continuation, "x"));
    ASSERT_TRUE(probe.events.waitEnd());
    EXPECT_FALSE(server.peer.waitFor("close").is_null());
    std::lock_guard lock(probe.events.mutex());
    EXPECT_EQ(probe.events.errors, std::vector<std::string>{"Unexpected frame"});
    // A connection ended by an error reports that error alone; the close callback isn't called as
    // well.
    EXPECT_EQ(probe.events.closes, 0);
}

// A new text or binary frame while a fragmented message is open is no part of that message: it
// used to be glued onto it ("ab" + "cd" read as "abcd") or to replace it. The client closes with
// 1002 and reports the error; no message is delivered.
TEST(WebSocketClient, ANewDataFrameInsideAnOpenMessageClosesWith1002) {
    struct Case {
        const char* what;
        bool secondFin;
        uint8_t secondOpcode;
    };
    // The second frame varies in type and in whether it is final, since neither may make it
    // acceptable while the first message is open.
    const Case cases[] = {
        {"a final text frame", true, WebSocketFrame::Text},
        {"a text frame that begins another message", false, WebSocketFrame::Text},
        {"a final binary frame", true, WebSocketFrame::Binary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawServer server;
        Probe probe(server.url());
        probe.client->start();
        ASSERT_NE(server.awaitRequest(), "");
        server.write(kGoodResponse);
        ASSERT_TRUE(probe.events.waitOpen());
        // The first frame isn't final, so the message "ab" is still open when the second one is
        // parsed.
        server.writeHex(serverFrame(false, WebSocketFrame::Text, "ab") + serverFrame(c.secondFin, c.secondOpcode, "cd"));
        // The close frame the client sends: 1002 (0x03ea) and its reason.
        bool closedWith1002 = false;
        // Heartbeat pings can come ahead of the close frame, so up to five frames are looked at; a
        // wait that yields nothing ends the search early.
        for (int i = 0; i < 5 && !closedWith1002; ++i) {
            const auto frame = server.peer.waitFor("frame");
            if (frame.is_null())
                break;
            closedWith1002 = frame["opcode"] == WebSocketFrame::Close &&
                             frame["hex"] == "03ea" + toHex(bytesOf("Protocol error"));
        }
        EXPECT_TRUE(closedWith1002);
        ASSERT_TRUE(probe.events.waitEnd());
        std::this_thread::sleep_for(50ms);
        std::lock_guard lock(probe.events.mutex());
        EXPECT_EQ(probe.events.errors, std::vector<std::string>{"Protocol error"});
        EXPECT_TRUE(probe.events.messages.empty()) << probe.events.messages[0].text();
    }
}

TEST(WebSocketClient, AnswersAPingWithAMaskedPongAndLosesAServerThatNeverPongs) {
    LogCollector log;
    RawServer server;
    // Short times for both, so that the missed pongs end the connection quickly. The raw peer
    // answers no pings by itself, which is what makes the heartbeat fail.
    Probe probe(server.url(), {}, /*ping*/ 100, /*pong*/ 100);
    probe.client->start();
    ASSERT_NE(server.awaitRequest(), "");
    server.write(kGoodResponse);
    ASSERT_TRUE(probe.events.waitOpen());
    server.writeHex(serverFrame(true, WebSocketFrame::Ping, "P"));
    bool ponged = false;
    // The client's own pings mix with the pong looked for, so the loop passes over them. The pong
    // must return the ping's payload: "P" is 0x50, hence "50".
    for (int i = 0; i < 20 && !ponged; ++i) {
        const auto frame = server.peer.waitFor("frame");
        ASSERT_FALSE(frame.is_null());
        // Checked on each frame read, pings included, because a client has to mask everything it
        // sends.
        EXPECT_TRUE(frame["masked"].get<bool>());
        ponged = frame["opcode"] == WebSocketFrame::Pong && frame["hex"] == "50";
    }
    EXPECT_TRUE(ponged);
    // No pong ever comes back: two misses in a row end the connection.
    ASSERT_TRUE(probe.events.waitEnd());
    EXPECT_FALSE(server.peer.waitFor("close").is_null());
    std::this_thread::sleep_for(100ms);
    std::lock_guard lock(probe.events.mutex());
    // A lost heartbeat counts as a close and not as an error, unlike the protocol violations
    // above.
    EXPECT_EQ(probe.events.closes, 1);
    EXPECT_TRUE(probe.events.errors.empty());
    EXPECT_TRUE(log.contains("[WebSocketClient] Heartbeat timeout."));
}

TEST(WebSocketClient, CutsControlPayloadsTo125BytesAndSendsNothingAfterItsClose) {
    RawServer server;
    Probe probe(server.url());
    probe.client->start();
    ASSERT_NE(server.awaitRequest(), "");
    server.write(kGoodResponse);
    ASSERT_TRUE(probe.events.waitOpen());
    // The frames the client sends, the heartbeat's empty pings passed over.
    auto nextFrame = [&](std::chrono::milliseconds timeout) {
        for (;;) {
            auto frame = server.peer.waitFor("frame", timeout);
            // A null result means the wait ran out and has to be returned too, or the loop would
            // go on waiting. It is tested first because a null frame has no fields to compare.
            if (frame.is_null() || !(frame["opcode"] == WebSocketFrame::Ping && frame["hex"] == ""))
                return frame;
        }
    };
    probe.client->ping(std::vector<uint8_t>(200, 'p'));
    const auto ping = nextFrame(10s);
    ASSERT_FALSE(ping.is_null());
    EXPECT_EQ(ping["opcode"], WebSocketFrame::Ping);
    EXPECT_EQ(ping["hex"], toHex(std::vector<uint8_t>(125, 'p')));

    // 1000 and a reason of 100 two-byte characters: cut on a character boundary.
    std::vector<uint8_t> close{0x03, 0xE8};
    // Makes a payload of 2 + 100 * 2 = 202 bytes, well over the 125 a control frame may carry.
    for (int i = 0; i < 100; ++i)
        close.insert(close.end(), {0xC3, 0xA9});
    probe.client->close(close);
    probe.client->send(bytesOf("late"), true, 104857600);
    // The payload isn't empty, so nextFrame would return this ping and not pass over it as a
    // heartbeat, should it be sent.
    probe.client->ping(bytesOf("x"));
    const auto closing = nextFrame(10s);
    ASSERT_FALSE(closing.is_null());
    EXPECT_EQ(closing["opcode"], WebSocketFrame::Close);
    const std::string hex = closing["hex"];
    // Of 125 bytes the code takes 2, which leaves 123 for the reason. That holds 61 whole two-byte
    // characters, 122 bytes, so the payload is 2 + 122 = 124 bytes, or 248 hex digits. A plain cut
    // at 125 would split the 62nd character and leave invalid UTF-8.
    EXPECT_EQ(hex.size(), 2u * 124);
    EXPECT_EQ(hex.substr(0, 4), "03e8");
    EXPECT_EQ(hex.substr(hex.size() - 4), "c3a9");
    // Nothing follows the close frame, however soon it was asked for.
    const auto after = nextFrame(500ms);
    EXPECT_TRUE(after.is_null()) << after.dump();
}

TEST(WebSocketClient, ReportsAConnectErrorForAClosedPort) {
    // Borrowed from a peer that is gone by the end of the block, so that nothing should be
    // listening there when the client connects.
    uint16_t port;
    {
        RawServer server;
        port = server.peer.port();
    }
    std::this_thread::sleep_for(100ms);
    Probe probe("ws://127.0.0.1:" + std::to_string(port));
    probe.client->start();
    ASSERT_TRUE(probe.events.waitEnd());
    std::lock_guard lock(probe.events.mutex());
    EXPECT_EQ(probe.events.errors.size(), 1u);
    EXPECT_EQ(probe.events.closes, 0);
}

// A step of the client's loop that throws (here the owner's endpoint check, which runs inside it)
// ends the connection with its reason; the client never goes quiet with its owner left waiting.
TEST(WebSocketClient, AStepThatThrowsEndsTheConnectionAndSaysWhy) {
    RawServer server;
    Probe probe(server.url());
    // Throws where a check would normally return a value, so the exception starts in the owner's
    // code but unwinds through the client's loop.
    probe.client->setEndpointCheck([](const std::string&, const std::string&) -> std::optional<std::string> {
        throw std::runtime_error("the check broke");
    });
    probe.client->start();
    ASSERT_TRUE(probe.events.waitEnd()) << "the client neither connected nor reported a failure";
    {
        std::lock_guard lock(probe.events.mutex());
        ASSERT_EQ(probe.events.errors.size(), 1u);
        // Only the exception's own text is looked for, which leaves the client free to put words
        // around it.
        EXPECT_NE(probe.events.errors[0].find("the check broke"), std::string::npos)
            << probe.events.errors[0];
        EXPECT_EQ(probe.events.opens, 0);
    }
    // Stopping a client whose connection has already ended must return normally.
    probe.client->stop();
}

TEST(WebSocketClient, RefusesABadUrlAndAMissingCaFileAtConstruction) {
    // The line break sits in the fragment, which is never sent, and the URL is refused all the
    // same. No start() is needed for either failure here: both come from the constructor.
    EXPECT_THROW(WebSocketClient("ws://host/#a\nb", {}, 4000, 2000, ""), std::invalid_argument);
    try {
        // The CA file is read during construction, so a wrong path shows up at once and not at the
        // first TLS handshake.
        WebSocketClient client("wss://localhost", {}, 4000, 2000, "/nonexistent/ca.pem");
        FAIL() << "no exception";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("load_verify_file"), std::string::npos) << e.what();
    }
}

TEST(WebSocketClient, IgnoresASecondStartAndSurvivesBeingDestroyedFromItsOwnHandler) {
    LogCollector log;
    NodePeer server(kPeer, {"server"});
    auto probe = std::make_unique<Probe>("ws://127.0.0.1:" + std::to_string(server.port()));
    std::mutex mutex;
    std::condition_variable cv;
    bool destroyed = false;
    // Handlers are the owner's to set before start; this one destroys the client it runs on.
    probe->client->onMessageHandler = [&](const std::vector<uint8_t>&, bool) {
        // The destructor runs on the very thread it would otherwise wait for. The flag is set only
        // after it returns, so a destructor that hung would show up as a timeout in the wait
        // below.
        probe->client.reset();
        std::lock_guard lock(mutex);
        destroyed = true;
        cv.notify_all();
    };
    probe->client->start();
    probe->client->start();
    EXPECT_TRUE(log.contains("start() called again"));
    ASSERT_TRUE(probe->events.waitOpen());

    server.command({{"op", "send"}, {"text", "bye"}});
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return destroyed; }));
    // Released before the wait for the peer, as nothing after this point reads the flag.
    lock.unlock();
    EXPECT_FALSE(server.waitFor("close").is_null()) << "the thread ends and its socket goes with it";
    EXPECT_TRUE(log.contains("destroyed on its own network thread"));
}

// ---- TLS ---------------------------------------------------------------------------------------------

class WebSocketClientTls : public ::testing::Test {
protected:
    void SetUp() override {
        ZENTROVA_REQUIRE_TOOL("openssl", "openssl");
        // Both certificates name localhost and differ in their keys, so "other" can fail as a CA
        // only because it didn't sign the server's certificate.
        makeCertificate("server", "subjectAltName=DNS:localhost");
        makeCertificate("other", "subjectAltName=DNS:localhost");
    }
    void makeCertificate(const std::string& name, const std::string& san) {
        // With -x509 the certificate is self-signed, so one .pem file can serve both as the
        // server's certificate and as the CA that vouches for it. -nodes leaves the key without a
        // passphrase, which lets the peer load it unattended.
        ZENTROVA_RUN_TOOL(r, {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                              "/CN=localhost", "-addext", san, "-keyout", dir.file(name + ".key"), "-out",
                              dir.file(name + ".pem")});
    }
    // Takes a URL without a port and adds that of a server it starts itself. Returns the first
    // error, or an empty string if the connection ended without one, so callers check that the
    // result isn't empty.
    std::string tlsError(const std::string& url, const std::string& ca, LogCollector& log) {
        NodePeer server(kPeer, {"server", "--tls", dir.file("server.pem"), dir.file("server.key")});
        Probe probe(url + ":" + std::to_string(server.port()), {}, 4000, 2000, ca);
        probe.client->start();
        EXPECT_TRUE(probe.events.waitEnd());
        (void)log;
        std::lock_guard lock(probe.events.mutex());
        return probe.events.errors.empty() ? "" : probe.events.errors[0];
    }
    zentrova::test::TemporaryDirectory dir;
};

TEST_F(WebSocketClientTls, ConnectsOverTlsToAServerItsCaVouchesFor) {
    NodePeer server(kPeer, {"server", "--tls", dir.file("server.pem"), dir.file("server.key")});
    // The server's own certificate is the CA here, and the host is the name it was issued for; the
    // two refusals below each break one of these conditions.
    Probe probe("wss://localhost:" + std::to_string(server.port()) + "/secure", {}, 4000, 2000, dir.file("server.pem"));
    probe.client->start();
    ASSERT_TRUE(probe.events.waitOpen());
    EXPECT_EQ(server.waitFor("connection")["url"], "/secure");
    probe.client->send(bytesOf("over tls"), true, 104857600);
    EXPECT_EQ(server.waitFor("message")["text"], "over tls");
}

TEST_F(WebSocketClientTls, RefusesAWrongHostNameAndAnUnknownCa) {
    LogCollector log;
    // The CA is right and only the name is wrong: the certificate lists the DNS name localhost,
    // not the address.
    EXPECT_FALSE(tlsError("wss://127.0.0.1", dir.file("server.pem"), log).empty()) << "the name is localhost only";
    EXPECT_FALSE(tlsError("wss://localhost", dir.file("other.pem"), log).empty()) << "not signed by that CA";
    std::size_t handshakeErrors = 0;
    // Counts matching lines, each comparison adding 0 or 1. The total of 2 shows that both
    // attempts failed in the TLS handshake and not, say, while connecting; a plain contains()
    // would be satisfied by one.
    for (const auto& line : log.lines())
        handshakeErrors += line.find("[WebSocketClient] SSL handshake error: ") != std::string::npos;
    EXPECT_EQ(handshakeErrors, 2u);
}

} // namespace
