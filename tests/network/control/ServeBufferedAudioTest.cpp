// Each object's limit held, peers still made `zentrova serve` hold gigabytes of audio: one
// createEngine with 250 diagnostic recorders keeping 60 s each, or 30 players each loading a file
// that decodes to less than the per-file limit. One budget now holds all audio kept in memory, the
// players' own rings and scratch (some 2.5 MB each, however many a peer makes) included: against a
// server given a small one, both attacks leave its memory under the budget plus 64 MB, and the
// request that would pass it is refused, naming the setting.
#include <tests/network/control/ControlTestSupport.h>
#include <tests/network/server/TestClient.h>
#include <tests/support/ServeProcess.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace zentrova::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr long kSlackKilobytes = 64l * 1024;

class ServeBufferedAudioTest : public ServeMemoryTest {
protected:
    void start(long budgetBytes = 64l * 1024 * 1024) {
        budget_ = budgetBytes;
        log_ = root_ / "serve.log";
        server_ = std::make_unique<ServeProcess>(assets(),
                                                 std::vector<std::string>{"--max-buffered-audio-bytes",
                                                                          std::to_string(budget_)},
                                                 log_);
        session_ = std::make_unique<TestClient>(server_->port());
        ASSERT_NE(session_->upgrade("/").find(" 101 "), std::string::npos);
        before_ = server_->statusKilobytes("VmHWM");
        beforeResident_ = server_->statusKilobytes("VmRSS");
        ASSERT_GT(before_, 0);
    }

    json call(const std::string& method, const json& params) { return rpcCall(*session_, method, params); }

    // How a request that would pass the budget is refused.
    std::string refusal() const {
        return "exceeds the limit of " + std::to_string(budget_) + " bytes (setting maxBufferedAudioBytes)";
    }

    std::string log() const {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The server's peak resident memory stayed within the budget and the slack.
    void expectHeldToTheBudget(const char* attack) {
        const long after = server_->statusKilobytes("VmHWM");
        std::cout << attack << ": peak resident memory " << before_ << " kB before, " << after << " kB after\n";
        EXPECT_LT(after - before_, budget_ / 1024 + kSlackKilobytes);
        EXPECT_TRUE(server_->running());
    }

    // What the server holds once the attack is answered stays within the budget and the slack (a
    // decode's passing working storage is not held).
    void expectResidentWithinTheBudget(const char* attack) {
        const long after = server_->statusKilobytes("VmRSS");
        std::cout << attack << ": resident memory " << beforeResident_ << " kB before, " << after << " kB after\n";
        EXPECT_LT(after - beforeResident_, budget_ / 1024 + kSlackKilobytes);
        EXPECT_TRUE(server_->running());
    }

    static std::string errorOf(const json& reply) {
        return reply.contains("error") ? reply["error"].value("message", "") : std::string();
    }

    std::string log_;
    std::unique_ptr<ServeProcess> server_;
    std::unique_ptr<TestClient> session_;
    long budget_ = 0;
    long before_ = 0;
    long beforeResident_ = 0;
};

TEST_F(ServeBufferedAudioTest, OneEngineOfTwoHundredFiftyDiagnosticRecordersIsRefusedWithinTheBudget) {
    start();
    // 23 MB each: 250 of them would hold 5.7 GB.
    json graph = {{"id", "diagGraph"}, {"nodes", json::array()}};
    for (int i = 0; i < 250; ++i)
        graph["nodes"].push_back({{"type", "Zentrova.DiagnosticRecorder"}, {"config", {{"sampleSeconds", 60}}}});
    const json created =
        call("createEngine", {{"config", {{"type", "Zentrova.Manual"}, {"id", "diag"}, {"config", {{"graph", graph}}}}}});
    // Whether the engine is refused or made without its graph, the refusal names the setting.
    EXPECT_TRUE(errorOf(created).find(refusal()) != std::string::npos || log().find(refusal()) != std::string::npos)
        << created.dump().substr(0, 400);
    expectHeldToTheBudget("250 diagnostic recorders");

    // Added one by one, the recorders that fit are made and the next is refused by name.
    const json engine =
        call("createEngine", {{"config", {{"type", "Zentrova.Offline"}, {"id", "oneByOne"}, {"config", {{"graph", {{"id", "oneGraph"}}}}}}}});
    ASSERT_TRUE(errorOf(engine).empty()) << engine.dump();
    int made = 0;
    std::string refused;
    for (int i = 0; i < 250 && refused.empty(); ++i) {
        const json added = call("callAction", {{"objectURI", "oneGraph"},
                                               {"actionName", "addNode"},
                                               {"params", {{"type", "Zentrova.DiagnosticRecorder"},
                                                           {"config", {{"sampleSeconds", 60}}}}}});
        if (errorOf(added).empty())
            ++made;
        else
            refused = errorOf(added);
    }
    EXPECT_EQ(made, 2); // 46 of the 64 MiB
    EXPECT_NE(refused.find("A diagnostic recorder's sample store: "), std::string::npos) << refused;
    EXPECT_NE(refused.find(refusal()), std::string::npos) << refused;
    expectHeldToTheBudget("diagnostic recorders one by one");
}

TEST_F(ServeBufferedAudioTest, ThirtyPlayersLoadingFilesUnderThePerFileLimitAreHeldToTheBudget) {
    // 162 s of mono noise at 44.1 kHz: 0.74 MB of Ogg Vorbis, 28.6 MB decoded, far below the
    // per-file limit of 128 MiB; thirty players would hold 860 MB.
    const std::string ogg = root_ / "assets/user/noise.ogg";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 1 -b 16 -t raw - synth 162 whitenoise vol 0.5 | "
                           "oggenc -Q -q -1 --raw --raw-chan=1 --raw-rate=44100 -o '" +
                           ogg + "' -")
                              .c_str()),
              0);
    ASSERT_GT(fs::file_size(ogg), 600u << 10);
    ASSERT_LT(fs::file_size(ogg), 1u << 20);
    // The thirty nodes' own storage takes 75 MB of the 144 MiB, which leaves room for two files.
    start(144l * 1024 * 1024);
    json graph = {{"nodes", json::array()}};
    for (int i = 0; i < 30; ++i)
        graph["nodes"].push_back({{"type", "Zentrova.AudioPlayer"}, {"id", "player" + std::to_string(i)}});
    const json created =
        call("createEngine", {{"config", {{"type", "Zentrova.Manual"}, {"id", "players"}, {"config", {{"graph", graph}}}}}});
    ASSERT_TRUE(errorOf(created).empty()) << created.dump();
    int loaded = 0;
    int refused = 0;
    for (int i = 0; i < 30; ++i) {
        const json reply = call("callAction", {{"objectURI", "player" + std::to_string(i)},
                                               {"actionName", "load"},
                                               {"params", {{"audioFilePath", "@user/noise.ogg"}}}});
        if (errorOf(reply).empty()) {
            ++loaded;
            continue;
        }
        ++refused;
        EXPECT_NE(errorOf(reply).find(refusal()), std::string::npos) << reply.dump();
    }
    EXPECT_EQ(loaded, 2); // 57 MB beside the nodes' 75 MB, of the 151 MB
    EXPECT_EQ(refused, 28);
    expectResidentWithinTheBudget("30 players");
    expectHeldToTheBudget("30 players");

    // What the players let go of can be taken again.
    const json destroyed = call("callAction", {{"objectURI", "zentrova"}, {"actionName", "destroyEngine"},
                                               {"params", {{"engineID", "players"}}}});
    ASSERT_TRUE(errorOf(destroyed).empty()) << destroyed.dump();
    const json again = call("createEngine", {{"config", {{"type", "Zentrova.Manual"}, {"id", "again"},
                                                         {"config", {{"graph", {{"nodes", json::array({{{"type", "Zentrova.AudioPlayer"}, {"id", "later"}}})}}}}}}}});
    ASSERT_TRUE(errorOf(again).empty()) << again.dump();
    const json later = call("callAction", {{"objectURI", "later"}, {"actionName", "load"},
                                           {"params", {{"audioFilePath", "@user/noise.ogg"}}}});
    EXPECT_TRUE(errorOf(later).empty()) << later.dump();
}

} // namespace
} // namespace zentrova::test
