/*
 * Drives the control server from outside, with raw sockets, curl and a node client, and checks its
 * life cycle, access rules, address and a complete audio run. Most tests pass port 0 and ask the
 * server which port it got, so parallel runs do not collide. Tests that start a server first check
 * inFreshProcess, because a started server changes its process for good. Helpers that connect
 * report failure as a value, since a refused connection is often the expected result.
 */
#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/platform/apple/host/NetworkAddress.h>
#include <zentrova/platform/apple/host/ZVServer.h>
#include <zentrova/platform/sim/avfaudio/AVAudioSession.h>
#include <zentrova/platform/sim/hardware/AudioHardware.h>

#include <tests/platform/apple/host/NodePeer.h>

#include <tests/support/CapturingLogDestination.h>

#include <tests/support/FreshProcess.h>
#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace zentrova {
namespace {

// True when a listener accepts connections on 127.0.0.1:port.
bool acceptsConnections(uint32_t port) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    std::error_code error;
    // The overload with an error code makes a refused connection an ordinary answer instead of an
    // exception. The socket closes when the function returns.
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)}, error);
    return !error;
}

// A second socket's view of address:port: connects or not.
bool acceptsConnectionsOn(const char* address, uint32_t port) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    std::error_code error;
    socket.connect({asio::ip::make_address(address), static_cast<uint16_t>(port)}, error);
    return !error;
}

// The status of a WebSocket upgrade sent to 127.0.0.1:port with extra header lines (0: none).
int upgradeStatus(uint32_t port, const std::string& headers) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    std::error_code error;
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)}, error);
    if (error)
        return 0;
    // Each extra header must bring its own line end; the last "\r\n" is the blank line that closes
    // the request.
    const std::string request = "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                                headers + "\r\n";
    asio::write(socket, asio::buffer(request), error);
    // Twelve bytes cover "HTTP/1.1 101", so the status sits at offset 9. Reading exactly that many
    // avoids waiting on a connection that stays open after a successful upgrade.
    std::string answer(12, '\0');
    asio::read(socket, asio::buffer(answer), error);
    // Failed writes and reads are not checked separately: without a full status line the buffer
    // keeps its zero bytes, the prefix does not match and the result is 0.
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(answer.substr(9, 3)) : 0;
}

// The interface serverAddress reads, set for one test.
class ScopedWiFiInterface {
public:
    // The old name is saved in the initializer list, before the body replaces it. The setting is
    // shared by the process, so the destructor has to put it back for later tests.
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
    // The port is known before startServer, so the constructor is what binds it; 0 asks the system
    // for any free port.
    ASSERT_NE(server->port(), 0u);
    EXPECT_FALSE(server->isRunning());

    server->startServer();
    EXPECT_TRUE(server->isRunning());
    const std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + "/health";
    // The -w option adds the status code on a line of its own after the body, so one comparison
    // checks both.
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
    // The port is copied because the server is gone when it is tested again.
    const uint32_t port = server->port();
    server->startServer();
    ASSERT_TRUE(acceptsConnections(port));

    // Capturing begins only now, so the log holds the lines of the shutdown and not those of the
    // start.
    test::CapturingLogDestination log;
    // This drops the only reference, so the destructor runs here and has to stop the server
    // itself.
    server.reset();
    EXPECT_FALSE(acceptsConnections(port));
    // Stopped once: no second stop that finds it stopped.
    int stops = 0;
    for (const auto& [level, line] : log.lines()) {
        // The sum counts exact matches of the stop line, while the check below rejects a stop
        // attempt on a server that is already stopped.
        stops += line == "[ZentrovaServer] WebSocket server stopped." ? 1 : 0;
        EXPECT_EQ(line.find("is not running"), std::string::npos) << line;
    }
    EXPECT_EQ(stops, 1);
    // The port is free again: a new server binds it at once.
    ZVServer again(static_cast<int32_t>(port));
    EXPECT_EQ(again.port(), port);
}

TEST(ZVServerTest, ATakenPortIsLoggedAndLeavesTheServerStoppedWithoutAnExceptionIntoTheHost) {
    // The first server occupies its port from construction on and is never started, which is
    // enough to make the second one fail.
    ZVServer first(0);
    test::CapturingLogDestination log;
    std::unique_ptr<ZVServer> second;
    ASSERT_NO_THROW(second = std::make_unique<ZVServer>(static_cast<int32_t>(first.port())));
    EXPECT_TRUE(log.contains("[ZVServer][init] Could not listen on port " + std::to_string(first.port()) + ": "));
    EXPECT_FALSE(second->isListening());
    // A server that could not bind reports port 0, not the number it was asked for.
    EXPECT_EQ(second->port(), 0u);
    // Starting tries the requested port again, which is why the second message names it although
    // port() is 0.
    ASSERT_NO_THROW(second->startServer());
    EXPECT_FALSE(second->isRunning());
    EXPECT_TRUE(log.contains("[ZVServer][startServer] Could not listen on port " + std::to_string(first.port()) + ": "));
    ASSERT_NO_THROW(second->stopServer());
    ASSERT_NO_THROW(second.reset());
    // The failed attempts must not disturb the server that holds the port.
    EXPECT_TRUE(first.isListening());
}

TEST(ZVServerTest, WithoutATokenItServesThisMachineOnlyAndNoWebPageUnlessListed) {
    // A started control server restricts file paths for the rest of its process.
    if (!test::inFreshProcess())
        return;
    ZVServer server(0);
    server.startServer();
    const uint32_t port = server.port();
    EXPECT_TRUE(acceptsConnectionsOn("127.0.0.1", port));
    EXPECT_FALSE(acceptsConnectionsOn("127.0.0.2", port)) << "bound to loopback only";
    // The Host header carries the port because a client includes it when it is not the default one
    // of the scheme.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // Without an Origin header the request looks like a native program, since browsers send one
    // with a WebSocket upgrade.
    EXPECT_EQ(upgradeStatus(port, host), 101) << "a native tool";
    EXPECT_EQ(upgradeStatus(port, host + "Origin: http://evil.example\r\n"), 403) << "a page of another site";
    EXPECT_EQ(upgradeStatus(port, "Host: rebound.evil.example:" + std::to_string(port) + "\r\n"), 403)
        << "a page on a name rebound to this machine";
    server.stopServer();

    // The fields of Access are, in order, the address to bind, the allowed origins and the token.
    // Here just the origins are set.
    ZVServer listed(0, ZVServer::Access{"", {"http://app.example"}, ""});
    listed.startServer();
    const std::string listedHost = "Host: 127.0.0.1:" + std::to_string(listed.port()) + "\r\n";
    EXPECT_EQ(upgradeStatus(listed.port(), listedHost + "Origin: http://app.example\r\n"), 101);
    // Listing one origin must not open the server to others.
    EXPECT_EQ(upgradeStatus(listed.port(), listedHost + "Origin: http://evil.example\r\n"), 403);
    listed.stopServer();
}

TEST(ZVServerTest, WithATokenItServesEveryInterfaceToThoseWhoPresentIt) {
    if (!test::inFreshProcess())
        return;
    test::CapturingLogDestination log;
    ZVServer server(0, ZVServer::Access{"", {}, "zv-Token-1"});
    // The warning about a missing token belongs to the open server created further down, so it
    // must not be there yet.
    EXPECT_FALSE(log.contains("without a token"));
    server.startServer();
    const uint32_t port = server.port();
    EXPECT_TRUE(acceptsConnectionsOn("127.0.0.2", port)) << "every interface";
    // No credentials are sent, so the expected answer is 401 and not the 403 used for a refused
    // origin or host.
    EXPECT_EQ(upgradeStatus(port, ""), 401);
    // With the token the upgrade succeeds even though this request has no Host header.
    EXPECT_EQ(upgradeStatus(port, "Authorization: Bearer zv-Token-1\r\n"), 101);
    server.stopServer();

    // An open server is allowed but must say so: both warnings come from the constructor, so it
    // need not be started.
    ZVServer open(0, ZVServer::Access{"0.0.0.0", {"*"}, ""});
    EXPECT_TRUE(log.contains("[ZVServer][init] Listening on 0.0.0.0 beyond this machine without a token"));
    EXPECT_TRUE(log.contains("[ZVServer][init] Origin '*'"));
}

TEST(ZVServerTest, AddressNamesTheWiFiInterfaceAndTheBoundPort) {
    // The server is never started, as the bound port is already fixed by the constructor.
    ZVServer server(0);
    const std::string port = std::to_string(server.port());
    {
        // Each name is set in its own block, so the previous one is back before the next is tried.
        // The missing interface puts the word "error" where the address would be.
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
        // Each attempt needs a new object, because binding happens in the constructor. The failed
        // one is destroyed at the end of the loop body, before the next attempt.
        auto server = std::make_unique<ZVServer>();
        if (server->isListening())
            return server;
        // Checked after an attempt, so at least one is made. With pauses of 200 ms that is about
        // 100 attempts in 20 seconds, and then null tells the caller to skip.
        if (std::chrono::steady_clock::now() > deadline)
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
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
    // A missing interface makes the address part predictable on any machine.
    ScopedWiFiInterface none("zv-no-such-if");
    EXPECT_EQ(server->serverAddress(), "ws://error:12345");
    server->startServer();
    EXPECT_TRUE(acceptsConnections(12345));
    server->stopServer();
}

// Reads a whole file as interleaved floats and fills info with its format. The result is empty
// when the file cannot be opened.
std::vector<float> readWav(const std::string& path, SF_INFO& info) {
    // libsndfile expects a cleared structure when it opens a file for reading.
    info = SF_INFO{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return {};
    // The buffer holds frames times channels values: 24000 stereo frames need 48000 floats.
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

// A remote tool (node, npm "ws") creates a "Zentrova.Realtime" engine with a gain graph through the
// server, starts it, stops it and destroys it; the stepped device's speaker then holds the input at
// half its level, sample for sample, and silence after it.
TEST(ZVServerTest, ARemoteToolPlaysAWavThroughARealTimeEngine) {
    if (!test::inFreshProcess())
        return;
    ASSERT_TRUE(Zentrova::initialize({}).isSuccess());
    // The session is a shared instance, so it is reset to keep earlier settings out of this run.
    sim::AVAudioSession::sharedInstance()->reset();
    test::TemporaryDirectory dir;
    const std::string in = dir.file("in.wav");
    // Half a second at 48000 Hz gives 24000 frames, the number checked further down.
    const auto made = test::runTool({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", in, "synth", "0.5", "sine",
                                     "1000", "vol", "0.5"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    sim::AudioHardwareSettings settings = sim::AudioHardwareSettings::parse("in=wav:" + in);
    // In stepped mode the test drives the device through runCycles, so the result does not depend
    // on real time, and memory output lets it compare the samples afterwards.
    settings.pacing = sim::AudioHardwareSettings::Pacing::Stepped;
    settings.output = sim::AudioHardwareSettings::Output::Memory;
    // Twice the length of the input, which leaves space for the silence after it.
    settings.memoryFrames = 48000;
    auto device = std::make_shared<sim::AudioHardware>(settings);
    // The device has to be in place before the remote tool creates its engine.
    sim::AudioHardware::install(device);

    ZVServer server(0);
    server.startServer();
    // The graph is a single chain from the input node through a gain of 0.5 to the output node.
    const std::string graph =
        R"({"nodes":[{"type":"Zentrova.Gain","id":"remote-gain","properties":{"gain":0.5}}],)"
        R"("connections":[{"sourceNode":"inputNode","destinationNode":"remote-gain"},)"
        R"({"sourceNode":"remote-gain","destinationNode":"outputNode"}]})";
    test::NodePeer tool(std::string(ZENTROVA_SOURCE_DIR) + "/tests/platform/apple/host/peers/realtime_client.js",
                        {"ws://127.0.0.1:" + std::to_string(server.port()) + "/", graph});
    // readUntil may also return a line that starts with "FAILED" or an empty string, so the whole
    // line is compared and the transcript shows what happened.
    ASSERT_EQ(tool.readUntil("STARTED", 30.0), "STARTED") << tool.transcript();

    // The unit starts on the engine's queue; then the device plays the whole input.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The tool's STARTED line can come before the device runs. Until then the loop sleeps for a
    // millisecond at a time, and later it plays ten cycles per pass; the limit keeps a failed
    // start from hanging the test.
    while (!device->inputFinished() && std::chrono::steady_clock::now() < limit) {
        if (device->isRunning())
            device->runCycles(10);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(device->inputFinished());
    // The stop waits for the audio thread's acknowledgement: keep cycles coming meanwhile.
    std::atomic<bool> stepping{true};
    std::thread stepper([&] {
        // This thread keeps the device moving while the main thread is blocked in readUntil;
        // without it the stop could wait for an audio cycle that never comes. When runCycles
        // answers 0 it sleeps instead of spinning.
        while (stepping.load())
            if (device->runCycles(1) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    tool.writeLine("STOP");
    const std::string done = tool.readUntil("DONE", 30.0);
    // The thread is joined before the result is asserted: a failed ASSERT leaves the function, and
    // destroying a thread that is still joinable would end the program.
    stepping.store(false);
    stepper.join();
    ASSERT_EQ(done, "DONE") << tool.transcript();
    EXPECT_FALSE(device->isRunning());
    server.stopServer();

    SF_INFO info;
    const auto input = readWav(in, info);
    // This and the two checks below guard the indexing in the loop, where 2 * i + c reaches 47999
    // in the input.
    ASSERT_EQ(info.frames, 24000);
    const auto memory = device->memoryOutput();
    ASSERT_EQ(memory.size(), 2u);
    ASSERT_GE(memory[0].size(), 24000u);
    for (size_t i = 0; i < memory[0].size(); ++i)
        for (size_t c = 0; c < 2; ++c) {
            // The input is interleaved and the output has one vector per channel, so frame 3 of
            // channel 1 is compared with input[7]. Halving such a sample is exact in binary
            // floating point, so equality needs no tolerance. From frame 24000 on the output must
            // be silent.
            const float expected = i < 24000 ? 0.5f * input[2 * i + c] : 0.0f;
            ASSERT_EQ(memory[c][i], expected) << "frame " << i << " channel " << c;
        }
    // Takes the device out of the process-wide slot once the comparison is done.
    sim::AudioHardware::install(nullptr);
}

} // namespace
} // namespace zentrova
