/*
 * Exercises the endpoint base class without a socket, through a subclass whose send and close
 * store their arguments. The tests assign handler members and then call deliver, open, fail or
 * end, which hand the matching member to callHandler as a network thread would. What becomes of an
 * empty or throwing handler is judged by the absence of an exception and by the collected log
 * lines.
 */
#include <zentrova/network/websocket/WebSocketSession.h>

#include "LogCollector.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zentrova::websocket {
namespace {

// The least endpoint: records what it was asked to send, and fires its handlers on request as a
// network thread would.
class RecordingSession : public WebSocketSession {
public:
    void send(const std::vector<uint8_t>& payload, bool isText, std::size_t maxFrameSize) override {
        sent = payload;
        sentText = isText;
        sentMax = maxFrameSize;
    }
    void close(const std::vector<uint8_t>& payload) override { closed = payload; }

    // Goes through callHandler instead of calling the member, so that an exception from the
    // handler ends there; the name passed along is the one its log line shows.
    void deliver(const std::vector<uint8_t>& payload, bool isText) {
        callHandler("onMessageHandler", onMessageHandler, payload, isText);
    }
    void open() { callHandler("onOpenHandler", onOpenHandler); }
    void fail(const std::string& text) { callHandler("onErrorHandler", onErrorHandler, text); }
    void end() { callHandler("onCloseHandler", onCloseHandler); }

    std::vector<uint8_t> sent, closed;
    bool sentText = false;
    std::size_t sentMax = 0;
};

TEST(WebSocketSession, StartsWithDefaultsAndHandlersThatDoNothing) {
    RecordingSession session;
    EXPECT_EQ(session.getPath(), "");
    EXPECT_EQ(session.pingIntervalMs, 4000u);
    EXPECT_EQ(session.pongTimeoutMs, 2000u);
    session.open();
    session.deliver({1, 2}, false);
    session.fail("x");
    session.end();
    session.path = "/control";
    EXPECT_EQ(session.getPath(), "/control");

    // Called through the base type, so the calls reach the overrides as they would from code that
    // knows only WebSocketSession.
    WebSocketSession& endpoint = session;
    endpoint.send({'h', 'i'}, true, 104857600);
    EXPECT_EQ(session.sent, (std::vector<uint8_t>{'h', 'i'}));
    EXPECT_TRUE(session.sentText);
    EXPECT_EQ(session.sentMax, 104857600u);
    endpoint.close({0x03, 0xE8});
    EXPECT_EQ(session.closed, (std::vector<uint8_t>{0x03, 0xE8}));
}

TEST(WebSocketSession, HandlersReceiveTheirArguments) {
    RecordingSession session;
    std::vector<uint8_t> got;
    bool gotText = false;
    std::string error;
    int opens = 0;
    session.onMessageHandler = [&](const std::vector<uint8_t>& p, bool t) {
        got = p;
        gotText = t;
    };
    session.onErrorHandler = [&](const std::string& e) { error = e; };
    session.onOpenHandler = [&] { ++opens; };
    session.deliver({7}, true);
    session.fail("Connection reset");
    session.open();
    EXPECT_EQ(got, std::vector<uint8_t>{7});
    EXPECT_TRUE(gotText);
    EXPECT_EQ(error, "Connection reset");
    EXPECT_EQ(opens, 1);
}

TEST(WebSocketSession, AnEmptyOrThrowingHandlerNeverReachesTheNetworkThread) {
    test::LogCollector log;
    RecordingSession session;
    // Calling an empty std::function throws std::bad_function_call. Here it is passed over without
    // a log line, which is why three calls leave only two lines.
    session.onOpenHandler = nullptr;
    session.onMessageHandler = [](const std::vector<uint8_t>&, bool) { throw std::runtime_error("bad owner"); };
    // An int is no std::exception and has no what(), so the log can only say "unknown exception".
    session.onCloseHandler = [] { throw 42; };
    EXPECT_NO_THROW(session.open());
    EXPECT_NO_THROW(session.deliver({}, false));
    EXPECT_NO_THROW(session.end());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], " [error] [WebSocketSession] onMessageHandler threw: bad owner");
    EXPECT_EQ(lines[1], " [error] [WebSocketSession] onCloseHandler threw: unknown exception");
}

} // namespace
} // namespace zentrova::websocket
