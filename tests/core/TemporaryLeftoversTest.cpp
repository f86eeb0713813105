#include <zentrova/core/TemporaryLeftovers.h>

#include "ScratchDirectory.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace zentrova::filesystem {
namespace {

namespace fs = std::filesystem;
using test::ScratchDirectory;

// The ID of a process that has ended: a child that exits at once, reaped.
pid_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(TemporaryLeftovers, NamesCarryTheProcessOnlyInTheirExactForms) {
    const std::pair<const char*, pid_t> recordings[] = {
        {"tmp_recording_4711_3", 4711}, {"tmp_recording_1_1", 1},       {"tmp_recording_4711_", 0},
        {"tmp_recording_4711", 0},      {"tmp_recording__3", 0},        {"tmp_recording_0471_3", 0},
        {"tmp_recording_47a1_3", 0},    {"tmp_recording_4711_3.wav", 0}, {"tmp_recording_99999999999_1", 0},
        {"xtmp_recording_4711_3", 0},
    };
    for (const auto& [name, pid] : recordings)
        EXPECT_EQ(TemporaryLeftovers::processOfRecording(name), pid) << name;
    const std::pair<const char*, pid_t> directories[] = {
        {"zentrova-4711-aB3xYz", 4711}, {"zentrova-4711-aB3xY", 0},  {"zentrova-4711-aB3xYz7", 0},
        {"zentrova-aB3xYz", 0},         {"zentrova-host-aB3xYz", 0}, {"zentrova-4711-aB3x.z", 0},
        {"zentrova--aB3xYz", 0},        {"zentrova-test-XXXXXX", 0},
    };
    for (const auto& [name, pid] : directories)
        EXPECT_EQ(TemporaryLeftovers::processOfPerRunDirectory(name), pid) << name;
}

TEST(TemporaryLeftovers, OnlyWhatEndedProcessesLeftGoesAndLinksAreNeverFollowed) {
    ScratchDirectory scratch;
    ScratchDirectory outside;
    const std::string dead = std::to_string(endedProcess());
    const std::string live = std::to_string(::getppid());
    const std::string self = std::to_string(::getpid());
    const std::string precious = outside.write("precious.wav", "keep");
    fs::create_directory(outside / "kept");
    outside.write("kept/inner.wav", "keep");

    // Gone: a dead process's recording, and its per-run directory with all it holds (links
    // inside removed as links).
    scratch.write("tmp_recording_" + dead + "_3", "raw");
    const std::string perRun = "zentrova-" + dead + "-aB3xYz";
    fs::create_directories(scratch / (perRun + "/output/deeper"));
    scratch.write(perRun + "/tmp_recording_" + dead + "_1", "raw");
    scratch.write(perRun + "/output/deeper/take.wav", "x");
    fs::create_symlink(precious, scratch / (perRun + "/link.wav"));
    fs::create_directory_symlink(outside / "kept", scratch / (perRun + "/output/linked"));

    // Kept: live and own processes, names not quite ours, and links under our names.
    const std::string kept[] = {
        "tmp_recording_" + live + "_1", "tmp_recording_" + self + "_2", "zentrova-" + live + "-aB3xYz",
        "zentrova-" + self + "-aB3xYz", "tmp_recording_" + dead + "_3.wav", "zentrova-" + dead + "-short",
        "zentrova-" + dead + "-aB3xYz.d", "tmp_recording_" + dead + "_4", "zentrova-" + dead + "-linked",
        "tmp_recording_" + dead + "_5", "unrelated.txt",
    };
    scratch.write(kept[0], "raw");
    scratch.write(kept[1], "raw");
    fs::create_directory(scratch / kept[2]);
    fs::create_directory(scratch / kept[3]);
    scratch.write(kept[4], "raw");
    fs::create_directory(scratch / kept[5]);
    fs::create_directory(scratch / kept[6]);
    fs::create_symlink(precious, scratch / kept[7]);
    fs::create_directory_symlink(outside / "kept", scratch / kept[8]);
    fs::create_directory(scratch / kept[9]); // a directory under a recording's name
    scratch.write(kept[10], "x");
    // Another user's recording (made so when the test runs as root, as it may).
    const std::string othersRecording = "tmp_recording_" + dead + "_6";
    if (::geteuid() == 0) {
        scratch.write(othersRecording, "raw");
        ASSERT_EQ(::chown((scratch / othersRecording).c_str(), 65534, 65534), 0);
    }

    EXPECT_EQ(TemporaryLeftovers::removeThoseOfEndedProcesses(scratch.path()), 2u);

    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / ("tmp_recording_" + dead + "_3"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / perRun)));
    for (const std::string& name : kept)
        EXPECT_TRUE(fs::exists(fs::symlink_status(scratch / name))) << name;
    if (::geteuid() == 0)
        EXPECT_TRUE(fs::exists(scratch / othersRecording));
    EXPECT_EQ(test::readAll(precious), "keep");
    EXPECT_EQ(test::readAll(outside / "kept/inner.wav"), "keep");
}

TEST(TemporaryLeftovers, ADirectoryThatCannotBeReadRemovesNothing) {
    EXPECT_EQ(TemporaryLeftovers::removeThoseOfEndedProcesses(""), 0u);
    EXPECT_EQ(TemporaryLeftovers::removeThoseOfEndedProcesses("/nonexistent/zentrova-leftovers"), 0u);
}

TEST(TemporaryLeftovers, ProcessesRunOrNot) {
    EXPECT_TRUE(TemporaryLeftovers::isProcessRunning(::getpid()));
    EXPECT_TRUE(TemporaryLeftovers::isProcessRunning(1)); // init: exists, whoever may signal it
    EXPECT_FALSE(TemporaryLeftovers::isProcessRunning(endedProcess()));
}

} // namespace
} // namespace zentrova::filesystem
