// Large replies (a download's bytes, encoded) are made on a thread of their own while the request
// thread answers everyone else: a session's later requests still wait for its own earlier reply,
// and the server stops cleanly with replies in the making.
#include <zentrova/core/Base64.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/network/ZentrovaWebSocketServer.h>

#include <tests/network/control/ControlTestSupport.h>
#include <tests/support/AllocationFailure.h>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zentrova {
namespace {

using test::TestClient;

std::string request(int id, const std::string& method, const nlohmann::json& params) {
    return nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump();
}

std::string download(int id, const std::string& path) {
    return request(id, "callAction",
                   {{"objectURI", "zentrova"}, {"actionName", "downloadFile"}, {"params", {{"path", path}}}});
}

std::string upload(int id, const std::string& path, const std::string& bytes) {
    return request(id, "callAction",
                   {{"objectURI", "zentrova"},
                    {"actionName", "uploadFile"},
                    {"params", {{"path", path}, {"size", bytes.size()}, {"data", base64::Base64::encode(bytes)}}}});
}

std::string valueRequest(int id) {
    return request(id, "getValue", {{"objectURI", "zentrova"}, {"key", "buildNumber"}});
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

// The next reply of a session, parsed. The server's pings are answered on the way, as any client
// answers them: a test that outlasts two heartbeat cycles (some 12 s, which a loaded machine
// reaches) must not have its session ended for the pongs it never sent.
nlohmann::json nextReply(TestClient& session, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        using std::chrono::milliseconds;
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        const auto frame = session.readFrame(std::max(left, milliseconds(1)));
        if (!frame)
            return nlohmann::json{{"error", {{"message", "no reply"}}}};
        if (frame->opcode != 9)
            return nlohmann::json::parse(frame->text(), nullptr, false);
        session.sendFrame(10, frame->text());
    }
}

// One write holds a download of a large file, an upload that replaces it, a download of the new
// file and a question: the answers come in that order, each download with the bytes the file held
// when it was asked for, although the first download's reply is made on another thread while the
// upload could already run. Another session is answered meanwhile.
TEST(BulkRepliesThreads, ASessionsLaterRequestsWaitForItsLargeReplyAndOthersDoNot) {
    const std::filesystem::path user = test::assetTree() / "user";
    const std::string before(2 * 1024 * 1024, 'o');
    std::string after(64 * 1024, ' ');
    for (std::size_t i = 0; i < after.size(); ++i)
        after[i] = static_cast<char>('a' + i % 26);
    ZentrovaWebSocketServer server(0, {"*"}, {"127.0.0.1", ""});
    server.start();
    const auto port = static_cast<uint16_t>(server.getPort());
    for (int round = 0; round < 2; ++round) {
        writeFile(user / "ordered.bin", before);
        TestClient session(port);
        ASSERT_NE(session.upgrade().find("101"), std::string::npos);
        TestClient other(port);
        ASSERT_NE(other.upgrade().find("101"), std::string::npos);
        std::vector<uint8_t> burst;
        for (const std::string& text : {download(1, "@user/ordered.bin"), upload(2, "@user/ordered.bin", after),
                                        download(3, "@user/ordered.bin"), valueRequest(4)}) {
            const auto frame = TestClient::frame(1, text);
            burst.insert(burst.end(), frame.begin(), frame.end());
        }
        session.send(burst);
        // The other session's questions are answered whatever the first one's replies take.
        for (int i = 0; i < 5; ++i) {
            other.sendFrame(1, valueRequest(100 + i));
            const nlohmann::json answer = nextReply(other);
            EXPECT_EQ(answer.value("id", -1), 100 + i) << answer.dump().substr(0, 200);
        }
        const nlohmann::json first = nextReply(session);
        ASSERT_EQ(first.value("id", -1), 1) << first.dump().substr(0, 200);
        ASSERT_TRUE(first.contains("result")) << first.dump().substr(0, 200);
        EXPECT_EQ(first["result"]["size"], before.size());
        EXPECT_TRUE(first["result"]["data"] == base64::Base64::encode(before));
        const nlohmann::json second = nextReply(session);
        EXPECT_EQ(second.value("id", -1), 2) << second.dump().substr(0, 200);
        EXPECT_TRUE(second.contains("result")) << second.dump().substr(0, 200);
        const nlohmann::json third = nextReply(session);
        ASSERT_EQ(third.value("id", -1), 3) << third.dump().substr(0, 200);
        ASSERT_TRUE(third.contains("result")) << third.dump().substr(0, 200);
        EXPECT_EQ(third["result"]["size"], after.size());
        EXPECT_TRUE(third["result"]["data"] == base64::Base64::encode(after));
        const nlohmann::json fourth = nextReply(session);
        EXPECT_EQ(fourth.value("id", -1), 4) << fourth.dump().substr(0, 200);
    }
    server.stop();
}

struct ThreadTime {
    std::string name;
    uint64_t ns = 0;
};

// The processor time each thread of this process has used so far, by thread id.
std::map<std::string, ThreadTime> threadTimes() {
    std::map<std::string, ThreadTime> times;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream name(task.path() / "comm");
        std::ifstream stat(task.path() / "schedstat");
        ThreadTime time;
        if (std::getline(name, time.name) && stat >> time.ns)
            times[task.path().filename().string()] = time;
    }
    return times;
}

// A value whose text is megabytes (a long text, a list of long ids) is read where the server
// reads values at once, on the network thread, but written on the thread that makes large replies:
// that is where most of its processor time goes, and every other peer's bytes keep moving. The
// reply is the value whole, and another session is answered after it as before.
TEST(BulkRepliesThreads, ALargeValueIsWrittenOffTheNetworkThread) {
    const std::string version(4 * 1024 * 1024, 'v');
    const std::string before = ZentrovaSDK::getHostAppVersion();
    ZentrovaSDK::setHostAppVersion(version);
    ZentrovaWebSocketServer server(0, {"*"}, {"127.0.0.1", ""});
    server.start();
    const auto port = static_cast<uint16_t>(server.getPort());
    TestClient session(port);
    ASSERT_NE(session.upgrade().find("101"), std::string::npos);
    const std::string ask = request(1, "getValue", {{"objectURI", "zentrova"}, {"key", "hostAppVersion"}});

    const std::map<std::string, ThreadTime> start = threadTimes();
    session.sendFrame(1, ask);
    const nlohmann::json reply = nextReply(session);
    const std::map<std::string, ThreadTime> end = threadTimes();
    ASSERT_TRUE(reply.contains("result")) << reply.dump().substr(0, 200);
    EXPECT_TRUE(reply["result"] == version);

    // The server's threads: all but this one, which read the reply.
    const std::string self = std::to_string(::syscall(SYS_gettid));
    uint64_t network = 0;
    uint64_t others = 0;
    for (const auto& [tid, time] : end) {
        if (tid == self)
            continue;
        const auto earlier = start.find(tid);
        const uint64_t used = time.ns - (earlier != start.end() ? earlier->second.ns : 0);
        (time.name == "zv-network" ? network : others) += used;
    }
    std::cout << "the network thread used " << network / 1000000 << " ms, the other threads "
              << others / 1000000 << " ms\n";
    EXPECT_GT(network, 0u) << "no thread named zv-network";
    EXPECT_LT(network, others);

    TestClient other(port);
    ASSERT_NE(other.upgrade().find("101"), std::string::npos);
    other.sendFrame(1, valueRequest(2));
    EXPECT_EQ(nextReply(other).value("id", -1), 2);
    server.stop();
    ZentrovaSDK::setHostAppVersion(before);
}

// Memory runs out while a large reply is made (its file's bytes cannot be held): the request is
// answered with the error, and the request its session sent behind it is answered after it.
TEST(BulkRepliesThreads, AReplyThatFailsWhileItIsMadeIsAnsweredAndItsSessionGoesOn) {
    const std::filesystem::path user = test::assetTree() / "user";
    // A length nothing else here allocates: the read takes one byte more than the file holds.
    constexpr std::size_t kFileBytes = 300001;
    writeFile(user / "fails.bin", std::string(kFileBytes, 'f'));
    ZentrovaWebSocketServer server(0, {"*"}, {"127.0.0.1", ""});
    server.start();
    TestClient session(static_cast<uint16_t>(server.getPort()));
    ASSERT_NE(session.upgrade().find("101"), std::string::npos);
    std::vector<uint8_t> burst = TestClient::frame(1, download(1, "@user/fails.bin"));
    const auto question = TestClient::frame(1, valueRequest(2));
    burst.insert(burst.end(), question.begin(), question.end());
    nlohmann::json failed, answered;
    int seen = 0;
    {
        test::AllocationFailure failure(kFileBytes + 1, 1);
        session.send(burst);
        failed = nextReply(session);
        answered = nextReply(session);
        seen = failure.seen();
    }
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(failed.value("id", -1), 1) << failed.dump().substr(0, 200);
    EXPECT_NE(failed.dump().find("Could not call action 'downloadFile'"), std::string::npos) << failed.dump();
    EXPECT_EQ(answered.dump(), R"({"id":2,"jsonrpc":"2.0","result":1})");
    // Made again with memory to spare, the reply holds the file.
    session.sendFrame(1, download(3, "@user/fails.bin"));
    const nlohmann::json made = nextReply(session);
    ASSERT_TRUE(made.contains("result")) << made.dump().substr(0, 200);
    EXPECT_EQ(made["result"]["size"], kFileBytes);
    server.stop();
}

// A session asks for a file large enough to be made on the bulk thread, and at once, without
// waiting, sets a value and reads it back. The two may come in the download's read (then they wait
// behind it on the request thread) or once its reply is handed over, while its turn may still be
// held (then the network thread, trying them while the request thread is idle, sends them there to
// wait): whichever thread looks at them first, they are answered after the download, in order.
TEST(BulkRepliesThreads, QuickRequestsRightBehindALargeReplyGoAfterItWhicheverThreadLooksFirst) {
    const std::filesystem::path user = test::assetTree() / "user";
    const std::string bytes(256 * 1024, 't');
    writeFile(user / "turn.bin", bytes);
    const std::string before = ZentrovaSDK::getHostAppVersion();
    ZentrovaWebSocketServer server(0, {"*"}, {"127.0.0.1", ""});
    server.start();
    TestClient session(static_cast<uint16_t>(server.getPort()));
    ASSERT_NE(session.upgrade().find("101"), std::string::npos);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int id = 3 * round + 1;
        const std::string version = "turn-" + std::to_string(round);
        session.sendFrame(1, download(id, "@user/turn.bin"));
        std::vector<uint8_t> quick = TestClient::frame(
            1, request(id + 1, "setValue", {{"objectURI", "zentrova"}, {"key", "hostAppVersion"}, {"value", version}}));
        const auto read =
            TestClient::frame(1, request(id + 2, "getValue", {{"objectURI", "zentrova"}, {"key", "hostAppVersion"}}));
        quick.insert(quick.end(), read.begin(), read.end());
        session.send(quick);
        const nlohmann::json downloaded = nextReply(session);
        ASSERT_EQ(downloaded.value("id", -1), id) << downloaded.dump().substr(0, 200);
        ASSERT_TRUE(downloaded.contains("result")) << downloaded.dump().substr(0, 200);
        EXPECT_EQ(downloaded["result"]["size"], bytes.size());
        EXPECT_EQ(nextReply(session).dump(),
                  R"({"id":)" + std::to_string(id + 1) + R"(,"jsonrpc":"2.0","result":null})");
        EXPECT_EQ(nextReply(session).dump(),
                  R"({"id":)" + std::to_string(id + 2) + R"(,"jsonrpc":"2.0","result":")" + version + R"("})");
    }
    server.stop();
    ZentrovaSDK::setHostAppVersion(before);
}

// Peers ask for large downloads and read nothing, some drop their connection at once, and the
// server stops while their replies are queued or being made; started again, it answers at once.
TEST(BulkRepliesThreads, StopsWhileLargeRepliesAreMade) {
    const std::filesystem::path user = test::assetTree() / "user";
    writeFile(user / "stop.bin", std::string(4 * 1024 * 1024, 's'));
    ZentrovaWebSocketServer server(0, {"*"}, {"127.0.0.1", ""});
    for (int round = 0; round < 3; ++round) {
        server.start();
        const auto port = static_cast<uint16_t>(server.getPort());
        std::vector<std::unique_ptr<TestClient>> peers;
        for (int i = 0; i < 6; ++i) {
            peers.push_back(std::make_unique<TestClient>(port, "127.0.0.1", 4096));
            ASSERT_NE(peers.back()->upgrade().find("101"), std::string::npos);
            peers.back()->sendFrame(1, download(i, "@user/stop.bin"));
        }
        for (std::size_t i = 0; i < peers.size(); i += 3)
            peers[i].reset();
        // The stop comes at some point of the making: right away, or after the first replies.
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 150));
        server.stop();
        peers.clear();
    }
    server.start();
    TestClient session(static_cast<uint16_t>(server.getPort()));
    ASSERT_NE(session.upgrade().find("101"), std::string::npos);
    session.sendFrame(1, valueRequest(9));
    EXPECT_EQ(nextReply(session, std::chrono::seconds(10)).value("id", -1), 9);
    server.stop();
}

} // namespace
} // namespace zentrova
