// The shared libraries of the host that a command may not need (the codecs, OpenSSL), on a system
// where one of them cannot be loaded: the commands that do not need it run as ever, and one that
// does says which library in one line, before it writes anything. A library that cannot be
// loaded is an empty file under its name, found first through LD_LIBRARY_PATH.
#include "HostTest.h"

#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace zentrova::test;

// Named inside the anonymous namespace: the host tests are compiled in batches, one translation
// unit for several files, whose helpers share names.
namespace {
namespace host_libraries {

namespace fs = std::filesystem;

class HostLibrariesTest : public HostTest {
protected:
    void SetUp() override {
        fs::create_directory(broken);
        fs::create_directory(outDir);
        std::ofstream(sineGraph) << kSineGraph;
    }

    // The host with `soname` replaced by a file the loader cannot load.
    HostResult run(const std::string& soname, std::vector<std::string> arguments) {
        std::ofstream(broken + "/" + soname).close();
        const char* given = std::getenv("LD_LIBRARY_PATH");
        const std::string path = broken + (given != nullptr && *given != '\0' ? ":" + std::string(given) : "");
        Run how;
        how.environment = {"LD_LIBRARY_PATH=" + path};
        const HostResult result = host(std::move(arguments), how);
        fs::remove(broken + "/" + soname);
        return result;
    }

    std::vector<std::string> render(const std::string& output) {
        return {"render", sineGraph, "-o", outDir + "/" + output, "--seconds", "0.1", "--sample-rate", "48000", "--quiet"};
    }

    const std::string broken = dir.file("libraries");
    const std::string outDir = dir.file("out");
    const std::string sineGraph = dir.file("sine.json");
};

// Start-up loads none of them: the program starts, and what needs no codec and no connection is
// done, whichever is missing.
TEST_F(HostLibrariesTest, CommandsThatNeedNoneRunWhicheverIsMissing) {
    for (const std::string soname : {"libsndfile.so.1", "libmp3lame.so.0", "libsamplerate.so.0", "libssl.so.3",
                                     "libcrypto.so.3"}) {
        SCOPED_TRACE(soname);
        const HostResult version = run(soname, {"--version"});
        EXPECT_EQ(version.exitCode, 0) << version.err;
        EXPECT_EQ(version.out.rfind("zentrova ", 0), 0u) << version.out;
        const HostResult types = run(soname, {"types", "--node", "Gain"});
        EXPECT_EQ(types.exitCode, 0) << types.err;
        EXPECT_NE(types.out.find("\"Zentrova.Gain\""), std::string::npos);
    }
}

// A render makes no connection: it runs without OpenSSL.
TEST_F(HostLibrariesTest, RenderRunsWithoutOpenSsl) {
    for (const std::string soname : {"libssl.so.3", "libcrypto.so.3"}) {
        SCOPED_TRACE(soname);
        const HostResult rendered = run(soname, render("rendered.wav"));
        EXPECT_EQ(rendered.exitCode, 0) << rendered.err;
        EXPECT_TRUE(fs::exists(outDir + "/rendered.wav"));
        fs::remove(outDir + "/rendered.wav");
    }
}

// A command that needs a missing library names it in one line and exits with 2 before it starts:
// no output file, nothing left behind in the output folder or the temporary one.
TEST_F(HostLibrariesTest, ACommandThatNeedsAMissingLibraryNamesItAndWritesNothing) {
    struct Case {
        std::string soname;
        std::vector<std::string> arguments;
        std::string named; // the library the line names (one that needs it names both)
    };
    const std::vector<Case> cases = {
        {"libsndfile.so.1", render("out.wav"), "libsndfile.so.1"},
        {"libmp3lame.so.0", render("out.mp3"), "libmp3lame.so.0"},
        {"libvorbisfile.so.3", render("out.ogg"), "libvorbisfile.so.3"},
        {"libsamplerate.so.0", render("out.wav"), "libsamplerate.so.0"},
        {"libcrypto.so.3", {"serve", "--port", "0"}, "libcrypto.so.3"},
        {"libssl.so.3", {"rpc", "/dev/null"}, "libssl.so.3"},
        {"libsndfile.so.1", {"play", "--graph", sineGraph, "--sine", "440", "--seconds", "0.1", "--pacing", "fast"},
         "libsndfile.so.1"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.soname + " " + each.arguments[0]);
        const HostResult refused = run(each.soname, each.arguments);
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_EQ(lines(refused.err), 1u) << refused.err;
        EXPECT_EQ(refused.err.rfind("zentrova: cannot load ", 0), 0u) << refused.err;
        EXPECT_NE(refused.err.find(each.named), std::string::npos) << refused.err;
        EXPECT_EQ(refused.out, "");
        EXPECT_TRUE(fs::is_empty(outDir));
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}

} // namespace host_libraries
} // namespace
