// scripts/run as a newcomer's first build meets it: the build's progress reaches standard error line
// by line while the build runs. A stand-in `cmake` on the PATH prints one progress line and then
// waits for the test, so a line held back until the build ends is seen as such.
#include "HostProcess.h"

#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace zentrova::test;

TEST(RunScriptTest, TheBuildShowsItsProgressLineByLine) {
    TemporaryDirectory dir;
    namespace fs = std::filesystem;
    // A tree of the script's own, whose Release build is already configured.
    fs::create_directories(dir.file("tree/scripts"));
    fs::create_directories(dir.file("tree/build/release"));
    fs::create_directories(dir.file("bin"));
    fs::copy_file(std::string(ZENTROVA_SOURCE_DIR) + "/scripts/run", dir.file("tree/scripts/run"));
    std::ofstream(dir.file("tree/build/release/CMakeCache.txt")) << "";
    const std::string marker = dir.file("go-on");
    const std::string cmake = dir.file("bin/cmake");
    std::ofstream(cmake) << "#!/bin/sh\n"
                            "echo '[1/371] Building CXX object first.o'\n"
                            "i=0\n"
                            "while [ ! -e '" + marker + "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                            "echo '[2/371] Building CXX object second.o'\n"
                            "echo 'FAILED: second.o'\n"
                            "exit 1\n";
    ::chmod(cmake.c_str(), 0755);

    const char* path = std::getenv("PATH");
    HostProcess run({"/bin/bash", dir.file("tree/scripts/run"), "types"},
                    {"PATH=" + dir.file("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin")}, dir.file("out.txt"),
                    dir.file("err.txt"));
    ASSERT_TRUE(run.started());
    // The first line arrives while the build still runs.
    EXPECT_TRUE(run.waitFor([&] { return run.err().find("[1/371] Building CXX object first.o\n") != std::string::npos; }, 30))
        << run.err();
    EXPECT_EQ(run.err().find("[2/371]"), std::string::npos) << "the stand-in build went on by itself";
    std::ofstream(marker) << "";
    EXPECT_EQ(run.wait(60), 2);
    EXPECT_EQ(run.err(), "scripts/run: building the command-line host (Release) in " + dir.file("tree/build/release") +
                             "\n[1/371] Building CXX object first.o\n[2/371] Building CXX object second.o\n"
                             "FAILED: second.o\n");
    EXPECT_EQ(run.out(), "");
}
