// What the host's start-up relies on, checked on the program the build made: the libraries it
// loads only when a command needs them are not among those the loader maps at start-up, and the
// list of functions laid out together at the front of its code names functions the program has
// and every function a short command runs.
#include "HostTest.h"

#include "zentrova/LazyLibrary.h"

#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace zentrova::test;

namespace {
namespace host_startup {

using zentrova::host::LazyLibrary;

class HostStartupTest : public HostTest {};

// A library the host loads on demand that the link names for the loader again (a call into it
// the host has no entry point of its own for) costs every command its loading once more.
TEST_F(HostStartupTest, NoLibraryLoadedOnDemandIsNeededAtStartUp) {
    ZENTROVA_REQUIRE_TOOL("readelf", "binutils");
    const ToolResult dynamic = runTool({"readelf", "-d", hostPath()});
    ASSERT_EQ(dynamic.exitCode, 0) << dynamic.err;
    std::vector<std::string> needed;
    std::istringstream lines(dynamic.out);
    for (std::string line; std::getline(lines, line);)
        if (line.find("(NEEDED)") != std::string::npos)
            needed.push_back(line.substr(line.find('[') + 1, line.find(']') - line.find('[') - 1));
    ASSERT_FALSE(needed.empty()) << dynamic.out;
    for (LazyLibrary* library : {&LazyLibrary::sndfile(), &LazyLibrary::vorbis(), &LazyLibrary::vorbisenc(),
                                 &LazyLibrary::vorbisfile(), &LazyLibrary::ogg(), &LazyLibrary::mp3lame(),
                                 &LazyLibrary::samplerate(), &LazyLibrary::ssl(), &LazyLibrary::crypto()})
        for (const std::string& each : needed)
            EXPECT_NE(each, library->soname()) << "the host names it for the loader: " << dynamic.out;
}

// The order list names the host's own functions by their symbols: one renamed or removed since
// the list was written is no longer laid out with the others, and the list has gone stale
// (scripts/order-functions writes it again). Functions of the C++ run-time (linked into a Release
// host only) and the copies an optimising build makes ("name.isra.0") are not ours to check in
// every build.
TEST_F(HostStartupTest, TheFunctionOrderListNamesFunctionsTheHostHas) {
    ZENTROVA_REQUIRE_TOOL("nm", "binutils");
    // The host's own code and the library's, linked into it or not: a sanitizing build leaves out
    // some functions an optimised one runs (its node storage), which still exist.
    std::set<std::string> defined;
    for (const std::string& program : {hostPath(), std::string(ZENTROVA_BINARY_DIR) + "/libzentrova.a"}) {
        const ToolResult symbols = runTool({"nm", "--defined-only", program});
        ASSERT_EQ(symbols.exitCode, 0) << symbols.err;
        std::istringstream lines(symbols.out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string address, kind, name;
            if (fields >> address >> kind >> name)
                defined.insert(name);
        }
    }
    std::ifstream list(std::string(ZENTROVA_SOURCE_DIR) + "/tools/zentrova/function-order.txt");
    ASSERT_TRUE(list.is_open());
    size_t checked = 0;
    for (std::string name; std::getline(list, name);) {
        if (name.empty() || name[0] == '#' || name.rfind("_ZN8zentrova", 0) != 0 || name.find('.') != std::string::npos)
            continue;
        ++checked;
        EXPECT_EQ(defined.count(name), 1u) << name << " is listed in tools/zentrova/function-order.txt but the host "
                                           << "has no such function: run scripts/order-functions";
    }
    EXPECT_GT(checked, 100u);
}

// The other way round: a function a short command now runs that the list lacks is laid out away
// from the others, and the list has gone stale as surely. What runs is measured as
// scripts/order-functions measures it, under valgrind, which cannot run a sanitized program: the
// check runs on a host built without sanitizers, the list's own kind (a Release host:
// ZENTROVA_HOST=build/release/tools/zentrova), and a sanitized host skips it.
TEST_F(HostStartupTest, TheFunctionOrderListNamesEveryFunctionAShortCommandRuns) {
    ZENTROVA_REQUIRE_TOOL("readelf", "binutils");
    const ToolResult dynamic = runTool({"readelf", "-d", hostPath()});
    ASSERT_EQ(dynamic.exitCode, 0) << dynamic.err;
    for (const char* runtime : {"[libasan.", "[libtsan.", "[libubsan."})
        if (dynamic.out.find(runtime) != std::string::npos)
            GTEST_SKIP() << "a sanitized host cannot run under valgrind; run this test with ZENTROVA_HOST naming "
                            "a Release host";
    ZENTROVA_REQUIRE_TOOL("valgrind", "valgrind");
    const ToolResult checked =
        runTool({std::string(ZENTROVA_SOURCE_DIR) + "/scripts/order-functions", "--check", hostPath()}, 600);
    EXPECT_EQ(checked.exitCode, 0) << "functions the list lacks:\n" << checked.out << checked.err;
}

} // namespace host_startup
} // namespace
