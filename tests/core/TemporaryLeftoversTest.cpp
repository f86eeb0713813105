#include <zentrova/core/TemporaryLeftovers.h>

#include <zentrova/core/ConfinedDirectory.h>
#include <zentrova/core/KeptRecording.h>
#include <zentrova/core/ScratchLock.h>

#include "OwnerProcess.h"
#include "ScratchDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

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

// Raw bytes at a path below the directory, made as a run makes its files: they belong to nobody
// until something locks them.
void leave(const ScratchDirectory& dir, const std::string& name) {
    std::ofstream(dir / name) << "raw";
}

bool exists(const std::string& path) {
    return fs::exists(fs::symlink_status(path));
}

// Only what the program made is scratch: runs' directories that carry the program's lock file.
// What a running process holds stays whatever ID its names carry (here that of a process long
// gone); what nobody holds goes when it is scratch; an ended run's directory that holds anything
// else stays, named; a folder named like a run's without the lock file, and any file directly in
// the temporary folder, are a user's and stay whatever their names; links are never followed.
TEST(TemporaryLeftovers, OnlyScratchOfEndedRunsGoesAndUsersFilesStayWhateverTheirNames) {
    ScratchDirectory scratch;
    ScratchDirectory outside;
    const std::string dead = std::to_string(endedProcess());
    const std::string lockName = ScratchLock::kRunLockName;
    const std::string precious = outside.write("precious.wav", "keep");
    fs::create_directory(outside / "kept");
    outside.write("kept/inner.wav", "keep");

    // Gone: an ended run's directory of nothing but its lock file, scratch and directories.
    const std::string scratchOnly = "zentrova-" + dead + "-aB3xYz";
    fs::create_directories(scratch / (scratchOnly + "/output/deeper"));
    leave(scratch, scratchOnly + "/" + lockName);
    // A recording that caught nothing is scratch (one that holds samples is kept: below).
    scratch.write(scratchOnly + "/tmp_recording_" + dead + "_1", "");
    leave(scratch, scratchOnly + "/output/.upload-" + dead + "-abcdef.partial");

    // Kept, with its scratch gone: an ended run's directory that holds uploads (one named like a
    // recording) and a link.
    const std::string withFiles = "zentrova-" + dead + "-k1LLed";
    fs::create_directories(scratch / (withFiles + "/user"));
    fs::create_directories(scratch / (withFiles + "/output"));
    leave(scratch, withFiles + "/" + lockName);
    scratch.write(withFiles + "/user/note.txt", "mine");
    scratch.write(withFiles + "/user/tmp_recording_5_1", "mine");
    scratch.write(withFiles + "/tmp_recording_" + dead + "_5", "");
    leave(scratch, withFiles + "/user/.zentrova-" + dead + "-6.partial");
    fs::create_symlink(precious, scratch / (withFiles + "/link.wav"));
    fs::create_directory_symlink(outside / "kept", scratch / (withFiles + "/output/linked"));

    // Kept: a run another running process holds, its scratch under names of a dead process's ID.
    const std::string heldRun = "zentrova-" + dead + "-h0Ld3r";
    fs::create_directory(scratch / heldRun);
    scratch.write(heldRun + "/tmp_recording_" + dead + "_9", "");
    test::OwnerProcess owner([&] {
        const int fd = ::open((scratch / (heldRun + "/" + lockName)).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    });
    ASSERT_TRUE(owner.isReady());

    // Kept: a user's, whatever the names: files directly in the temporary folder, folder trees
    // named like runs' without the lock file, a lock file that is a link or a directory.
    const std::vector<std::string> users = {
        "tmp_recording_" + dead + "_3",
        ".zentrova-" + dead + "-4.partial",
        ".upload-" + dead + "-abcdef.partial",
        "zentrova-" + dead + "-abcdef/deeper/deepest",
        "zentrova-" + dead + "-tmp_re/tmp_recording_" + dead + "_2",
        "zentrova-" + dead + "-l1nked/" + lockName,
        "zentrova-" + dead + "-d1rect/" + lockName + "/inner",
        "zentrova-" + dead + "-short",
        "unrelated.txt",
    };
    leave(scratch, users[0]);
    leave(scratch, users[1]);
    leave(scratch, users[2]);
    fs::create_directories(scratch / users[3]);
    fs::create_directories(scratch / fs::path(users[4]).parent_path().string());
    leave(scratch, users[4]);
    fs::create_directories(scratch / fs::path(users[5]).parent_path().string());
    fs::create_symlink(precious, scratch / users[5]);
    fs::create_directories(scratch / users[6]);
    fs::create_directory(scratch / users[7]);
    leave(scratch, users[8]);
    // Another user's run (made so when the test runs as root, as it may).
    const std::string othersRun = "zentrova-" + dead + "-0th3rs";
    if (::geteuid() == 0) {
        fs::create_directory(scratch / othersRun);
        leave(scratch, othersRun + "/" + lockName);
        ASSERT_EQ(::chown((scratch / (othersRun + "/" + lockName)).c_str(), 65534, 65534), 0);
    }

    const TemporaryLeftovers::Outcome outcome = TemporaryLeftovers::removeThoseOfEndedRuns(scratch.path());

    EXPECT_EQ(outcome.removed, 1u);
    EXPECT_EQ(outcome.keptDirectories, std::vector<std::string>{scratch / withFiles});
    for (const std::string& name : {scratchOnly, withFiles + "/tmp_recording_" + dead + "_5",
                                    withFiles + "/user/.zentrova-" + dead + "-6.partial"})
        EXPECT_FALSE(exists(scratch / name)) << name;
    EXPECT_EQ(test::readAll(scratch / (withFiles + "/user/note.txt")), "mine");
    EXPECT_EQ(test::readAll(scratch / (withFiles + "/user/tmp_recording_5_1")), "mine");
    for (const std::string& name : {withFiles + "/link.wav", withFiles + "/output/linked", withFiles + "/" + lockName,
                                    heldRun + "/tmp_recording_" + dead + "_9"})
        EXPECT_TRUE(exists(scratch / name)) << name;
    for (const std::string& name : users)
        EXPECT_TRUE(exists(scratch / name)) << name;
    if (::geteuid() == 0)
        EXPECT_TRUE(exists(scratch / (othersRun + "/" + lockName)));
    EXPECT_EQ(test::readAll(precious), "keep");
    EXPECT_EQ(test::readAll(outside / "kept/inner.wav"), "keep");

    // Killed, the owner leaves its run to the next cleaner; its directory held only scratch.
    owner.kill();
    EXPECT_EQ(TemporaryLeftovers::removeThoseOfEndedRuns(scratch.path()).removed, 1u);
    EXPECT_FALSE(exists(scratch / heldRun));
    for (const std::string& name : users)
        EXPECT_TRUE(exists(scratch / name)) << name;
}

// Recorded audio is never scratch. A temporary recording an ended run left (killed while it
// recorded, or a take no name could be made for) is kept under a name of its own beside it, as
// the note beside it says, and named; its note goes. One that cannot be kept (no note says its
// rate) stays where it is, and every later start names it again until it is removed. One that
// holds nothing goes, with its note, and its directory with it.
TEST(TemporaryLeftovers, AnEndedRunsRecordingsAreKeptNeverRemoved) {
    ScratchDirectory scratch;
    const std::string dead = std::to_string(endedProcess());
    const std::string lockName = ScratchLock::kRunLockName;
    const std::string run = "zentrova-" + dead + "-r3c0rd";
    fs::create_directory(scratch / run);
    leave(scratch, run + "/" + lockName);
    const std::string samples(4 * 2 * 800, '\x01');
    const std::string whole = scratch.write(run + "/tmp_recording_" + dead + "_1", samples);
    scratch.write(run + "/tmp_recording_" + dead + "_1.format", "2 8000 take\n");
    const std::string unknownRate = scratch.write(run + "/tmp_recording_" + dead + "_2", samples);
    scratch.write(run + "/tmp_recording_" + dead + "_2.format", "1 0 other\n");
    const std::string noNote = scratch.write(run + "/tmp_recording_" + dead + "_3", "raw");
    const std::string empty = "zentrova-" + dead + "-3mp7y1";
    fs::create_directory(scratch / empty);
    leave(scratch, empty + "/" + lockName);
    scratch.write(empty + "/tmp_recording_" + dead + "_4", "");
    scratch.write(empty + "/tmp_recording_" + dead + "_4.format", "1 8000 idle\n");

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        const TemporaryLeftovers::Outcome outcome = TemporaryLeftovers::removeThoseOfEndedRuns(scratch.path());
        EXPECT_EQ(outcome.removed, start == 0 ? 1u : 0u);
        EXPECT_FALSE(exists(scratch / empty));
        EXPECT_EQ(outcome.keptDirectories, std::vector<std::string>{scratch / run});
        const std::string kept = scratch / (run + "/" + KeptRecording::fileName("take", 1, 2, 8000));
        EXPECT_EQ(outcome.keptRecordings, std::vector<std::string>{kept}) << "named at every start";
        EXPECT_EQ(test::readAll(kept), samples);
        EXPECT_FALSE(exists(whole));
        EXPECT_FALSE(exists(whole + ".format"));
        const std::optional<KeptRecording> found = KeptRecording::atPath(kept);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->describeLength(), "0.10 s");
        ASSERT_EQ(outcome.leftRecordings.size(), 2u);
        std::vector<std::string> left = {outcome.leftRecordings[0].path, outcome.leftRecordings[1].path};
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{unknownRate, noNote}));
        EXPECT_EQ(test::readAll(unknownRate), samples);
        EXPECT_TRUE(exists(unknownRate + ".format")) << "its note stays with it";
        EXPECT_EQ(test::readAll(noNote), "raw");
    }
}

// A run's directory comes with its lock file, locked for as long as the lock is held; without a
// run, nothing of it stays a run's.
TEST(TemporaryLeftovers, ARunsDirectoryCarriesItsLockUntilItEnds) {
    ScratchDirectory scratch;
    std::string run = scratch / ("zentrova-" + std::to_string(::getpid()) + "-XXXXXX");
    {
        const ScratchLock lock = ScratchLock::makeDirectory(run);
        ASSERT_TRUE(lock.isHeld());
        EXPECT_TRUE(fs::is_regular_file(run + "/" + ScratchLock::kRunLockName));
        EXPECT_EQ(TemporaryLeftovers::removeThoseOfEndedRuns(scratch.path()).removed, 0u);
        EXPECT_TRUE(fs::is_directory(run));
    }
    EXPECT_EQ(TemporaryLeftovers::removeThoseOfEndedRuns(scratch.path()).removed, 1u);
    EXPECT_FALSE(exists(run));
}

TEST(TemporaryLeftovers, ADirectoryThatCannotBeReadRemovesNothing) {
    EXPECT_EQ(TemporaryLeftovers::removeThoseOfEndedRuns("").removed, 0u);
    EXPECT_EQ(TemporaryLeftovers::removeThoseOfEndedRuns("/nonexistent/zentrova-leftovers").removed, 0u);
    EXPECT_EQ(TemporaryLeftovers::removePartialFilesOfEndedRuns("/nonexistent/zentrova-leftovers"), 0u);
    EXPECT_EQ(TemporaryLeftovers::removePartialFilesOfEndedRuns(-1), 0u);
}

// Two runs over one folder (containers sharing a temporary volume), each in a PID namespace of
// its own: neither can see the other's process, and each run's ID means nothing, or some other
// process, to the other. Each cleans at its start; neither removes what the other still holds.
TEST(TemporaryLeftovers, RunsThatCannotSeeEachOthersProcessesKeepEachOthersScratch) {
    ScratchDirectory shared;
    const std::string self = std::to_string(::getpid());
    const ScratchLock recording = ScratchLock::lockFile(shared / ("tmp_recording_" + self + "_1"));
    std::string run = shared / ("zentrova-" + self + "-XXXXXX");
    const ScratchLock runLock = ScratchLock::makeDirectory(run);
    leave(shared, fs::path(run).filename().string() + "/tmp_recording_" + self + "_2");
    std::string privateName;
    const int privateFile = ConfinedDirectory(shared.path()).createPrivateFile(privateName);
    ASSERT_TRUE(recording.isHeld() && runLock.isHeld() && privateFile >= 0);

    // The other run is the first process of a new PID namespace; its names carry an ID that no
    // process has here.
    const std::string other = std::to_string(endedProcess());
    int report[2], release[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Only the parent may write the release: its closing it is the signal.
        ::close(report[0]);
        ::close(release[1]);
        if (::unshare(CLONE_NEWPID) != 0) {
            const char refused = 'u';
            (void)!::write(report[1], &refused, 1);
            ::_exit(0);
        }
        const pid_t first = ::fork();
        if (first == 0) {
            const ScratchLock itsRecording =
                ScratchLock::lockFile(shared / ("tmp_recording_" + other + "_1"));
            std::string itsRun = shared / ("zentrova-" + other + "-XXXXXX");
            const ScratchLock itsRunLock = ScratchLock::makeDirectory(itsRun);
            const size_t removed = TemporaryLeftovers::removeThoseOfEndedRuns(shared.path()).removed;
            const bool setUp = ::getpid() == 1 && itsRecording.isHeld() && itsRunLock.isHeld();
            const char answer = setUp ? char('0' + std::min<size_t>(removed, 9)) : 'x';
            (void)!::write(report[1], &answer, 1);
            char go = 0;
            (void)!::read(release[0], &go, 1);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(first, &status, 0);
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(release[0]);
    char answer = 0;
    const bool answered = ::read(report[0], &answer, 1) == 1;
    const size_t removedHere = TemporaryLeftovers::removeThoseOfEndedRuns(shared.path()).removed;
    ::close(release[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(report[0]);
    ::close(privateFile);
    if (answered && answer == 'u')
        GTEST_SKIP() << "no PID namespace of its own could be made (unshare needs root): nothing to compare";

    EXPECT_EQ(answer, '0') << "the other run removed some of this run's scratch ('x': it could not set up)";
    EXPECT_EQ(removedHere, 0u) << "this run removed some of the other's scratch";
    const std::string runName = fs::path(run).filename().string();
    for (const std::string& name : {"tmp_recording_" + self + "_1", runName,
                                    runName + "/tmp_recording_" + self + "_2", privateName,
                                    "tmp_recording_" + other + "_1"})
        EXPECT_TRUE(exists(shared / name)) << name;
}

} // namespace
} // namespace zentrova::filesystem
