// The buffered-audio budget counted what its owners held and gave it back when they went, but the
// memory did not go: glibc kept the freed blocks for its own reuse (and, once one mapped block was
// freed, served blocks of that size from its heaps), so rounds of players, gates, duckers,
// resampled sinks, pipes and diagnostic recorders filled to a 256 MiB budget and destroyed left
// some 400 MB resident with nothing alive, and peaked at 2.6 times the budget. Freed audio storage
// now leaves the process: however many rounds a peer runs, the server's memory stays within the
// budget plus 64 MB, and what one round let go of is there for the next.
//
// The fault is glibc's allocator's: under AddressSanitizer the sanitizer's allocator stands in for
// it, gives a block of more than 128 KiB back to the system itself once it leaves the quarantine
// (4 MB in these tests) and takes no mallopt, so there this test passes with the mend or without
// it. What the library itself does, mapping each large sample block and unmapping it when
// released, is checked in every build by AudioData.ALargeBlockIsInPlaceWhenMadeAndLeavesTheProcessWhenFreed.
#include <tests/network/control/ControlTestSupport.h>
#include <tests/network/server/TestClient.h>
#include <tests/support/ServeProcess.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace zentrova::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Half the budget the fault was seen at: what it left behind grows with the budget (some 400 MB at
// 256 MiB), far past the slack either way, and each round costs half the decoding and nodes.
constexpr long kBudget = 128l * 1024 * 1024;
constexpr long kFreedSlackKilobytes = 64l * 1024;

std::string errorOf(const json& reply) {
    return reply.contains("error") ? reply["error"].value("message", "") : std::string();
}

class ServeFreedAudioMemoryTest : public ServeMemoryTest {};

TEST_F(ServeFreedAudioMemoryTest, RoundsFilledToTheBudgetAndDestroyedStayWithinItsMemory) {
    // 40 s of mono noise at 44.1 kHz: 7 MB decoded, a few hundred kB of Ogg Vorbis.
    const std::string ogg = root_ / "assets/user/noise.ogg";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 1 -b 16 -t raw - synth 40 whitenoise vol 0.5 | "
                           "oggenc -Q -q -1 --raw --raw-chan=1 --raw-rate=44100 -o '" +
                           ogg + "' -")
                              .c_str()),
              0);
    const std::string refusal =
        "exceeds the limit of " + std::to_string(kBudget) + " bytes (setting maxBufferedAudioBytes)";
    ServeProcess server(assets(), {"--max-buffered-audio-bytes", std::to_string(kBudget), "--max-nodes-per-graph", "4000"});
    TestClient session(server.port());
    ASSERT_NE(session.upgrade("/").find(" 101 "), std::string::npos);
    const auto call = [&](const std::string& method, const json& params) { return rpcCall(session, method, params); };
    const long residentBefore = server.statusKilobytes("VmRSS");
    const long peakBefore = server.statusKilobytes("VmHWM");
    ASSERT_GT(residentBefore, 0);

    const char* const types[] = {"Zentrova.AudioPlayer",   "Zentrova.NoiseGate", "Zentrova.MusicDucking",
                                 "Zentrova.ResampledSink", "Zentrova.PipeSink",  "Zentrova.DiagnosticRecorder"};
    constexpr int kTypes = sizeof(types) / sizeof(types[0]);
    constexpr int kRounds = 6;
    std::vector<int> counted;
    for (int round = 0; round < kRounds; ++round) {
        const std::string engine = "round" + std::to_string(round);
        const std::string graph = engine + "Graph";
        const json created = call("createEngine", {{"config", {{"type", "Zentrova.Offline"}, {"id", engine},
                                                               {"config", {{"graph", {{"id", graph}}}}}}}});
        ASSERT_TRUE(errorOf(created).empty()) << created.dump();
        // Decoded files first, in players of their own, then nodes of every kind until the
        // budget refuses one.
        int held = 0;
        std::string refused;
        for (int i = 0; refused.empty() && i < 2000; ++i) {
            const bool loading = i < 6;
            const std::string id = engine + "Node" + std::to_string(i);
            const json added = call("callAction", {{"objectURI", graph},
                                                   {"actionName", "addNode"},
                                                   {"params", {{"type", loading ? types[0] : types[i % kTypes]},
                                                               {"id", id}}}});
            refused = errorOf(added);
            if (!refused.empty())
                break;
            ++held;
            if (!loading)
                continue;
            const json loaded = call("callAction", {{"objectURI", id},
                                                    {"actionName", "load"},
                                                    {"params", {{"audioFilePath", "@user/noise.ogg"}}}});
            refused = errorOf(loaded);
        }
        EXPECT_NE(refused.find(refusal), std::string::npos) << "round " << round << ": " << refused;
        counted.push_back(held);
        const long peak = server.statusKilobytes("VmHWM");
        const json destroyed = call("callAction", {{"objectURI", "zentrova"},
                                                   {"actionName", "destroyEngine"},
                                                   {"params", {{"engineID", engine}}}});
        ASSERT_TRUE(errorOf(destroyed).empty()) << destroyed.dump();
        const long resident = server.statusKilobytes("VmRSS");
        std::cout << "round " << round << ": " << held << " nodes, peak " << peak - peakBefore
                  << " kB over the start, " << resident - residentBefore << " kB resident after\n";
        // Nothing is alive: what the round held has left the process.
        EXPECT_LT(resident - residentBefore, kFreedSlackKilobytes) << "round " << round;
        EXPECT_LT(peak - peakBefore, kBudget / 1024 + kFreedSlackKilobytes) << "round " << round;
    }
    // Every round could take as much as the first: the count came back whole each time.
    for (int round = 1; round < kRounds; ++round)
        EXPECT_GE(counted[round], counted[0] - 1) << "round " << round;
    EXPECT_TRUE(server.running());
}

} // namespace
} // namespace zentrova::test
