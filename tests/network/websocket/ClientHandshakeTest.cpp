/*
 * Checks the client's side of the WebSocket opening handshake as plain string work, without a
 * socket. Replies go through parseResponse and then validate, which returns an empty string for a
 * good reply and the full error text otherwise. The tests share one key and its accept value.
 */
#include <zentrova/network/websocket/ClientHandshake.h>

#include <zentrova/network/websocket/HandshakeKeys.h>

#include <gtest/gtest.h>

using namespace zentrova::websocket;

namespace {

const std::string kKey = "dGhlIHNhbXBsZSBub25jZQ==";
const std::string kAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

TEST(ClientHandshake, BuildsTheRequestWithProtocolsOnlyWhenThereAreSome) {
    EXPECT_EQ(ClientHandshake::buildRequest("/a?b=1", "example.com:8080", kKey, {}),
              "GET /a?b=1 HTTP/1.1\r\nHost: example.com:8080\r\nUpgrade: websocket\r\n"
              "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Key: " +
                  kKey + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
    const std::string two = ClientHandshake::buildRequest("/", "h", kKey, {"p1", "p2"});
    // Matching up to the empty line shows that the protocol header comes last.
    EXPECT_NE(two.find("\r\nSec-WebSocket-Protocol: p1, p2\r\n\r\n"), std::string::npos) << two;
}

TEST(ClientHandshake, AcceptsTheRfcExampleAndReadsHeadersAnywhereIgnoringCase) {
    EXPECT_EQ(generateAcceptKey(kKey), kAccept);
    struct Case {
        const char* name;
        std::string head;
        std::string accept;
        std::string protocol;
    };
    // Names match in any case, even inside X-Sec-WebSocket-Accept, and a later match overwrites an
    // earlier one, so "old" gives way to kAccept.
    const Case cases[] = {
        {"plain", "HTTP/1.1 101 OK\r\nSec-WebSocket-Accept: " + kAccept + "\r\n\r\n", kAccept, ""},
        {"lower case", "HTTP/1.1 101 OK\r\nsec-websocket-accept: " + kAccept + "\r\n\r\n", kAccept, ""},
        {"inside a line", "HTTP/1.1 101 OK\r\nX-Sec-WebSocket-Accept: " + kAccept + "\r\n\r\n", kAccept, ""},
        {"later line wins", "HTTP/1.1 101 OK\r\nSec-WebSocket-Accept: old\r\nSEC-WEBSOCKET-ACCEPT: " + kAccept + "\r\n\r\n",
         kAccept, ""},
        {"protocol", "HTTP/1.1 101 OK\r\nSec-WebSocket-Protocol: chat\r\nSec-WebSocket-Accept: " + kAccept + "\r\n\r\n",
         kAccept, "chat"},
        {"nothing after the empty line counts",
         "HTTP/1.1 101 OK\r\nSec-WebSocket-Accept: " + kAccept + "\r\n\r\nSec-WebSocket-Protocol: late\r\n", kAccept, ""},
    };
    for (const auto& c : cases) {
        const auto response = ClientHandshake::parseResponse(c.head);
        EXPECT_EQ(response.accept, c.accept) << c.name;
        EXPECT_EQ(response.protocol, c.protocol) << c.name;
        EXPECT_EQ(ClientHandshake::validate(response, kKey), "") << c.name;
    }
}

TEST(ClientHandshake, RefusesBadStatusLinesAndAcceptValues) {
    struct Case {
        std::string head;
        std::string error;
    };
    // The status line is judged first: "HTTP 101 x" fails although its accept value is right. The
    // reason phrase may be absent, so "HTTP/1.1 101" gets as far as the missing header. One extra
    // character spoils the accept value.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", "Handshake validation error: Invalid HTTP response or status code: HTTP/1.1 200 OK"},
        {"HTTP 101 x\r\nSec-WebSocket-Accept: " + kAccept + "\r\n\r\n",
         "Handshake validation error: Invalid HTTP response or status code: HTTP 101 x"},
        {"ICY 101 x\r\n\r\n", "Handshake validation error: Invalid HTTP response or status code: ICY 101 x"},
        {"HTTP/1.1 101\r\n\r\n", "Handshake validation error: Missing Sec-WebSocket-Accept in response"},
        {"HTTP/1.1 101 OK\r\nSec-WebSocket-Accept: " + kAccept + "x\r\n\r\n",
         "Handshake validation error: Invalid Sec-WebSocket-Accept: " + kAccept + "x expected: " + kAccept},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClientHandshake::validate(ClientHandshake::parseResponse(c.head), kKey), c.error) << c.head;
}

TEST(ClientHandshake, FindsTheEndOfTheHeadWhereverTheBytesWereSplit) {
    const std::string head = "HTTP/1.1 101 OK\r\nA: b\r\n\r\nframe";
    const std::size_t expected = head.find("frame");
    for (std::size_t split = 0; split <= head.size(); ++split) {
        // The reader searches from three bytes before the end of what it had.
        const std::size_t first = ClientHandshake::findHeadEnd(head.data(), split, 0);
        // Zero means the end has not arrived yet; from split 25 on, the first search finds it.
        if (first != 0) {
            EXPECT_EQ(first, expected);
            continue;
        }
        // The closing four bytes start at offset 21. At split 24 three of them have arrived, so
        // the search must resume at 21 or it would miss them. Below 3 it starts at 0, because the
        // unsigned subtraction would wrap.
        EXPECT_EQ(ClientHandshake::findHeadEnd(head.data(), head.size(), split >= 3 ? split - 3 : 0), expected)
            << "split at " << split;
    }
}

} // namespace
