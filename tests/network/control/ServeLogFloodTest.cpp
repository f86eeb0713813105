// The log could be flooded: 20,000 getValues naming unknown 3.9 kB objects wrote 79.7 MB of log,
// one line a request. Each kind of failure a request can repeat is now logged at a bounded rate,
// with a count of what was left out, and a request failing after a quiet while is logged at once.
// A line could still hold all a request named: addEventListener on an unknown object of 15 MB
// logged all 15 MB. Every line now quotes what a peer chose to one bound, and the rate of a kind
// counts its bytes too.
#include <tests/network/control/ControlTestSupport.h>
#include <tests/network/server/TestClient.h>
#include <tests/support/ServeProcess.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zentrova::test {
namespace {

using nlohmann::json;

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Five thousand such requests show it as well as twenty thousand did, at a quarter of the time: the
// log they may write is bounded per request as before (some 100 bytes each; they wrote 4 kB each).
// Their names are of 600 bytes, not the flood's 3.9 kB: a line quotes any name past 120 bytes to
// the same length, so lines logged one a request would still take some 165 bytes each, past the
// bound, while each request costs both processes a sixth of the memory to build, mask and parse.
TEST(ServeLogFlood, FiveThousandFailingRequestsWriteLittleAndAnHonestFailureIsStillLogged) {
    ScratchDirectory root;
    for (const char* alias : {"system", "user", "output"})
        std::filesystem::create_directories(root / (std::string("assets/") + alias));
    const std::string log = root / "serve.log";
    ServeProcess server(root / "assets", {}, log);
    TestClient flood(server.port());
    ASSERT_NE(flood.upgrade("/").find(" 101 "), std::string::npos);

    constexpr int kRequests = 5000;
    constexpr int kBurst = 50;
    int failed = 0;
    for (int sent = 0; sent < kRequests; sent += kBurst) {
        for (int i = 0; i < kBurst; ++i) {
            const std::string unknown = std::string(600, 'u') + std::to_string(sent + i);
            flood.sendFrame(1, json{{"jsonrpc", "2.0"},
                                    {"id", sent + i},
                                    {"method", "getValue"},
                                    {"params", {{"objectURI", unknown}, {"key", "value"}}}}
                                   .dump());
        }
        for (int i = 0; i < kBurst; ++i) {
            auto frame = flood.readFrame(std::chrono::seconds(60));
            while (frame && frame->opcode == 9) {
                flood.sendFrame(10, frame->text());
                frame = flood.readFrame(std::chrono::seconds(60));
            }
            ASSERT_TRUE(frame) << "no reply after " << sent + i << " requests";
            if (frame->text().find("Could not find object with URI: uuu") != std::string::npos)
                ++failed;
        }
    }
    EXPECT_EQ(failed, kRequests) << "every request is answered with its failure";
    const auto flooded = std::filesystem::file_size(log);
    std::cout << kRequests << " failing requests wrote " << flooded << " bytes of log\n";
    EXPECT_LT(flooded, kRequests * 100u);

    // A client's own mistake a moment later is logged, with the count of what the flood left out.
    // (A failure within the flood's last window is counted with it, not logged at once.)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    TestClient honest(server.port());
    ASSERT_NE(honest.upgrade("/").find(" 101 "), std::string::npos);
    const json failure = rpcCall(honest, "getValue", {{"objectURI", "honestTypo"}, {"key", "value"}});
    EXPECT_EQ(failure["error"].value("message", ""), "Could not find object with URI: honestTypo")
        << failure.dump();
    std::string text;
    EXPECT_TRUE(eventually(
        [&] {
            text = fileText(log);
            return text.find("Could not get value from unknown object with URI: honestTypo") !=
                   std::string::npos;
        },
        std::chrono::seconds(10)))
        << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
    EXPECT_NE(text.find("more of this kind left out of the log before it"), std::string::npos);
}

// The objects' names are of 4 MB: one line quoting a name whole is already twice what the log may
// grow by, and each request costs a quarter of what one of 15 MB did.
TEST(ServeLogFlood, RequestsNamingObjectsOfFourMegabytesWriteLittleLog) {
    ScratchDirectory root;
    for (const char* alias : {"system", "user", "output"})
        std::filesystem::create_directories(root / (std::string("assets/") + alias));
    const std::string log = root / "serve.log";
    ServeProcess server(root / "assets", {}, log);
    const std::string huge(4'000'000, 'h');
    // Each kind of request that names an object, the unknown object a 4 MB name; made before
    // the flood, so that the session answers its heartbeat all along.
    const std::vector<std::pair<std::string, json>> kinds = {
        {"addEventListener", {{"objectURI", huge}, {"eventName", "*"}}},
        {"removeEventListener", {{"objectURI", huge}, {"listenerID", 1}}},
        {"getValue", {{"objectURI", huge}, {"key", "value"}}},
        {"setValue", {{"objectURI", huge}, {"key", "value"}, {"value", 1}}},
        {"callAction", {{"objectURI", huge}, {"actionName", "start"}, {"params", json::object()}}},
    };
    std::vector<std::vector<uint8_t>> frames;
    for (std::size_t i = 0; i < kinds.size(); ++i)
        frames.push_back(TestClient::frame(
            1, json{{"jsonrpc", "2.0"}, {"id", i}, {"method", kinds[i].first}, {"params", kinds[i].second}}.dump()));
    // One round: each request takes far longer than its kind's window (100 ms), so each is logged
    // as it comes; a second round of them was the first again.
    constexpr int kRounds = 1;
    for (int round = 0; round < kRounds; ++round)
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            // A session each: one request of 4 MB takes seconds to answer in a build with
            // sanitizers, and the flood is of requests, not of one session's.
            TestClient flood(server.port());
            ASSERT_NE(flood.upgrade("/").find(" 101 "), std::string::npos);
            flood.send(frames[i]);
            std::optional<ClientFrame> reply;
            while ((reply = flood.readFrame(std::chrono::seconds(120))) && reply->opcode == 9)
                flood.sendFrame(10, reply->text());
            ASSERT_TRUE(reply) << kinds[i].first << " round " << round << ": no reply";
            const std::string text = reply->text();
            EXPECT_EQ(text.rfind(R"({"error":{"code":-32000,"message":"Could not find object with URI: hhh)", 0), 0u)
                << kinds[i].first << ": " << text.substr(0, 200);
        }
    // A failure a moment later still reaches the log.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    TestClient honest(server.port());
    ASSERT_NE(honest.upgrade("/").find(" 101 "), std::string::npos);
    (void)rpcCall(honest, "addEventListener", {{"objectURI", "honestTypo"}, {"eventName", "*"}},
                  std::chrono::seconds(60), true);
    std::string text;
    EXPECT_TRUE(eventually(
        [&] {
            text = fileText(log);
            return text.find("Could not add event listener to unknown object with URI: honestTypo") !=
                   std::string::npos;
        },
        std::chrono::seconds(10)))
        << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
    const auto written = std::filesystem::file_size(log);
    std::cout << kRounds * kinds.size() << " requests naming 4 MB objects wrote " << written << " bytes of log\n";
    EXPECT_LT(written, 2u * 1024 * 1024);
    // The lines say what was named: its first bytes and its length.
    EXPECT_NE(text.find("(4000000 bytes)"), std::string::npos);
    EXPECT_TRUE(server.running());
}

} // namespace
} // namespace zentrova::test
