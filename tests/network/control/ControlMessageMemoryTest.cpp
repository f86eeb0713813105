// Peers send `zentrova serve` control messages built to cost memory: brackets nested without
// end, a valid request holding millions of tiny values, megabytes of control bytes, and a message
// beyond the control message limit. The nesting and the bytes are refused while they are parsed,
// the oversized message before it is read; the millions of values, under the message limit, are
// taken and answered (the message limit is what bounds a request's memory). The server's peak
// resident memory grows by a multiple of the largest message it takes, its error replies stay
// short, a bystander's /health is answered at once all the while, and a session opened before the
// attacks stays open and answers.
#include <tests/network/control/ControlTestSupport.h>
#include <tests/network/server/TestClient.h>
#include <tests/support/ServeProcess.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace zentrova::test {
namespace {

namespace fs = std::filesystem;

// The control message limit the attacked server is given: a quarter of the default, so that
// parsing the messages, and making them here, is a quarter of the work on a loaded machine; what
// the attacks may cost is measured against it all the same.
constexpr std::size_t kMessageLimit = 4u * 1024 * 1024;
constexpr std::size_t kNearLimit = kMessageLimit - 256 * 1024;
// What the attacks may add to the server's peak resident memory: for the request of small numbers,
// its document (16 bytes a value at most, two bytes of text each, while its array grows) and the
// values its call is made with (as much again), with room to spare; and 32 MiB for the
// allocator's own ways. Built whole, the nested brackets alone would take gigabytes.
constexpr long kGrowthBoundKilobytes = (32 * long(kMessageLimit) + 32l * 1024 * 1024) / 1024;

// The reply to one text message, given as its masked frame, on a fresh session (empty when none
// came).
std::string ask(uint16_t port, const std::vector<uint8_t>& frame) {
    TestClient client(port);
    if (client.upgrade("/").find(" 101 ") == std::string::npos)
        return {};
    try {
        client.send(frame);
    } catch (const std::exception&) {
        return "<the server closed the connection while the message was sent>";
    }
    const auto reply = client.readDataFrame(std::chrono::seconds(60));
    return reply ? reply->text() : std::string();
}

// Answers the heartbeat's pings on an idle session until `until` turns false, as any client does.
void answerPings(TestClient& session, const std::atomic<bool>& until) {
    while (until) {
        try {
            if (auto frame = session.readFrame(std::chrono::milliseconds(100)); frame && frame->opcode == 9)
                session.sendFrame(10, frame->text());
        } catch (const std::exception&) {
            return; // closed: the test reports it
        }
        if (session.ended())
            return;
    }
}

std::string errorMessage(const std::string& reply) {
    const auto parsed = nlohmann::json::parse(reply, nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("error"))
        return {};
    return parsed["error"]["message"].get<std::string>();
}

std::string getValueRequest(int id, const std::string& value) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"setValue","params":{"objectURI":"zentrova","key":"x","value":)" + value + "}}";
}

using ControlMessageMemory = ServeMemoryTest;

TEST_F(ControlMessageMemory, MessagesBuiltToCostMemoryAreRefusedWhileParsedAndABystanderIsServed) {
    // Nearly two million small numbers: taken (the message limit bounds what a request's
    // values cost), so its document and its call's values are built in full while the bystander
    // is served.
    std::string dense = "[1";
    dense.reserve(kNearLimit);
    while (dense.size() < kNearLimit - 200)
        dense += ",1";
    dense += "]";

    // The frames are made first: masking megabytes is seconds of work for this process, during
    // which no one would answer the bystander's pings.
    const std::vector<std::vector<uint8_t>> attacks{
        TestClient::frame(1, std::string(kNearLimit, '[')),
        TestClient::frame(1, getValueRequest(1, dense)),
        TestClient::frame(1, std::string(kNearLimit, '\x01')),
        TestClient::frame(1, getValueRequest(2, std::string(kNearLimit / 2, '[') + "1")),
    };
    const std::vector<uint8_t> oversized = TestClient::frame(1, std::string(kMessageLimit + 1, '['));

    ServeProcess server(root_ / "assets", {"--max-message-bytes", std::to_string(kMessageLimit)});
    ServeProcess quiet(root_ / "assets");
    TestClient session(server.port());
    ASSERT_NE(session.upgrade("/").find(" 101 "), std::string::npos);
    ASSERT_EQ(exchange(server.port(), "GET", "/health").status, 200);
    const long before = server.statusKilobytes("VmHWM");
    ASSERT_GT(before, 0);

    std::atomic<bool> attacking{true};
    std::vector<std::string> replies;
    std::string oversizedAnswer;
    std::thread bystander([&] { answerPings(session, attacking); });
    std::thread attacker([&] {
        for (const auto& frame : attacks)
            replies.push_back(ask(server.port(), frame));
        // Beyond the limit: refused on the frame's announced length, closed with 1009.
        TestClient over(server.port());
        if (over.upgrade("/").find(" 101 ") != std::string::npos) {
            try {
                over.send(oversized);
            } catch (const std::exception&) {
                // The server may close before the whole frame is sent: its answer is read below.
            }
            oversizedAnswer = over.readUntilClosed(std::chrono::seconds(30));
        }
        attacking = false;
    });

    // Each check of the attacked server is followed by one of a server nobody attacks.
    HealthWatch health(server.port(), quiet.port(), std::chrono::seconds(5));
    while (attacking || health.checks() < 10) {
        health.check();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    attacker.join();
    bystander.join();
    EXPECT_FALSE(session.ended()) << "the bystander's session was closed";
    const long after = server.statusKilobytes("VmHWM");
    std::cout << "peak resident memory " << before << " kB before, " << after << " kB after the attacks; "
              << health.summary() << "\n";

    EXPECT_LT(after - before, kGrowthBoundKilobytes);
    EXPECT_EQ(health.unanswered(), 0);
    // Within 100 ms of twice what the machine takes anyway, at the 90th percentile and at the 95th
    // (the checks run a thousand times and more while the attacks are parsed): a loaded machine may
    // hold up a check now and then, never the run of them. A message parsed where the checks are
    // answered holds up every check made while it is parsed, seconds of them.
    EXPECT_LT(health.attacked(0.9), 100.0 + 2 * health.quiet(0.9));
    EXPECT_LT(health.attacked(0.95), 100.0 + 2 * health.quiet(0.95)) << health.summary();

    ASSERT_EQ(replies.size(), 4u);
    const std::string nested = errorMessage(replies[0]);
    EXPECT_EQ(nested.rfind("Error processing command: JSON nesting too deep: [[[", 0), 0u) << nested.substr(0, 200);
    // Taken under the message limit, and answered by the object it was sent to.
    const std::string answered = errorMessage(replies[1]);
    EXPECT_NE(answered, "");
    EXPECT_EQ(answered.find("request too large"), std::string::npos) << answered.substr(0, 200);
    EXPECT_NE(errorMessage(replies[2]).find("Error processing command: "), std::string::npos);
    EXPECT_EQ(errorMessage(replies[3]).rfind("Error processing command: JSON nesting too deep: ", 0), 0u);
    // No reply echoes the megabytes it was sent.
    for (const std::string& reply : replies)
        EXPECT_LT(reply.size(), 1000u) << reply.substr(0, 200);
    // The close frame: 0x88, length 2 (or more), status 1009.
    const auto close = oversizedAnswer.find("\x88");
    ASSERT_NE(close, std::string::npos);
    ASSERT_GE(oversizedAnswer.size(), close + 4);
    EXPECT_EQ((uint8_t(oversizedAnswer[close + 2]) << 8) | uint8_t(oversizedAnswer[close + 3]), 1009);

    // The session opened before the attacks still answers.
    session.sendFrame(1, R"({"jsonrpc":"2.0","id":7,"method":"getValue","params":{"objectURI":"zentrova","key":"buildNumber"}})");
    const auto reply = session.readDataFrame(std::chrono::seconds(10));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->text(), R"({"id":7,"jsonrpc":"2.0","result":1})");
    EXPECT_TRUE(server.running());
}

} // namespace
} // namespace zentrova::test
