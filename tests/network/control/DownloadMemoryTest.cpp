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
constexpr long kStalledAnswersGrowthKilobytes = 64 * 1024;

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
    ASSERT_EQ(exchange(server.port(), "GET", "/health").status, 200);
    const long before = server.statusKilobytes("VmHWM");
    ASSERT_GT(before, 0);

    std::vector<std::unique_ptr<TestClient>> stalled;
    for (int i = 0; i < kPeers; ++i) {
        // A small receive window, so the server's writes stop soon.
        stalled.push_back(std::make_unique<TestClient>(server.port(), "127.0.0.1", 4096));
        stalled.back()->send("GET /assets/user/huge.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" +
                             std::to_string(uint64_t(i) * 1024 * 1024) + "-\r\n\r\n");
    }

    // A bystander asks for /health while the answers start and, ten times a second for three
    // seconds, once they hang on. Each time it also asks a second server that nobody attacks, right
    // after: what that one takes is what the machine itself costs at that moment, so a loaded
    // machine is told apart from a server that stalls.
    HealthWatch starting(server.port(), quiet.port(), std::chrono::seconds(5));
    HealthWatch hanging(server.port(), quiet.port(), std::chrono::seconds(5));
    // Once while the forty answers are being started: the server has their requests to serve
    // first, which a loaded machine stretches (past a second under the sanitizers with other
    // suites running), so only a stall of seconds is told apart here.
    starting.check();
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
        if (exchange(server.port(), "GET", "/health").status != 200)
            return std::nullopt;
        return 0;
    })) << "the server still read the file after 90 s of peers that read nothing";
    for (int n = 0; n < 30; ++n) {
        hanging.check();
        answerPings();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const long after = server.statusKilobytes("VmHWM");
    std::cout << "peak resident memory " << before << " kB before, " << after << " kB during the attack\n"
              << "while the answers started: " << starting.summary() << "\nonce they hang on: " << hanging.summary()
              << "\n";

    EXPECT_EQ(starting.unanswered(), 0);
    EXPECT_EQ(hanging.unanswered(), 0);
    EXPECT_LT(after - before, kStalledAnswersGrowthKilobytes);
    EXPECT_LT(starting.attacked(1), 3000.0 + starting.quiet(1)) << starting.summary();
    // Within 100 ms of twice what the machine takes anyway, at the median and the 90th percentile:
    // a loaded machine may hold up a check now and then, never the run of them, where a server that
    // reads a piece it cannot send holds up every check made meanwhile.
    EXPECT_LT(hanging.attacked(0.5), 100.0 + 2 * hanging.quiet(0.5)) << hanging.summary();
    EXPECT_LT(hanging.attacked(0.9), 100.0 + 2 * hanging.quiet(0.9)) << hanging.summary();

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
