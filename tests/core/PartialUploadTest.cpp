#include <zentrova/core/PartialUpload.h>

#include <zentrova/core/ScratchLock.h>

#include <tests/core/OwnerProcess.h>
#include <tests/core/ScratchDirectory.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace zentrova {
namespace {

std::set<std::string> names(const std::string& directory) {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        found.insert(entry.path().filename().string());
    return found;
}

void touch(const std::string& path) {
    std::ofstream(path) << "part of a body";
}

// The id of a process that has ended (and been reaped).
pid_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(PartialUploadTest, OnlyTheExactPatternIsAPartialUpload) {
    const std::string own = PartialUpload::makeName("abcdef");
    EXPECT_EQ(own.rfind(".upload-" + std::to_string(::getpid()) + "-", 0), 0u) << own;
    struct Case {
        std::string name;
        bool partial;
    };
    const Case cases[] = {
        {own, true},
        {".upload-1234-aZ09xY.partial", true},
        {".upload-aZ09xY.partial", false},        // no process id
        {".upload-1234-aZ09x.partial", false},    // five letters
        {".upload-1234-aZ09xYz.partial", false},  // seven letters
        {".upload-1234-aZ0_xY.partial", false},   // not a letter or digit
        {".upload-01234-aZ09xY.partial", false},  // a leading zero
        {".upload--aZ09xY.partial", false},
        {".upload-12a4-aZ09xY.partial", false},
        {".upload-1234-aZ09xY.partial.wav", false},
        {"upload-1234-aZ09xY.partial", false},
        {".upload-notes.partial", false},
        {".zentrova-1234-17.partial", true},       // a file written whole, then renamed
        {".zentrova-1234-.partial", false},
        {".zentrova-1234-017.partial", false},
        {".zentrova-12a4-17.partial", false},
        {".zentrova-1234.partial", false},
        {".zentrova-99999999999-1.partial", false}, // no process id
        {"take.wav", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PartialUpload::isName(c.name), c.partial) << c.name;
}

// Whether a writer is gone is the lock's to say, not the ID's: a file another process holds stays
// though its name carries the ID of a process long gone, and goes once that process is killed.
TEST(PartialUploadTest, RemovesOnlyThePartialFilesNobodyHolds) {
    test::ScratchDirectory dir;
    const std::string dead = ".upload-" + std::to_string(endedProcess()) + "-aZ09xY.partial";
    const std::string deadWriter = ".zentrova-" + std::to_string(endedProcess()) + "-3.partial";
    const std::string own = PartialUpload::makeName("qwerty");
    const std::string held = ".upload-" + std::to_string(endedProcess()) + "-h0ld3r.partial";
    for (const std::string& name :
         {dead, deadWriter, own, held, std::string(".upload-notes.partial"), std::string("take.wav")})
        touch(dir / name);
    const filesystem::ScratchLock ownLock = filesystem::ScratchLock::lockFile(dir / own);
    // The lock is left held for as long as the process lives.
    test::OwnerProcess writer([&] {
        const auto* lock = new filesystem::ScratchLock(filesystem::ScratchLock::lockFile(dir / held));
        return lock->isHeld();
    });
    ASSERT_TRUE(writer.isReady());
    // A directory of the pattern is not one of ours either.
    const std::string deadDirectory = ".upload-" + std::to_string(endedProcess()) + "-dirdir.partial";
    std::filesystem::create_directory(dir / deadDirectory);

    EXPECT_EQ(PartialUpload::removeStale(dir.path()), 2u);
    EXPECT_EQ(names(dir.path()),
              (std::set<std::string>{own, held, ".upload-notes.partial", "take.wav", deadDirectory}));
    writer.kill();
    EXPECT_EQ(PartialUpload::removeStale(dir.path()), 1u);
    EXPECT_EQ(names(dir.path()),
              (std::set<std::string>{own, ".upload-notes.partial", "take.wav", deadDirectory}));
    EXPECT_EQ(PartialUpload::removeStale(dir / "missing"), 0u);
}

} // namespace
} // namespace zentrova
