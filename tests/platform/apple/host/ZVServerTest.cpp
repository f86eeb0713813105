#include <zentrova/platform/apple/host/NetworkAddress.h>
#include <zentrova/platform/apple/host/ZVServer.h>

#include <tests/support/FreshProcess.h>
#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>

#include <asio.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

namespace zentrova {
namespace {

// True when a listener accepts connections on 127.0.0.1:port.
bool acceptsConnections(uint32_t port) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    std::error_code error;
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)}, error);
    return !error;
}

// The interface serverAddress reads, set for one test.
class ScopedWiFiInterface {
public:
    explicit ScopedWiFiInterface(const std::string& name) : previous_(NetworkAddress::wifiInterfaceName()) {
        NetworkAddress::setWiFiInterfaceName(name);
    }
    ~ScopedWiFiInterface() { NetworkAddress::setWiFiInterfaceName(previous_); }

private:
    std::string previous_;
};

TEST(ZVServerTest, BeginsStoppedAndAnswersCurlOnHealthWhileRunning) {
    // A started control server restricts file paths for the rest of its process.
    if (!test::inFreshProcess())
        return;
    auto server = std::make_shared<ZVServer>(0);
    ASSERT_NE(server->port(), 0u);
    EXPECT_FALSE(server->isRunning());

    server->startServer();
    EXPECT_TRUE(server->isRunning());
    const std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + "/health";
    const auto curl = test::runTool({"curl", "-sS", "--max-time", "10", "-w", "\n%{http_code}", url}, 20);
    ASSERT_EQ(curl.exitCode, 0) << curl.err;
    EXPECT_EQ(curl.out, "OK - Zentrova SDK Version 1.0.0 (build 1)\n200");

    server->stopServer();
    EXPECT_FALSE(server->isRunning());
    EXPECT_FALSE(acceptsConnections(server->port()));
    // Start and stop may be repeated.
    server->startServer();
    EXPECT_TRUE(server->isRunning());
    EXPECT_TRUE(acceptsConnections(server->port()));
    server->stopServer();
}

TEST(ZVServerTest, ReleasingARunningServerStopsItAndFreesItsPort) {
    // A started control server restricts file paths for the rest of its process.
    if (!test::inFreshProcess())
        return;
    auto server = std::make_shared<ZVServer>(0);
    const uint32_t port = server->port();
    server->startServer();
    ASSERT_TRUE(acceptsConnections(port));

    server.reset();
    EXPECT_FALSE(acceptsConnections(port));
    // The port is free again: a new server binds it at once.
    ZVServer again(static_cast<int32_t>(port));
    EXPECT_EQ(again.port(), port);
}

TEST(ZVServerTest, ATakenPortIsReportedWhenTheServerIsMade) {
    ZVServer first(0);
    EXPECT_THROW(ZVServer(static_cast<int32_t>(first.port())), std::system_error);
}

TEST(ZVServerTest, AddressNamesTheWiFiInterfaceAndTheBoundPort) {
    ZVServer server(0);
    const std::string port = std::to_string(server.port());
    {
        ScopedWiFiInterface none("zv-no-such-if");
        EXPECT_EQ(server.serverAddress(), "ws://error:" + port);
    }
    {
        ScopedWiFiInterface loopback("lo");
        EXPECT_EQ(server.serverAddress(), "ws://127.0.0.1:" + port);
    }
}

// Binds the fixed port 12345, which another run of this test on the machine may hold for a while.
std::unique_ptr<ZVServer> makeDefaultServer() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        try {
            return std::make_unique<ZVServer>();
        } catch (const std::system_error&) {
            if (std::chrono::steady_clock::now() > deadline)
                return nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
}

// The only test of this program on port 12345, so the program's tests never race for it.
TEST(ZVServerTest, DefaultServerListensOnPort12345WithoutAnAddressGivesError) {
    // A started control server restricts file paths for the rest of its process.
    if (!test::inFreshProcess())
        return;
    const auto server = makeDefaultServer();
    if (!server)
        GTEST_SKIP() << "port 12345 stayed taken by another process for 20 s";
    EXPECT_EQ(server->port(), 12345u);
    ScopedWiFiInterface none("zv-no-such-if");
    EXPECT_EQ(server->serverAddress(), "ws://error:12345");
    server->startServer();
    EXPECT_TRUE(acceptsConnections(12345));
    server->stopServer();
}

} // namespace
} // namespace zentrova
