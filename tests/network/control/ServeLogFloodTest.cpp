// The log could be flooded: 20,000 getValues naming unknown 3.9 kB objects wrote 79.7 MB of log,
// one line a request. Each kind of failure a request can repeat is now logged at a bounded rate,
// with a count of what was left out, and a request failing after a quiet while is logged at once.
#include <tests/network/control/ControlTestSupport.h>
#include <tests/network/server/TestClient.h>
#include <tests/support/ServeProcess.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace zentrova::test {
namespace {

using nlohmann::json;

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ServeLogFlood, TwentyThousandFailingRequestsWriteLittleAndAnHonestFailureIsStillLogged) {
    ScratchDirectory root;
    for (const char* alias : {"system", "user", "output"})
        std::filesystem::create_directories(root / (std::string("assets/") + alias));
    const std::string log = root / "serve.log";
    ServeProcess server(root / "assets", {}, log);
    TestClient flood(server.port());
    ASSERT_NE(flood.upgrade("/").find(" 101 "), std::string::npos);

    constexpr int kRequests = 20000;
    constexpr int kBurst = 50;
    int failed = 0;
    for (int sent = 0; sent < kRequests; sent += kBurst) {
        for (int i = 0; i < kBurst; ++i) {
            const std::string unknown = std::string(3900, 'u') + std::to_string(sent + i);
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
    EXPECT_LT(flooded, 2u * 1024 * 1024);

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

} // namespace
} // namespace zentrova::test
