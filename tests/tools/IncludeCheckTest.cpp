// scripts/check-includes against small trees of its own: includes that point down pass, and any
// that point up or sideways fail with the place and the rule.
#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zentrova::test::TemporaryDirectory;
using zentrova::test::ToolResult;

// Each file gets one line per include, so line numbers in the messages are predictable.
void writeFile(const std::string& root, const std::string& path, const std::vector<std::string>& includes) {
    const fs::path full = fs::path(root) / path;
    // An output stream creates no directories, so the parents are made first. The stream closes
    // when this function returns, which puts the whole file on disk before the script is run.
    fs::create_directories(full.parent_path());
    std::ofstream out(full);
    for (const std::string& target : includes)
        out << "#include <" << target << ">\n";
}

ToolResult checkTree(const std::string& root) {
    return zentrova::test::runTool({"bash", std::string(ZENTROVA_SOURCE_DIR) + "/scripts/check-includes", root}, 30);
}

class IncludeCheckTest : public ::testing::Test {
protected:
    void file(const std::string& path, const std::vector<std::string>& includes) {
        writeFile(root.path(), path, includes);
    }
    ToolResult check() { return checkTree(root.path()); }

    // GoogleTest builds a new fixture for each test, so files added through `file` never reach
    // another test's tree. A test must add its files before it calls `check`.
    TemporaryDirectory root;
};

// Headers such as zentrova/core/B.h and zentrova/graph/G.h are named but never created, so a pass
// must follow from the paths alone.
TEST_F(IncludeCheckTest, IncludesThatPointDownPass) {
    // With the next line this makes core and platform/linux include each other, and both
    // directions must pass. Platform/apple is placed differently: further down it includes
    // network, so one rank for all of platform would not do.
    file("zentrova/core/A.h", {"vector", "zentrova/core/B.h", "zentrova/platform/linux/P.h"});
    file("zentrova/platform/linux/P.cpp", {"zentrova/core/A.h"});
    file("zentrova/objects/O.cpp", {"zentrova/core/A.h"});
    file("zentrova/graph/G.cpp", {"zentrova/objects/O.h"});
    file("zentrova/nodes/N.cpp", {"zentrova/graph/G.h", "zentrova/objects/O.h"});
    file("zentrova/media/M.cpp", {"zentrova/graph/G.h"});
    file("zentrova/engines/E.cpp", {"zentrova/nodes/N.h", "zentrova/media/M.h"});
    file("zentrova/network/W.cpp", {"zentrova/engines/E.h"});
    file("zentrova/platform/apple/A.cpp", {"zentrova/network/W.h"});
    file("zentrova/builtin/T.cpp", {"zentrova/platform/apple/A.h", "zentrova/network/W.h", "zentrova/nodes/N.h"});
    // Written by hand because `writeFile` produces only the angle bracket form; a quoted include
    // that points down must pass too.
    std::ofstream(fs::path(root.path()) / "zentrova/objects/Quoted.cpp") << "#include \"zentrova/core/A.h\"\n";

    const ToolResult result = check();
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "");
}

TEST_F(IncludeCheckTest, EachIncludeThatPointsUpOrSidewaysFailsWithItsPlace) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"zentrova/objects/O.cpp", "zentrova/engines/E.h"},
        {"zentrova/graph/G.cpp", "zentrova/nodes/N.h"},
        {"zentrova/core/C.cpp", "zentrova/objects/O.h"},
        {"zentrova/platform/linux/P.cpp", "zentrova/graph/G.h"},
        {"zentrova/engines/E.cpp", "zentrova/builtin/T.h"},
        {"zentrova/network/W.cpp", "zentrova/platform/apple/A.h"},
    };
    for (const auto& [from, to] : cases) {
        // A tree for each case, not the fixture's shared one, so the exit status can come only
        // from the include under test.
        TemporaryDirectory tree;
        writeFile(tree.path(), from, {"zentrova/core/Fine.h", to});
        const ToolResult result = checkTree(tree.path());
        EXPECT_EQ(result.exitCode, 1) << from << " -> " << to;
        EXPECT_NE(result.out.find(from + ":2: "), std::string::npos) << result.out;
        EXPECT_NE(result.out.find(to + " (zentrova/"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("is a higher area"), std::string::npos) << result.out;
        EXPECT_NE(result.err.find("includes must point down"), std::string::npos) << result.err;
    }
}

// Both offences sit in one tree and both must be reported, so the script may not stop at the
// first.
TEST_F(IncludeCheckTest, NodesAndMediaMayNotIncludeEachOther) {
    file("zentrova/nodes/N.cpp", {"zentrova/media/M.h"});
    file("zentrova/media/M.cpp", {"zentrova/nodes/N.h"});
    const ToolResult result = check();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.out.find("zentrova/nodes/N.cpp:1: zentrova/nodes may not include zentrova/media/M.h "
                              "(zentrova/media is beside it, not below)"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("zentrova/media/M.cpp:1: "), std::string::npos) << result.out;
}

// The unknown area is met from both sides: a file inside it is reported as a whole, without a line
// number, while a core file that includes from it is reported at its line.
TEST_F(IncludeCheckTest, AnAreaOutsideTheOrderFails) {
    file("zentrova/gadgets/X.cpp", {"zentrova/core/A.h"});
    file("zentrova/core/A.cpp", {"zentrova/gadgets/X.h"});
    const ToolResult result = check();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.out.find("zentrova/gadgets/X.cpp: area zentrova/gadgets has no place"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("zentrova/core/A.cpp:1: includes zentrova/gadgets/X.h"), std::string::npos)
        << result.out;
}

} // namespace
