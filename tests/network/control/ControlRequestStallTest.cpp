// A peer asks `zentrova serve` for a long offline render. The request runs off the network thread:
// while it renders, a bystander's /health is answered at once, the bystander's idle session and the
// requester's own stay open (the requester's unread pongs are the server's delay, not the peer's),
// and the requester gets its reply, after which both sessions answer again.
#include <tests/network/control/ControlTestSupport.h>
#include <tests/network/server/TestClient.h>
#include <tests/support/ServeProcess.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zentrova::test {
namespace {

namespace fs = std::filesystem;

int health(uint16_t port, std::chrono::milliseconds timeout) {
    TestClient client(port);
    client.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return parseAnswer(client.readUntilClosed(timeout)).status;
}

// The next data frame of a session, answering the heartbeat's pings on the way as any client does.
std::optional<ClientFrame> nextReply(TestClient& session, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline && !session.ended()) {
        auto frame = session.readFrame(std::chrono::milliseconds(100));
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

std::string getBuildNumber(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"getValue","params":{"objectURI":"zentrova","key":"buildNumber"}})";
}

TEST(ControlRequestStall, ALongRenderStallsNeitherTheServerNorAnySessionsHeartbeat) {
    const ScratchDirectory root;
    for (const char* alias : {"system", "user", "output"})
        fs::create_directories(root / (std::string("assets/") + alias));
    ServeProcess server(root / "assets");

    TestClient bystander(server.port());
    ASSERT_NE(bystander.upgrade("/").find(" 101 "), std::string::npos);
    TestClient requester(server.port());
    ASSERT_NE(requester.upgrade("/").find(" 101 "), std::string::npos);
    requester.sendFrame(1, R"({"jsonrpc":"2.0","id":1,"method":"createEngine","params":{"config":{"type":"Zentrova.Offline",)"
                           R"("config":{"sampleRate":48000,"bufferDurationMs":1,"maxNumberOfSecondsToRender":3000,"graph":{}}}}})");
    const auto created = nextReply(requester, std::chrono::seconds(30));
    ASSERT_TRUE(created.has_value());
    const auto engine = nlohmann::json::parse(created->text());
    ASSERT_TRUE(engine.contains("result")) << created->text();

    // Three thousand seconds of audio in blocks of 1 ms: seconds of work on the server.
    const auto started = std::chrono::steady_clock::now();
    requester.sendFrame(1, R"({"jsonrpc":"2.0","id":2,"method":"callAction","params":{"objectURI":")" +
                               engine["result"].get<std::string>() + R"(","actionName":"process","params":{}}})");
    std::optional<ClientFrame> rendered;
    std::atomic<bool> rendering{true};
    std::thread waiter([&] {
        rendered = nextReply(requester, std::chrono::seconds(120));
        rendering = false;
    });
    std::thread idle([&] {
        // The bystander stays idle, answering pings only.
        while (rendering) {
            if (auto frame = bystander.readFrame(std::chrono::milliseconds(100)); frame && frame->opcode == 9)
                bystander.sendFrame(10, frame->text());
        }
    });
    std::vector<double> milliseconds;
    int unanswered = 0;
    while (rendering) {
        const auto asked = std::chrono::steady_clock::now();
        if (health(server.port(), std::chrono::seconds(2)) != 200)
            ++unanswered;
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    waiter.join();
    idle.join();
    const double renderSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::sort(milliseconds.begin(), milliseconds.end());
    std::cout << "render answered after " << renderSeconds << " s; /health in " << milliseconds.front() << " to "
              << milliseconds.back() << " ms over " << milliseconds.size() << " checks\n";

    ASSERT_TRUE(rendered.has_value());
    EXPECT_EQ(rendered->text(), R"({"id":2,"jsonrpc":"2.0","result":true})");
    ASSERT_GE(milliseconds.size(), 5u) << "the render was too short to show a stall";
    EXPECT_EQ(unanswered, 0);
    EXPECT_LT(milliseconds[milliseconds.size() * 9 / 10], 100.0);
    EXPECT_LT(milliseconds.back(), 1000.0);

    // Both sessions are still open and answer.
    for (TestClient* session : {&bystander, &requester}) {
        ASSERT_FALSE(session->ended());
        session->sendFrame(1, getBuildNumber(9));
        const auto reply = nextReply(*session, std::chrono::seconds(10));
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->text(), R"({"id":9,"jsonrpc":"2.0","result":1})");
    }
    EXPECT_TRUE(server.running());
}

} // namespace
} // namespace zentrova::test
