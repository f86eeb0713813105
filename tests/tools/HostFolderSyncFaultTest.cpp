// What `zentrova render` and `zentrova play` do to the user's file when the output's folder cannot
// be pushed to the disk after the new file took its name (a failing disk: EIO from the folder's
// fsync, injected by a preloaded library). The new file is whole and synced and the earlier one is
// gone by then: the new one stays, and the command fails saying so.
#include "HostTest.h"

#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace zentrova::test;

namespace {

namespace fs = std::filesystem;

const std::string kBuiltHost = std::string(ZENTROVA_BINARY_DIR) + "/tools/zentrova";

TEST(HostFolderSyncFault, AFolderTheDiskFailsToTakeKeepsTheNewFileAndFailsSayingSo) {
    TemporaryDirectory dir;
    const std::string sineGraph = dir.file("sine.json");
    std::ofstream(sineGraph) << R"({"numberOfInputs":0,"nodes":[{"type":"Zentrova.SineGenerator","id":"sine"}],)"
                                R"("connections":[{"sourceNode":"sine","destinationNode":"outputNode"}]})";
    const std::string out = dir.file("out");
    fs::create_directory(out);
    const std::string take = out + "/take.wav";
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"render", {"render", sineGraph, "--sample-rate", "48000", "--seconds", "0.5", "--quiet", "-o", take}},
        {"play", {"play", "--graph", kGraph, "--sine", "440", "--seconds", "0.5", "--pacing", "fast", "--out", take}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(take, std::ios::trunc) << "the user's earlier take";
        std::vector<std::string> argv{"env", std::string("LD_PRELOAD=") + ZENTROVA_FAIL_FOLDER_SYNC,
                                      "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0", kBuiltHost};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ToolResult result = runTool(argv, 120);
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_NE(result.err.find(take), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("may not survive a crash"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(std::strerror(EIO)), std::string::npos) << result.err;
        // The new file, whole, and nothing else.
        const std::string written = contents(take);
        EXPECT_EQ(written.substr(0, 4), "RIFF");
        EXPECT_GT(written.size(), 48000u);
        EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
    }
}

} // namespace
