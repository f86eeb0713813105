// Forty peers ask `zentrova serve` for most of a 200 MiB file by Range and never read a byte of the
// answer. The server sends files in bounded pieces as each connection drains, so those answers cost
// it one piece each, not the file: its peak resident memory hardly moves, a bystander's /health
// is answered while the answers start and, once they hang on, about as soon as a server nobody
// attacks answers it, and a WebSocket session opened before the attack stays usable.
#include <tests/network/control/ControlTestSupport.h>
#include <tests/network/server/TestClient.h>
#include <tests/support/ServeProcess.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zentrova::test {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kFileBytes = 200ull * 1024 * 1024;
constexpr int kPeers = 40;
// What the whole attack may add to the server's peak resident memory: far below a single answer
// built whole (50 MiB), let alone forty.
constexpr long kGrowthBoundKilobytes = 64 * 1024;

// The status of GET /health on a fresh connection, 0 when none came within the time-out.
int health(uint16_t port, std::chrono::milliseconds timeout) {
    TestClient client(port);
    client.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return parseAnswer(client.readUntilClosed(timeout)).status;
}

TEST(DownloadMemoryTest, PeersThatNeverReadCostThePeakMemoryOfAPieceEach) {
    const ScratchDirectory root;
    const std::string assets = root / "assets";
    for (const char* alias : {"system", "user", "output"})
        fs::create_directories(assets + "/" + alias);
    {
        // Sparse: the test needs the size, not 200 MiB of disk.
        const int fd = ::open((assets + "/user/huge.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "HUGE", 4), 4);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kFileBytes)), 0);
        ::close(fd);
    }
    ServeProcess server(assets);
    ServeProcess quiet(assets);

    // A control session opened before the attack.
    TestClient session(server.port());
    ASSERT_NE(session.upgrade("/").find(" 101 "), std::string::npos);
    // An honest client answers the heartbeat's pings while it waits; one that does not is closed by
    // it, which a loaded machine's slower attack would otherwise outlast.
    const auto answerPings = [&session] {
        session.pump(std::chrono::milliseconds(0));
        while (const auto f = session.readFrame(std::chrono::milliseconds(0)))
            if (f->opcode == 9)
                session.sendFrame(10, std::string(f->payload.begin(), f->payload.end()));
    };
    ASSERT_EQ(health(server.port(), std::chrono::seconds(10)), 200);
    const long before = server.statusKilobytes("VmHWM");
    ASSERT_GT(before, 0);

    std::vector<std::unique_ptr<TestClient>> stalled;
    for (int i = 0; i < kPeers; ++i) {
        // A small receive window, so the server's writes stop soon.
        stalled.push_back(std::make_unique<TestClient>(server.port(), "127.0.0.1", 4096));
        stalled.back()->send("GET /assets/user/huge.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" +
                             std::to_string(uint64_t(i) * 1024 * 1024) + "-\r\n\r\n");
    }

    // A bystander asks for /health ten times a second for three seconds while they hang on. Each
    // time it also asks a second server that nobody attacks: what that one takes is what the machine
    // itself costs at that moment, so a loaded machine is told apart from a server that stalls.
    std::vector<double> milliseconds, quietMilliseconds;
    int unanswered = 0;
    const auto timed = [&](uint16_t port, std::vector<double>& into) {
        const auto started = std::chrono::steady_clock::now();
        const int status = health(port, std::chrono::seconds(5));
        into.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        if (status != 200)
            ++unanswered;
    };
    // Once while the forty answers are being started: the server has their requests to serve
    // first, which a loaded machine stretches (past a second under the sanitizers with other
    // suites running), so only a stall of seconds is told apart here.
    std::vector<double> duringStart, quietDuringStart;
    timed(server.port(), duringStart);
    timed(quiet.port(), quietDuringStart);
    EXPECT_LT(duringStart.front(), 3000.0 + quietDuringStart.front());
    // Then while they hang on: every peer has the head of its answer and reads no more.
    for (auto& peer : stalled) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const auto headArrived = [&] {
            const auto& bytes = peer->buffered();
            static constexpr std::string_view kEnd = "\r\n\r\n";
            return std::search(bytes.begin(), bytes.end(), kEnd.begin(), kEnd.end()) != bytes.end();
        };
        while (!headArrived() && std::chrono::steady_clock::now() < deadline && peer->pump(std::chrono::milliseconds(50)))
            answerPings();
    }
    // And the server has written what their sockets take (loopback sockets take megabytes each, so
    // that is seconds of pieces on a loaded machine): around a /health it answers, its network
    // thread took turns and none of them read a piece.
    ASSERT_TRUE(waitUntilServerReadsNoMore(server, [&]() -> std::optional<long long> {
        answerPings();
        if (health(server.port(), std::chrono::seconds(10)) != 200)
            return std::nullopt;
        return 0;
    })) << "the server still read the file after 90 s of peers that read nothing";
    for (int n = 0; n < 30; ++n) {
        timed(server.port(), milliseconds);
        timed(quiet.port(), quietMilliseconds);
        answerPings();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const long after = server.statusKilobytes("VmHWM");
    std::sort(milliseconds.begin(), milliseconds.end());
    std::sort(quietMilliseconds.begin(), quietMilliseconds.end());
    const auto p90 = [](const std::vector<double>& sorted) { return sorted[sorted.size() * 9 / 10]; };
    std::cout << "peak resident memory " << before << " kB before, " << after << " kB during the attack; /health in "
              << milliseconds.front() << " to " << milliseconds.back() << " ms (median "
              << milliseconds[milliseconds.size() / 2] << ", 90th percentile " << p90(milliseconds)
              << "), from the server nobody attacks " << quietMilliseconds.front() << " to "
              << quietMilliseconds.back() << " ms (90th percentile " << p90(quietMilliseconds)
              << "); while the answers started " << duringStart.front() << " ms against " << quietDuringStart.front()
              << " ms\n";

    EXPECT_EQ(unanswered, 0);
    EXPECT_LT(after - before, kGrowthBoundKilobytes);
    // Within 100 ms of what the machine takes anyway; a loaded machine may hold up a single check,
    // never the run of them.
    EXPECT_LT(p90(milliseconds), 100.0 + 2 * p90(quietMilliseconds));
    EXPECT_LT(milliseconds.back(), 1000.0 + quietMilliseconds.back());

    // Every stalled peer did get its answer under way.
    for (auto& peer : stalled) {
        peer->pump(std::chrono::milliseconds(200));
        EXPECT_NE(std::string(peer->buffered().begin(), peer->buffered().end()).find("HTTP/1.1 206 Partial Content"),
                  std::string::npos);
    }
    // The session opened before the attack still answers.
    session.sendFrame(1, R"({"jsonrpc":"2.0","id":7,"method":"getValue","params":{"objectURI":"zentrova","key":"buildNumber"}})");
    const auto reply = session.readDataFrame(std::chrono::seconds(10));
    ASSERT_TRUE(reply.has_value());
    EXPECT_NE(reply->text().find("\"id\":7"), std::string::npos) << reply->text();
    EXPECT_TRUE(server.running());
}

} // namespace
} // namespace zentrova::test
