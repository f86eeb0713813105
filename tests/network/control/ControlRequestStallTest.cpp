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

// An offline engine of an empty graph rendering `seconds` in blocks of 1 ms; its id.
std::string createEngine(TestClient& requester, int id, double seconds) {
    requester.sendFrame(
        1, R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
               R"(,"method":"createEngine","params":{"config":{"type":"Zentrova.Offline",)"
               R"("config":{"sampleRate":48000,"bufferDurationMs":1,"maxNumberOfSecondsToRender":)" +
               std::to_string(seconds) + R"(,"graph":{}}}}})");
    const auto created = nextReply(requester, std::chrono::seconds(30));
    if (!created)
        return {};
    const auto engine = nlohmann::json::parse(created->text());
    return engine.contains("result") ? engine["result"].get<std::string>() : std::string();
}

void askToProcess(TestClient& requester, int id, const std::string& engine) {
    requester.sendFrame(1, R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                               R"(,"method":"callAction","params":{"objectURI":")" + engine +
                               R"(","actionName":"process","params":{}}})");
}

std::string getBuildNumber(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"getValue","params":{"objectURI":"zentrova","key":"buildNumber"}})";
}

TEST(ControlRequestStall, ALongRenderStallsNeitherTheServerNorAnySessionsHeartbeat) {
    const ScratchDirectory root;
    for (const char* alias : {"system", "user", "output"})
        fs::create_directories(root / (std::string("assets/") + alias));
    // A fast build renders past serve's default limit in the seconds this needs.
    const std::string log = root / "serve.log";
    ServeProcess server(root / "assets", {"--max-render-seconds", "1000000"}, log);
    // Asked the same at the same moments: what a loaded machine adds to a check shows there too.
    ServeProcess quiet(root / "assets");

    TestClient bystander(server.port());
    ASSERT_NE(bystander.upgrade("/").find(" 101 "), std::string::npos);
    TestClient requester(server.port());
    ASSERT_NE(requester.upgrade("/").find(" 101 "), std::string::npos);
    // Seconds of work on the server, however fast this build renders: a short render first tells
    // how much audio that takes (at least three thousand seconds, in blocks of 1 ms).
    constexpr double kProbeSeconds = 300;
    const std::string probe = createEngine(requester, 10, kProbeSeconds);
    ASSERT_FALSE(probe.empty());
    const auto probed = std::chrono::steady_clock::now();
    askToProcess(requester, 11, probe);
    const auto probeReply = nextReply(requester, std::chrono::seconds(60));
    ASSERT_TRUE(probeReply.has_value());
    ASSERT_EQ(probeReply->text(), R"({"id":11,"jsonrpc":"2.0","result":true})");
    const double probeSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - probed).count();
    const double seconds = std::clamp(kProbeSeconds * 2.5 / std::max(probeSeconds, 1e-3), 3000.0, 1e6);
    const std::string engine = createEngine(requester, 1, seconds);
    ASSERT_FALSE(engine.empty());

    const auto started = std::chrono::steady_clock::now();
    askToProcess(requester, 2, engine);
    std::optional<ClientFrame> rendered;
    std::atomic<bool> rendering{true};
    // A pong to a session the server closed throws: said after the render, not a crash of the test.
    std::string waiterError;
    std::string idleError;
    std::thread waiter([&] {
        try {
            rendered = nextReply(requester, std::chrono::seconds(120));
        } catch (const std::exception& e) {
            waiterError = e.what();
        }
        rendering = false;
    });
    std::thread idle([&] {
        // The bystander stays idle, answering pings only.
        try {
            while (rendering) {
                if (auto frame = bystander.readFrame(std::chrono::milliseconds(100)); frame && frame->opcode == 9)
                    bystander.sendFrame(10, frame->text());
            }
        } catch (const std::exception& e) {
            idleError = e.what();
        }
    });
    HealthWatch health(server.port(), quiet.port(), std::chrono::seconds(2));
    while (rendering) {
        health.check();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    waiter.join();
    idle.join();
    const double renderSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "render answered after " << renderSeconds << " s; " << health.summary() << "\n";

    EXPECT_EQ(waiterError, "") << "the requester's session; the server's log of its sessions:\n" << sessionEnds(log);
    EXPECT_EQ(idleError, "") << "the bystander's session; the server's log of its sessions:\n" << sessionEnds(log);
    ASSERT_TRUE(rendered.has_value());
    EXPECT_EQ(rendered->text(), R"({"id":2,"jsonrpc":"2.0","result":true})");
    ASSERT_GE(health.checks(), 5u) << "the render was too short to show a stall";
    // A render where the checks are answered holds every check up for all of it (seconds: none is
    // answered within its time-out); a loaded machine holds up one now and then, which the 90th
    // percentile, against twice the server nobody asks to render, leaves out.
    EXPECT_EQ(health.unanswered(), 0) << health.summary();
    EXPECT_LT(health.attacked(0.9), 100.0 + 2 * health.quiet(0.9)) << health.summary();

    // Both sessions are still open and answer.
    for (TestClient* session : {&bystander, &requester}) {
        ASSERT_FALSE(session->ended()) << (session == &bystander ? "the bystander's" : "the requester's")
                                       << " session was closed; the server's log of its sessions:\n"
                                       << sessionEnds(log);
        session->sendFrame(1, getBuildNumber(9));
        const auto reply = nextReply(*session, std::chrono::seconds(10));
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->text(), R"({"id":9,"jsonrpc":"2.0","result":1})");
    }
    EXPECT_TRUE(server.running());
}

} // namespace
} // namespace zentrova::test
