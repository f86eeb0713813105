// Requests and frames that RFC 6455 and RFC 9112 do not allow, sent by a raw client on 127.0.0.1:
// each is refused (400, or a close with 1002) and never reaches a handler as something it is not.
#include <zentrova/network/websocket/HandshakeKeys.h>
#include <zentrova/network/websocket/WebSocketServer.h>
#include <zentrova/network/websocket/WebSocketSession.h>

#include <tests/network/server/TestClient.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace zentrova;
using namespace zentrova::websocket;
using zentrova::test::eventually;
using zentrova::test::TestClient;

namespace {

// A well-formed key: 24 Base64 characters, the last two of them padding, which makes 16 bytes.
// Several of the refused keys below are small edits of it, so such a case can fail only for the
// edit it names.
constexpr const char* kKey = "dGhlIHNhbXBsZSBub25jZQ==";

// A loopback server that echoes messages and counts what its handlers heard; the records outlive
// the server, which stops first.
class ProtocolServer {
public:
    // The handlers hold this through copies of a shared_ptr. The counters are atomic because the
    // server's side raises them while the test reads them; the two vectors are touched only under
    // `mutex`.
    struct Record {
        std::atomic<int> opened{0};
        std::atomic<int> httpRequests{0};
        std::mutex mutex;
        std::vector<std::string> messages;
        std::vector<std::string> errors;
    };

    // Port 0 lets the system pick a free port, so parallel runs do not collide. The handlers are
    // in place before start(), so the first connection already finds them.
    ProtocolServer() : record_(std::make_shared<Record>()), server_(std::make_unique<WebSocketServer>("127.0.0.1", 0)) {
        server_->onNewSession([record = record_](WebSocketSession& session) {
            session.onOpenHandler = [record] { ++record->opened; };
            session.onMessageHandler = [record, &session](const std::vector<uint8_t>& payload, bool isText) {
                {
                    // The inner block releases the lock before send(). onErrorHandler takes the
                    // same mutex, which is not recursive, so an error reported from inside send()
                    // would otherwise block this thread on itself.
                    std::lock_guard lock(record->mutex);
                    record->messages.emplace_back(payload.begin(), payload.end());
                }
                session.send(payload, isText, 104857600);
            };
            session.onErrorHandler = [record](const std::string& text) {
                std::lock_guard lock(record->mutex);
                record->errors.push_back(text);
            };
        });
        server_->onHttpRequest(http::HttpMethod::GET, "/hello",
                               [record = record_](http::HttpRequest&, http::HttpResponse& response, const auto&) {
                                   // Raised before the answer is built: a count of 0 in a test
                                   // means that no request got as far as this handler.
                                   ++record->httpRequests;
                                   response = http::HttpResponse::ok("hello", "text/plain");
                               });
        server_->start();
    }
    ~ProtocolServer() { server_->stop(); }

    // The port the system picked, not the 0 given to the constructor.
    uint16_t port() const { return static_cast<uint16_t>(server_->getPort()); }
    // Hands out the record without the lock, which suits the atomic counters; the vectors are read
    // through messages() and errors() instead.
    Record& record() { return *record_; }
    // A copy made under the lock, so the caller can walk it while handlers go on appending.
    std::vector<std::string> messages() {
        std::lock_guard lock(record_->mutex);
        return record_->messages;
    }
    std::vector<std::string> errors() {
        std::lock_guard lock(record_->mutex);
        return record_->errors;
    }

private:
    std::shared_ptr<Record> record_;
    std::unique_ptr<WebSocketServer> server_;
};

// Each of `extraLines` must bring its own CRLF. The CRLF added at the end is then the empty line
// that closes the head; without it the server would go on waiting for headers.
std::string upgradeHead(const std::string& extraLines) {
    return "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + extraLines + "\r\n";
}

// The whole answer to one request, up to the server's close.
std::string answerTo(uint16_t port, const std::string& request) {
    TestClient client(port);
    client.send(request);
    return client.readUntilClosed();
}

} // namespace

TEST(WebSocketProtocol, KeyAndVersionAreCheckedBeforeAnUpgrade) {
    ProtocolServer server;
    const std::string version = "Sec-WebSocket-Version: 13\r\n";
    // In these rows either the key or the version is wrong, not both. `versionNamed` is false
    // where the key is at fault and true where the version is, so the test also tells which of the
    // two checks refused the request.
    const struct {
        const char* name;
        std::string lines;
        bool versionNamed; // the answer tells which version is spoken here
    } refused[] = {
        {"no key", version, false},
        {"key \"x\"", "Sec-WebSocket-Key: x\r\n" + version, false},
        {"an empty key", "Sec-WebSocket-Key:\r\n" + version, false},
        {"15 bytes in Base64", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=\r\n" + version, false},
        {"17 bytes in Base64", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZXM=\r\n" + version, false},
        {"24 characters outside the alphabet", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZ!==\r\n" + version, false},
        {"stray bits in the last character", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZR==\r\n" + version, false},
        {"a blank after the key", "Sec-WebSocket-Key: " + std::string(kKey) + " \r\n" + version, false},
        {"two keys", "Sec-WebSocket-Key: " + std::string(kKey) + "\r\nsec-websocket-key: " + kKey + "\r\n" + version,
         false},
        {"version 8", "Sec-WebSocket-Key: " + std::string(kKey) + "\r\nSec-WebSocket-Version: 8\r\n", true},
        {"version 14", "Sec-WebSocket-Key: " + std::string(kKey) + "\r\nSec-WebSocket-Version: 14\r\n", true},
        {"no version", "Sec-WebSocket-Key: " + std::string(kKey) + "\r\n", true},
        {"a version list", "Sec-WebSocket-Key: " + std::string(kKey) + "\r\nSec-WebSocket-Version: 13, 8\r\n", true},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const std::string answer = answerTo(server.port(), upgradeHead(c.lines));
        // rfind() with position 0 can match only at the very start, so this asks whether the
        // answer begins with the status line.
        EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << answer;
        EXPECT_EQ(answer.find("Sec-WebSocket-Accept"), std::string::npos);
        // The CRLF on both sides makes it a whole header line with exactly the value 13. Comparing
        // two bools also fails the case when a bad key is answered with a version line it should
        // not have.
        EXPECT_EQ(answer.find("\r\nSec-WebSocket-Version: 13\r\n") != std::string::npos, c.versionNamed) << answer;
    }
    EXPECT_EQ(server.record().opened, 0);

    // The key as RFC 6455 prints it, and a fresh one, open the session; a trailing blank after
    // the version is no part of its value.
    std::mt19937 generator(7);
    // The generator has a fixed seed, so the second key is the same in every run and a failure can
    // be repeated.
    for (const std::string& key : {std::string(kKey), generateNonce(generator)}) {
        TestClient client(server.port());
        client.send(upgradeHead("Sec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Version: 13 \r\n"));
        const std::string head = client.readHead();
        EXPECT_EQ(head.rfind("HTTP/1.1 101 ", 0), 0u) << head;
        // The expected value is computed from the key just sent, so an answer made from another
        // key would not pass.
        EXPECT_NE(head.find("Sec-WebSocket-Accept: " + generateAcceptKey(key) + "\r\n"), std::string::npos);
    }
    // The client may have read the 101 before the open handler has run, hence the wait. The count
    // is 2, one for each good key, only if the refused requests above opened nothing.
    EXPECT_TRUE(eventually([&] { return server.record().opened == 2; }));
}

TEST(WebSocketProtocol, RepeatedAccessAndFramingHeadersAndFoldedLinesAre400) {
    ProtocolServer server;
    // Complete and valid by itself, so an upgrade built on it can be refused only for the lines a
    // case adds.
    const std::string upgrade = "Sec-WebSocket-Key: " + std::string(kKey) + "\r\nSec-WebSocket-Version: 13\r\n";
    // Header names are compared without regard to case, which is why some pairs differ in
    // spelling. The plain requests ask for /hello, a path that has a handler, so a 400 comes from
    // the headers and not from a missing route.
    const struct {
        const char* name;
        std::string request;
    } refused[] = {
        {"two Origin lines, the bad one first",
         upgradeHead(upgrade + "Origin: http://evil.example\r\nOrigin: http://127.0.0.1\r\n")},
        {"two Origin lines in two spellings", upgradeHead(upgrade + "origin: http://evil.example\r\nOrigin: http://a\r\n")},
        {"two Host lines", "GET /hello HTTP/1.1\r\nHost: evil.example\r\nHost: 127.0.0.1\r\n\r\n"},
        {"two Host lines in two spellings", "GET /hello HTTP/1.1\r\nHOST: evil.example\r\nhost: 127.0.0.1\r\n\r\n"},
        {"two Authorization lines",
         "GET /hello HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer a\r\nAuthorization: Bearer b\r\n\r\n"},
        {"two equal Content-Length lines", "GET /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\ncontent-length: 0\r\n\r\n"},
        {"two Transfer-Encoding lines",
         "GET /hello HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n\r\n"},
        {"an Origin folded into another header", upgradeHead(upgrade + "X-Note: a\r\n Origin: http://evil.example\r\n")},
        {"a line folded with a tab", "GET /hello HTTP/1.1\r\nHost: x\r\nX-Note: a\r\n\tb\r\n\r\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const std::string answer = answerTo(server.port(), c.request);
        EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << answer;
    }
    // Both counters stay at 0: a refused request reached neither the session handlers nor the
    // /hello handler.
    EXPECT_EQ(server.record().opened, 0);
    EXPECT_EQ(server.record().httpRequests, 0);
    // The same requests with each header once are served.
    EXPECT_NE(answerTo(server.port(), "GET /hello HTTP/1.1\r\nHost: x\r\nOrigin: http://a\r\nX-Note: a\r\n\r\n")
                  .find("\r\n\r\nhello"),
              std::string::npos);
    // The upgrade lines that were refused with two Origin headers open a session with one.
    TestClient client(server.port());
    client.send(upgradeHead(upgrade + "Origin: http://127.0.0.1\r\n"));
    EXPECT_EQ(client.readHead().rfind("HTTP/1.1 101 ", 0), 0u);
}

TEST(WebSocketProtocol, ANewDataFrameInsideAFragmentedMessageClosesWith1002) {
    ProtocolServer server;
    // Text and binary, each as a final and as a non-final frame, give four connections, and so the
    // four errors counted below.
    for (const uint8_t opcode : {uint8_t{1}, uint8_t{2}}) {
        for (const bool fin : {true, false}) {
            SCOPED_TRACE("opcode " + std::to_string(opcode) + (fin ? " final" : " not final"));
            TestClient client(server.port());
            ASSERT_NE(client.upgrade().find("101"), std::string::npos);
            // The last argument clears the FIN bit, so the server now holds an unfinished text
            // message.
            client.sendFrame(1, "ab", false);
            // Only a continuation, opcode 0, may carry the message on. Opcode 1 or 2 starts a new
            // one, whether or not its own FIN bit is set.
            client.sendFrame(opcode, "cd", fin);
            const auto close = client.readDataFrame();
            ASSERT_TRUE(close);
            EXPECT_EQ(close->opcode, 8);
            // The close code is sent high byte first: 0x03EA is 3 * 256 + 234 = 1002. No reason
            // text follows it.
            EXPECT_EQ(close->payload, (std::vector<uint8_t>{0x03, 0xEA}));
            client.readUntilClosed();
            EXPECT_TRUE(client.ended());
        }
    }
    EXPECT_TRUE(server.messages().empty()) << "\"ab\" + \"cd\" must not pass for one message";
    EXPECT_TRUE(eventually([&] { return server.errors().size() == 4; }));
    for (const std::string& error : server.errors())
        EXPECT_EQ(error, "New data frame inside a fragmented message");

    // The leniencies that stay: a ping between the fragments, and a final continuation ending the
    // message.
    TestClient client(server.port());
    ASSERT_NE(client.upgrade().find("101"), std::string::npos);
    client.sendFrame(1, "ab", false);
    client.sendFrame(9, "between");
    client.sendFrame(0, "cd");
    // The pong comes first because the ping is answered at once, while the echo has to wait for
    // the last fragment.
    const auto pong = client.readDataFrame();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->opcode, 10);
    const auto echo = client.readDataFrame();
    ASSERT_TRUE(echo);
    // The ping's payload has not been mixed into the text around it.
    EXPECT_EQ(echo->text(), "abcd");
}
