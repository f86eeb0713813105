/*
 * Opens the WebSocket listeners of one table and probes them over plain sockets, once under a
 * network policy and once without. The policy is process-wide, so it is set before a listener
 * opens and cleared when its scope ends. One helper shows on which addresses the port accepts
 * connections; the other sends a handshake and reads the status: 101 for accepted, 401 for a
 * missing or wrong token, 403 for a foreign origin.
 */
#include <zentrova/network/PolicyListener.h>

#include <zentrova/core/NetworkPolicy.h>
#include <zentrova/network/WebSocketAudioEngine.h>
#include <zentrova/network/WebSocketServerNode.h>
#include <tests/network/audio/NetworkAudioSupport.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

using namespace zentrova;
using namespace std::chrono_literals;

namespace {

// Used both in the policy and in the requests, so the accepted handshakes depend on the two being
// the same.
constexpr const char* kToken = "s3cret-Token";

// The policy for one test; none again after it.
class PolicyScope {
public:
    explicit PolicyScope(NetworkPolicy::Settings settings) { NetworkPolicy::set(std::move(settings)); }
    // Runs on every way out of the test, including a failed ASSERT, so the policy does not reach
    // the next test.
    ~PolicyScope() { NetworkPolicy::clear(); }
};

NetworkPolicy::Settings loopbackWithToken() {
    NetworkPolicy::Settings settings;
    settings.listenHost = "127.0.0.1";
    settings.token = kToken;
    return settings;
}

// A second socket's view of a port on an IPv4 address: 0 when it connects, else the errno.
int connectError(const char* address, uint32_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &to.sin_addr);
    // Reads errno in the same expression as the failed connect, before close() can overwrite it.
    const int error = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// A WebSocket upgrade to 127.0.0.1 with extra header lines; the answer's status code (0: none
// within 10 s).
int upgradeStatus(uint32_t port, const std::string& target, const std::string& extraHeaders) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        // A refused connection gives 0, the same as no answer, so callers see only that no status
        // was received.
        return 0;
    }
    // Each extra header must bring its own line end, because the last "\r\n" here is the blank
    // line that closes the request. With no extra headers it directly follows the version line.
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                                extraHeaders + "\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Only the status line matters, so reading stops at the first line end, however the answer is
    // split over packets.
    while (answer.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Waits at most 100 ms at a time, so the 10 s deadline is checked again even when the
        // server stays quiet.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The prefix is 9 characters long, so the three after it are the code: "HTTP/1.1 401 ..."
    // gives 401. Anything without the prefix gives 0.
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(answer.substr(9, 3)) : 0;
}

class PolicyListenerTest : public ::testing::Test {
protected:
    // Runs before each test, but the SDK starts only on the first call.
    void SetUp() override { test::prepareNetworkAudioTests(); }
};

// Each listener a peer can open, started on a port the system picks; answers the bound port.
struct Listener {
    const char* name;
    // Fills one of the two pointers and leaves the other null. The caller owns them, so the
    // listener stays open while it is being probed.
    std::function<uint32_t(std::unique_ptr<WebSocketAudioEngine>&, std::unique_ptr<WebSocketServerNode>&)> open;
};

const Listener kListeners[] = {
    {"WebSocket audio engine",
     [](std::unique_ptr<WebSocketAudioEngine>& engine, std::unique_ptr<WebSocketServerNode>&) {
         engine = std::make_unique<WebSocketAudioEngine>(
             "policyengine", ZVAnyMap{{"graph", ZVAny(test::doublingGraph("pg"))}, {"port", ZVAny(0u)}});
         // The engine listens only after "start", and port 0 makes the system choose, so the real
         // port is asked for afterwards.
         EXPECT_TRUE(engine->callAction("start", {}).isSuccess());
         return engine->getListeningPort();
     }},
    {"WebSocket server node",
     [](std::unique_ptr<WebSocketAudioEngine>&, std::unique_ptr<WebSocketServerNode>& node) {
         // The node has no start step here: it listens once built, and its "port" value already
         // reads the bound port instead of the 0 asked for.
         node = std::make_unique<WebSocketServerNode>(ZVAnyMap{{"port", ZVAny(0u)}});
         return ZVAny::convert<unsigned>(node->getValue("port").value());
     }},
};

} // namespace

TEST_F(PolicyListenerTest, UnderThePolicyListenersBindItsHostAndAskForItsToken) {
    PolicyScope policy(loopbackWithToken());
    for (const Listener& listener : kListeners) {
        SCOPED_TRACE(listener.name);
        // Declared inside the loop, so each listener is destroyed before the next one opens.
        std::unique_ptr<WebSocketAudioEngine> engine;
        std::unique_ptr<WebSocketServerNode> node;
        const uint32_t port = listener.open(engine, node);
        ASSERT_NE(port, 0u);
        EXPECT_EQ(connectError("127.0.0.1", port), 0);
        EXPECT_EQ(connectError("127.0.0.2", port), ECONNREFUSED) << "bound to 127.0.0.1 only";
        EXPECT_EQ(upgradeStatus(port, "/", ""), 401) << "no token";
        EXPECT_EQ(upgradeStatus(port, "/", "Authorization: Bearer wrong\r\n"), 401);
        EXPECT_EQ(upgradeStatus(port, "/", std::string("Authorization: Bearer ") + kToken + "\r\n"), 101);
        EXPECT_EQ(upgradeStatus(port, std::string("/?token=") + kToken, ""), 101) << "as browsers send it";
        // The token is right, so the 403 comes from the Origin header alone.
        EXPECT_EQ(upgradeStatus(port, "/", std::string("Authorization: Bearer ") + kToken +
                                               "\r\nOrigin: http://evil.example\r\n"),
                  403)
            << "a page of another site";
    }
}

TEST_F(PolicyListenerTest, WithoutThePolicyListenersKeepTheirDefaults) {
    // Starts from no policy whatever ran earlier in the process.
    NetworkPolicy::clear();
    for (const Listener& listener : kListeners) {
        SCOPED_TRACE(listener.name);
        std::unique_ptr<WebSocketAudioEngine> engine;
        std::unique_ptr<WebSocketServerNode> node;
        const uint32_t port = listener.open(engine, node);
        ASSERT_NE(port, 0u);
        // The same probe that is refused under the policy connects here.
        EXPECT_EQ(connectError("127.0.0.2", port), 0) << "every interface";
        EXPECT_EQ(upgradeStatus(port, "/", ""), 101);
    }
}
