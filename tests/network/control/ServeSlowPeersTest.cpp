// Peers of `zentrova serve` that read nothing of what they asked for. Each attack runs beside an
// honest bystander whose getValue is timed, while the attack goes on, against the same request to a
// second server nobody attacks, so that a loaded machine is told apart from a server that makes one
// peer wait for another.
#include <tests/network/control/ControlTestSupport.h>
#include <tests/network/server/TestClient.h>
#include <tests/support/ServeProcess.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zentrova::test {
namespace {

namespace fs = std::filesystem;

// The next data frame of a session, answering the heartbeat's pings on the way as any client does
// (those of another session that waits meanwhile too).
std::optional<ClientFrame> nextDataFrame(TestClient& session, std::chrono::milliseconds timeout,
                                     TestClient* waiting = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto serviceAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < deadline && !session.ended()) {
        if (waiting != nullptr && std::chrono::steady_clock::now() >= serviceAt) {
            serviceAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            while (auto other = waiting->readFrame(std::chrono::milliseconds(10)))
                if (other->opcode == 9)
                    waiting->sendFrame(10, other->text());
        }
        auto frame = session.readFrame(std::chrono::milliseconds(50));
        if (!frame)
            continue;
        if (frame->opcode == 9) {
            session.sendFrame(10, frame->text());
            continue;
        }
        return frame;
    }
    return std::nullopt;
}

std::string request(int id, const std::string& method, const std::string& params) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params +
           "}";
}

// A bystander's session on the attacked server and one on a server nobody attacks: each check asks
// both for a value, the attacked one first, and keeps how long each answer took (a time-out counts
// as unanswered).
class Bystander {
public:
    // timeout: how long an answer may take before it counts as unanswered.
    Bystander(uint16_t attacked, uint16_t quiet, std::chrono::milliseconds timeout = std::chrono::seconds(5))
        : attacked_(attacked), quiet_(quiet), timeout_(timeout) {
        for (TestClient* session : {&attacked_, &quiet_})
            if (session->upgrade("/").find(" 101 ") == std::string::npos)
                throw std::runtime_error("bystander not upgraded");
    }

    void check() {
        attackedMs_.push_back(timed(attacked_, quiet_));
        quietMs_.push_back(timed(quiet_, attacked_));
    }

    // Answers the pings that came on either session meanwhile, as any client does; one that
    // answered none while the attack was set up (seconds on a loaded machine) would be ended by its
    // heartbeat. Between checks nothing else comes, so what the sockets hold is read too: pings
    // that wait there unread go unanswered.
    void answerPings() {
        for (TestClient* session : {&attacked_, &quiet_})
            answerPingsOf(*session, true);
    }

    // Answers the pings that reached `session`, without waiting for any. A read of no time takes
    // only what an earlier read took in, so a session that reads nothing else first takes in what
    // its socket holds (`readSocket`).
    static void answerPingsOf(TestClient& session, bool readSocket) {
        if (readSocket)
            session.pump(std::chrono::milliseconds(0));
        while (auto frame = session.readFrame(std::chrono::milliseconds(0)))
            if (frame->opcode == 9)
                session.sendFrame(10, frame->text());
    }

    // Takes in another's checks, to be weighed as one run.
    void add(const Bystander& other) {
        attackedMs_.insert(attackedMs_.end(), other.attackedMs_.begin(), other.attackedMs_.end());
        quietMs_.insert(quietMs_.end(), other.quietMs_.begin(), other.quietMs_.end());
        unanswered_ += other.unanswered_;
    }

    int unanswered() const { return unanswered_; }
    // How many answers of the attacked server took longer than 100 ms beyond twice the quiet
    // server's answer to the same question asked right after.
    int late() const {
        int late = 0;
        for (std::size_t i = 0; i < attackedMs_.size(); ++i)
            if (attackedMs_[i] > 100 + 2 * quietMs_[i])
                ++late;
        return late;
    }
    std::size_t checks() const { return attackedMs_.size(); }
    double slowest() const { return attackedMs_.empty() ? 0 : *std::max_element(attackedMs_.begin(), attackedMs_.end()); }
    // The attacked server's answer (or the quiet server's) at a share of their sorted order: 0.5
    // the median, 0.9 the 90th percentile.
    double at(double share) const { return sortedAt(attackedMs_, share); }
    double quietAt(double share) const { return sortedAt(quietMs_, share); }
    // Whether the attacked server's answers at a share of their order took longer than 100 ms
    // beyond twice the quiet server's at the same share. The two are asked one right after the
    // other all along, so what a machine busy with other work adds weighs on both: it may hold up
    // an answer now and then, never the run of them, where a server that makes one peer wait for
    // another holds up every answer asked while it does.
    bool heldUp(double share) const { return at(share) > 100 + 2 * quietAt(share); }
    std::string summary() const {
        return std::to_string(checks()) + " checks, " + std::to_string(late()) + " late, median " +
               std::to_string(at(0.5)) + " ms, 90th percentile " + std::to_string(at(0.9)) + " ms, slowest " +
               std::to_string(slowest()) + " ms; from the server nobody attacks: median " +
               std::to_string(quietAt(0.5)) + " ms, 90th percentile " + std::to_string(quietAt(0.9)) + " ms";
    }

private:
    static double sortedAt(std::vector<double> values, double share) {
        if (values.empty())
            return 0;
        std::sort(values.begin(), values.end());
        return values[std::min(static_cast<std::size_t>(share * static_cast<double>(values.size())), values.size() - 1)];
    }

    double timed(TestClient& session, TestClient& other) {
        const int id = ++id_;
        const auto start = std::chrono::steady_clock::now();
        session.sendFrame(1, request(id, "getValue", R"({"objectURI":"zentrova","key":"buildNumber"})"));
        const std::optional<ClientFrame> reply = nextDataFrame(session, timeout_, &other);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!reply || reply->text().find(R"("result":1})") == std::string::npos)
            ++unanswered_;
        return ms;
    }

    TestClient attacked_;
    TestClient quiet_;
    std::chrono::milliseconds timeout_;
    int id_ = 0;
    int unanswered_ = 0;
    std::vector<double> attackedMs_;
    std::vector<double> quietMs_;
};

bool logHolds(const std::string& log, const std::string& text) {
    std::ifstream in(log);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(text) != std::string::npos;
}

// The last lines of a log, for a failure's message.
std::string logTail(const std::string& log, std::size_t lines = 20) {
    std::ifstream in(log);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);)
        all.push_back(line.substr(0, 300));
    std::string tail;
    for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i)
        tail += all[i] + "\n";
    return tail;
}

// A file of 96 KiB in the user assets: its download's reply is over 64 KiB, so the server makes
// it on the thread of large replies, after those it was left before.
constexpr long long kProbeBytes = 96 * 1024;

void writeProbe(const fs::path& assets) {
    std::ofstream file(assets / "user" / "probe.bin", std::ios::binary);
    file << std::string(kProbeBytes, 'p');
}

// The server's turn for what peers left it: a download of the probe file on a session of the
// test's own, answered once the requests and replies before it are done. The bytes of files the
// server read for it; nothing when it gave no answer.
std::optional<long long> probeTurn(uint16_t port) {
    TestClient session(port);
    if (session.upgrade("/").find(" 101 ") == std::string::npos)
        return std::nullopt;
    session.sendFrame(1, request(1, "callAction",
                                 R"({"objectURI":"zentrova","actionName":"downloadFile","params":{"path":"@user/probe.bin"}})"));
    const std::optional<ClientFrame> reply = nextDataFrame(session, std::chrono::seconds(120));
    if (!reply || reply->text().find(R"("result")") == std::string::npos)
        return std::nullopt;
    return kProbeBytes;
}

// A file of 16 MiB in the user assets: its reply as JSON-RPC is some 21 MiB, seconds of work to
// make in a build with sanitizers.
void writeLargeAsset(const fs::path& path) {
    std::ofstream file(path, std::ios::binary);
    const std::string block(1024 * 1024, 'z');
    for (int i = 0; i < 16; ++i)
        file << block;
}

using ServeSlowPeers = ServeMemoryTest;

TEST_F(ServeSlowPeers, APeerThatReadsNothingOfItsRepliesNeverDelaysABystandersRequests) {
    // One session asks for a 16 MiB file as JSON-RPC forty times in one write and reads nothing.
    // Its first reply is made beside the bystander's requests, never ahead of them; once the peer
    // has taken nothing of it, the session ends and the rest are not made. The bystander is
    // answered in time all along.
    writeLargeAsset(fs::path(assets()) / "user" / "big.bin");
    const std::string log = root_ / "serve.log";
    ServeProcess server(assets(), {}, log);
    ServeProcess quiet(assets());
    Bystander bystander(server.port(), quiet.port(), std::chrono::seconds(90));
    bystander.check();

    const std::vector<uint8_t> download = TestClient::frame(
        1, request(1, "callAction",
                   R"({"objectURI":"zentrova","actionName":"downloadFile","params":{"path":"@user/big.bin"}})"));
    TestClient pipelining(server.port(), "127.0.0.1", 4096);
    ASSERT_NE(pipelining.upgrade("/").find(" 101 "), std::string::npos);
    std::vector<uint8_t> forty;
    for (int i = 0; i < 40; ++i)
        forty.insert(forty.end(), download.begin(), download.end());
    pipelining.send(forty);

    const auto ended = [&] { return logHolds(log, "session onError: Send queue full"); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!ended() && std::chrono::steady_clock::now() < deadline) {
        bystander.check();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(ended()) << "the session that reads nothing was not ended; the server's log:\n"
                         << logTail(log);
    // From then on the bystander is answered in time: the rest of the forty are not made.
    Bystander after(server.port(), quiet.port());
    for (int n = 0; n < 20; ++n) {
        after.check();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::cout << "until the session ended: " << bystander.summary() << "\nthen: " << after.summary() << "\n";
    EXPECT_EQ(bystander.unanswered(), 0);
    EXPECT_FALSE(bystander.heldUp(0.9)) << bystander.summary();
    EXPECT_EQ(after.unanswered(), 0);
    EXPECT_FALSE(after.heldUp(0.9)) << after.summary();
    EXPECT_TRUE(server.running());
}

TEST_F(ServeSlowPeers, RepliesNobodyTakesStayWithinTheRoomNeverDelayABystanderAndTheRestAreRefusedAtOnce) {
    // Forty sessions each ask once for a 16 MiB file as JSON-RPC (some 21 MiB of reply) and read
    // nothing from then on. The replies that fit what the server may hold to send, with the total
    // at 64 MiB, are made off the thread that answers requests, their room counted at their peak
    // from the moment they are accepted; the rest are answered at once with an error naming the
    // setting, before a byte of the file is read. The bystander is answered in time throughout, until the server has
    // nothing left to make.
    writeLargeAsset(fs::path(assets()) / "user" / "big.bin");
    writeProbe(assets());
    const std::string log = root_ / "serve.log";
    ServeProcess server(assets(), {"--max-send-queue-bytes", "67108864"}, log);
    ServeProcess quiet(assets());
    Bystander bystander(server.port(), quiet.port(), std::chrono::seconds(120));
    std::vector<std::unique_ptr<TestClient>> stalled;
    // Until they ask, the sessions answer the heartbeat's pings as any client does: opening forty
    // takes seconds on a loaded machine, and the heartbeat ends a session that missed two pongs (8
    // s), so the first would be gone before they all asked, and with too few left to ask at once
    // no reply would ever find the room taken.
    const auto answerStalledPings = [&] {
        for (auto& peer : stalled)
            Bystander::answerPingsOf(*peer, true);
    };
    for (int i = 0; i < 40; ++i) {
        stalled.push_back(std::make_unique<TestClient>(server.port(), "127.0.0.1", 4096));
        ASSERT_NE(stalled.back()->upgrade("/").find(" 101 "), std::string::npos);
        bystander.answerPings();
        answerStalledPings();
    }
    bystander.check();
    answerStalledPings();
    // With every session open: what grows from here is what the replies hold.
    const long peakBefore = server.statusKilobytes("VmHWM");

    const std::string download =
        request(1, "callAction", R"({"objectURI":"zentrova","actionName":"downloadFile","params":{"path":"@user/big.bin"}})");
    for (auto& peer : stalled)
        peer->sendFrame(1, download);
    // The attack lasts as long as the server works on it: the bystander asks, on a thread of its
    // own, until the refusals have come and the replies the server took are made (a download of
    // the test's own, asked after them, is answered, and no other file was read meanwhile).
    const auto refused = [&] { return logHolds(log, "(setting maxTotalSendQueueBytes)"); };
    std::atomic<bool> working{true};
    std::thread asking([&] {
        while (working.load()) {
            bystander.check();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const bool done = eventually(refused, std::chrono::seconds(180)) &&
                      waitUntilServerReadsNoMore(server, [&] { return probeTurn(server.port()); },
                                                 std::chrono::seconds(180));
    working.store(false);
    asking.join();
    ASSERT_TRUE(done) << "the server still worked on the replies after minutes; its log:\n" << logTail(log);
    const long grownKilobytes = server.statusKilobytes("VmHWM") - peakBefore;
    std::cout << "while the server worked: " << bystander.summary() << "; peak memory grew by "
              << grownKilobytes / 1024 << " MiB\n";
    ASSERT_TRUE(refused()) << "no request was refused naming the setting";
    EXPECT_EQ(bystander.unanswered(), 0);
    EXPECT_FALSE(bystander.heldUp(0.9)) << bystander.summary();
    // What the server held stayed within the total, the replies in the making counted at their
    // peak (the file read, its encoding, the reply's text and its frames): at most the total, and a
    // quarter of it for the rest of the process (forty replies made would be 850 MiB).
    EXPECT_LT(grownKilobytes, (64 + 16) * 1024) << "the peak grew by " << grownKilobytes / 1024 << " MiB";

    // A peer that reads gets the refusal as the answer to its request, with its id.
    TestClient reader(server.port());
    ASSERT_NE(reader.upgrade("/").find(" 101 "), std::string::npos);
    reader.sendFrame(1, request(7, "callAction",
                                R"({"objectURI":"zentrova","actionName":"downloadFile","params":{"path":"@user/big.bin"}})"));
    const std::optional<ClientFrame> answer = nextDataFrame(reader, std::chrono::seconds(300));
    ASSERT_TRUE(answer);
    const std::string text = answer->text();
    if (text.find("Reply refused") != std::string::npos) {
        EXPECT_NE(text.find(R"("id":7)"), std::string::npos) << text.substr(0, 300);
        EXPECT_NE(text.find("exceed the limit of 67108864 bytes (setting maxTotalSendQueueBytes)"), std::string::npos);
    } else {
        // The stalled peers' room was given back meanwhile (their heartbeat ended them).
        EXPECT_NE(text.find(R"("result")"), std::string::npos) << text.substr(0, 300);
    }
    EXPECT_TRUE(server.running());
}


// A session that sets the SDK's host version to `bytes` bytes and goes: the answer says it was set.
void setLargeHostVersion(uint16_t port, std::size_t bytes) {
    TestClient setter(port);
    if (setter.upgrade("/").find(" 101 ") == std::string::npos)
        throw std::runtime_error("setter not upgraded");
    // Sent in fragments, the server's pings answered between them as any client does: on a loaded
    // machine the server takes seconds to read megabytes, and a client blocked in one write all
    // that time would be taken for one that stopped answering.
    const std::string text = request(1, "setValue",
                                     R"({"objectURI":"zentrova","key":"hostAppVersion","value":")" +
                                         std::string(bytes, 'v') + R"("})");
    constexpr std::size_t kFragmentBytes = 256 * 1024;
    for (std::size_t at = 0; at < text.size(); at += kFragmentBytes) {
        setter.sendFrame(at == 0 ? 1 : 0, text.substr(at, kFragmentBytes), at + kFragmentBytes >= text.size());
        setter.pump(std::chrono::milliseconds(0));
        while (auto frame = setter.readFrame(std::chrono::milliseconds(0)))
            if (frame->opcode == 9)
                setter.sendFrame(10, frame->text());
    }
    const std::optional<ClientFrame> answer = nextDataFrame(setter, std::chrono::seconds(60));
    if (!answer || answer->text() != R"({"id":1,"jsonrpc":"2.0","result":null})")
        throw std::runtime_error("the large host version was not set");
}

TEST_F(ServeSlowPeers, ALargeValueReadByManyPeersNeverDelaysABystander) {
    // Any peer may set the host version to 15 MB; then sessions that read nothing each ask for it
    // ten times in one write. Reading it costs a copy of 15 MB and its reply twice that: such a
    // value is never read where every connection is served, and a request that finds no room to
    // send is refused before a byte of it is copied. A bystander asking /health and a value
    // meanwhile is answered in time, against the same questions to a server nobody attacks (each
    // read was one copy on the network thread, the next connection's bytes waiting for it).
    const std::string log = root_ / "serve.log";
    ServeProcess server(assets(), {}, log);
    ServeProcess quiet(assets());
    setLargeHostVersion(server.port(), 15 * 1024 * 1024);
    Bystander bystander(server.port(), quiet.port(), std::chrono::seconds(15));
    HealthWatch health(server.port(), quiet.port(), std::chrono::seconds(15));
    bystander.check();
    health.check();

    std::vector<uint8_t> ten;
    for (int i = 0; i < 10; ++i) {
        const std::vector<uint8_t> frame =
            TestClient::frame(1, request(i, "getValue", R"({"objectURI":"zentrova","key":"hostAppVersion"})"));
        ten.insert(ten.end(), frame.begin(), frame.end());
    }
    std::vector<std::unique_ptr<TestClient>> attackers;
    for (int i = 0; i < 40; ++i) {
        attackers.push_back(std::make_unique<TestClient>(server.port(), "127.0.0.1", 4096));
        ASSERT_NE(attackers.back()->upgrade("/").find(" 101 "), std::string::npos);
        attackers.back()->send(ten);
        bystander.answerPings();
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(12);
    while (std::chrono::steady_clock::now() < until) {
        bystander.check();
        health.check();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    std::cout << "value reads: " << bystander.summary() << "\n" << health.summary() << "\n";
    EXPECT_EQ(bystander.unanswered(), 0);
    EXPECT_FALSE(bystander.heldUp(0.9)) << bystander.summary();
    EXPECT_EQ(health.unanswered(), 0);
    EXPECT_LT(health.attacked(0.9), 100 + 2 * health.quiet(0.9)) << health.summary();
    EXPECT_TRUE(server.running()) << logTail(log);
}

// Sessions that read nothing, each sending `request` ten times in one write; closed once the
// bystander has asked meanwhile for `seconds`.
void attackWhileChecking(uint16_t port, const std::string& requestText, Bystander& bystander, int seconds) {
    std::vector<uint8_t> ten;
    for (int i = 0; i < 10; ++i) {
        const std::vector<uint8_t> frame = TestClient::frame(1, requestText);
        ten.insert(ten.end(), frame.begin(), frame.end());
    }
    std::vector<std::unique_ptr<TestClient>> attackers;
    for (int i = 0; i < 40; ++i) {
        attackers.push_back(std::make_unique<TestClient>(port, "127.0.0.1", 4096));
        if (attackers.back()->upgrade("/").find(" 101 ") == std::string::npos)
            throw std::runtime_error("attacker not upgraded");
        attackers.back()->send(ten);
        bystander.answerPings();
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        bystander.check();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
}

TEST_F(ServeSlowPeers, ALargeValueCostsABystanderNoMoreThanADownloadOfItsSize) {
    // The same attack twice on one server, side by side: forty sessions that read nothing each ask
    // ten times for a 15 MB value, and forty ask ten times for a download whose reply is as long,
    // in turns (the downloads, the values, the values, the downloads), so that what the machine
    // does meanwhile weighs on both. Reading the value is no more work for the thread that
    // answers everyone than opening the file: the bystander's value reads wait no longer beside
    // the values than beside the downloads (each read was a copy of the value there, every other
    // session's requests waiting behind the copies).
    constexpr std::size_t kBytes = 15 * 1024 * 1024;
    {
        // Base64 makes four bytes of three: the download's reply is as long as the value's.
        std::ofstream file(fs::path(assets()) / "user" / "same.bin", std::ios::binary);
        file << std::string(kBytes / 4 * 3, 'z');
    }
    writeProbe(assets());
    const std::string log = root_ / "serve.log";
    ServeProcess server(assets(), {}, log);
    ServeProcess quiet(assets());
    setLargeHostVersion(server.port(), kBytes);
    // Each turn begins once the server has done what the last one left it.
    const auto done = [&] { return waitUntilServerReadsNoMore(server, [&] { return probeTurn(server.port()); }); };
    ASSERT_TRUE(done());

    // A bystander of its own for each turn (one left idle through the other turns would have to
    // answer pings), its checks weighed with those of the other turns of the same attack.
    Bystander downloads(server.port(), quiet.port(), std::chrono::seconds(30));
    Bystander values(server.port(), quiet.port(), std::chrono::seconds(30));
    const auto turn = [&](const std::string& text, Bystander& into) {
        Bystander bystander(server.port(), quiet.port(), std::chrono::seconds(30));
        attackWhileChecking(server.port(), text, bystander, 4);
        into.add(bystander);
        return done();
    };
    const std::string download =
        request(1, "callAction", R"({"objectURI":"zentrova","actionName":"downloadFile","params":{"path":"@user/same.bin"}})");
    const std::string value = request(1, "getValue", R"({"objectURI":"zentrova","key":"hostAppVersion"})");
    ASSERT_TRUE(turn(download, downloads));
    ASSERT_TRUE(turn(value, values));
    ASSERT_TRUE(turn(value, values));
    ASSERT_TRUE(turn(download, downloads));
    std::cout << "beside the downloads " << downloads.checks() << " checks, median " << downloads.at(0.5)
              << " ms, 90th percentile " << downloads.at(0.9) << " ms, slowest " << downloads.slowest()
              << " ms; beside the values " << values.checks() << " checks, median " << values.at(0.5)
              << " ms, 90th percentile " << values.at(0.9) << " ms, slowest " << values.slowest() << " ms\n";
    EXPECT_EQ(downloads.unanswered(), 0);
    EXPECT_EQ(values.unanswered(), 0);
    // Within 100 ms of twice what the downloads cost it.
    EXPECT_LE(values.at(0.5), 2 * downloads.at(0.5) + 100);
    EXPECT_LE(values.at(0.9), 2 * downloads.at(0.9) + 100);
    EXPECT_TRUE(server.running()) << logTail(log);
}

} // namespace
} // namespace zentrova::test
