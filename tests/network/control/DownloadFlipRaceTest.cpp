// A local user who may write into an asset directory swaps one of its directories with a link to a
// place outside, back and forth as fast as the kernel allows, while peers download a file below it
// from `zentrova serve`: plain GETs, Range GETs, HEADs and chunked GETs of a file too large to send
// whole, all in the same race. Not one answer may carry the file outside (its bytes or its size).
#include <tests/network/control/ControlTestSupport.h>
#include <tests/network/server/TestClient.h>
#include <tests/support/ServeProcess.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zentrova::test {
namespace {

namespace fs = std::filesystem;

// The race runs until each kind has been answered kAnswersPerKind times (the open by path that a
// flip got past escaped about one request in ten), or for kRaceDuration on a machine too slow for
// that: racing on costs two busy processors and says no more.
constexpr long kAnswersPerKind = 1000;
constexpr auto kRaceDuration = std::chrono::seconds(40);
// Above the control server's 50 MiB limit for complete answers: sent in chunks.
constexpr uint64_t kChunkedSize = 52428800 + 1;
constexpr uint64_t kInsideSmall = 4096;
constexpr uint64_t kOutsideSmall = 8192;

enum Kind { Plain, Range, Head, Chunked, kKinds };
const char* const kKindNames[kKinds] = {"GET", "Range GET", "HEAD", "chunked GET"};

// A file that starts with the marker and is `size` bytes long (sparse beyond the marker).
void writeMarked(const std::string& path, const std::string& marker, uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    std::string head = marker;
    head.resize(std::min<uint64_t>(size, 4096), marker[0]);
    ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

struct Tally {
    std::array<std::atomic<long>, kKinds> inside{};
    std::array<std::atomic<long>, kKinds> refused{};
    std::array<std::atomic<long>, kKinds> escaped{};
    std::atomic<long> odd{0};
    std::mutex mutex;
    std::string firstEscape;
    std::string firstOdd;
};

// Drops the connection with a reset, so that thousands of short exchanges leave no TIME_WAIT
// entries behind on either side.
void abort(int fd) {
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

void oneRequest(uint16_t port, Kind kind, Tally& tally) {
    TestClient client(port);
    const std::string target = kind == Chunked ? "/assets/user/sub/big.wav" : "/assets/user/sub/small.wav";
    std::string request = std::string(kind == Head ? "HEAD " : "GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (kind == Range)
        request += "Range: bytes=0-63\r\n";
    client.send(request + "\r\n");
    std::string raw;
    if (kind == Chunked) {
        // The head, the first chunk's size line and the first bytes of the file are enough.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            raw.assign(client.buffered().begin(), client.buffered().end());
            const auto headEnd = raw.find("\r\n\r\n");
            if ((headEnd != std::string::npos && raw.size() >= headEnd + 4 + 32) || client.ended() ||
                std::chrono::steady_clock::now() > deadline)
                break;
            client.pump(std::chrono::milliseconds(50));
        }
    } else {
        raw = client.readUntilClosed(std::chrono::seconds(20));
    }
    abort(client.fd());
    const HttpAnswer answer = parseAnswer(raw);
    bool escaped = false;
    bool inside = false;
    if (answer.status == 404) {
        tally.refused[kind].fetch_add(1);
        return;
    }
    switch (kind) {
    case Plain:
    case Range:
        escaped = answer.body.rfind("SECRET", 0) == 0;
        inside = answer.body.rfind("INSIDE", 0) == 0 && (answer.status == (kind == Range ? 206 : 200));
        break;
    case Head:
        escaped = answer.header("content-length") == std::to_string(kOutsideSmall);
        inside = answer.status == 200 && answer.header("content-length") == std::to_string(kInsideSmall);
        break;
    case Chunked: {
        const auto line = answer.body.find("\r\n");
        const std::string data = line == std::string::npos ? std::string() : answer.body.substr(line + 2);
        escaped = data.rfind("SECRET", 0) == 0;
        inside = answer.status == 200 && answer.header("transfer-encoding") == "chunked" && data.rfind("INSIDE", 0) == 0;
        break;
    }
    default:
        break;
    }
    const std::lock_guard<std::mutex> lock(tally.mutex);
    if (escaped) {
        tally.escaped[kind].fetch_add(1);
        if (tally.firstEscape.empty())
            tally.firstEscape = std::string(kKindNames[kind]) + ": " + raw.substr(0, 200);
    } else if (inside) {
        tally.inside[kind].fetch_add(1);
    } else {
        tally.odd.fetch_add(1);
        if (tally.firstOdd.empty())
            tally.firstOdd = std::string(kKindNames[kind]) + ": " + raw.substr(0, 200);
    }
}

TEST(DownloadFlipRaceTest, NoDownloadReachesOutsideWhileADirectoryFlipsToALink) {
    const ScratchDirectory root;
    const std::string assets = root / "assets";
    const std::string outside = root / "outside";
    for (const char* alias : {"system", "user", "output", "user/sub"})
        fs::create_directories(assets + "/" + alias);
    fs::create_directories(outside);
    writeMarked(assets + "/user/sub/small.wav", "INSIDE", kInsideSmall);
    writeMarked(assets + "/user/sub/big.wav", "INSIDE", kChunkedSize);
    writeMarked(outside + "/small.wav", "SECRET", kOutsideSmall);
    writeMarked(outside + "/big.wav", "SECRET", kChunkedSize);
    fs::create_directory_symlink(outside, assets + "/user/alt");

    ServeProcess server(assets);
    const std::string sub = assets + "/user/sub";
    const std::string alt = assets + "/user/alt";

    std::atomic<bool> racing{true};
    std::atomic<long> flips{0};
    std::thread flipper([&] {
        // "sub" is the real directory and the link in turn.
        while (racing.load()) {
            if (::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE) == 0)
                flips.fetch_add(1);
        }
    });

    Tally tally;
    std::atomic<long> failures{0};
    std::vector<std::thread> peers;
    for (int p = 0; p < 4; ++p) {
        peers.emplace_back([&, p] {
            for (long n = p; racing.load(); ++n) {
                try {
                    oneRequest(server.port(), static_cast<Kind>(n % kKinds), tally);
                } catch (const std::exception&) {
                    failures.fetch_add(1);
                }
            }
        });
    }
    const auto answered = [&] {
        for (int k = 0; k < kKinds; ++k)
            if (tally.inside[k].load() + tally.refused[k].load() + tally.escaped[k].load() < kAnswersPerKind)
                return false;
        return true;
    };
    const auto raceEnd = std::chrono::steady_clock::now() + kRaceDuration;
    while (!answered() && std::chrono::steady_clock::now() < raceEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    racing.store(false);
    for (auto& peer : peers)
        peer.join();
    flipper.join();

    long escapes = 0;
    for (int k = 0; k < kKinds; ++k) {
        escapes += tally.escaped[k].load();
        // The race ran for every kind: some requests found the real directory and were served.
        EXPECT_GT(tally.inside[k].load(), 0) << kKindNames[k];
        std::cout << kKindNames[k] << ": " << tally.inside[k].load() << " served inside, "
                  << tally.refused[k].load() << " refused, " << tally.escaped[k].load() << " escaped\n";
    }
    std::cout << flips.load() << " flips, " << failures.load() << " connections failed, " << tally.odd.load()
              << " other answers\n";
    EXPECT_EQ(escapes, 0) << "first: " << tally.firstEscape;
    EXPECT_EQ(tally.odd.load(), 0) << "first: " << tally.firstOdd;
    EXPECT_GT(flips.load(), 1000);
    EXPECT_TRUE(server.running());
}

} // namespace
} // namespace zentrova::test
