#include <zentrova/core/OutputFile.h>

#include <tests/core/OwnerProcess.h>
#include <tests/core/ScratchDirectory.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// While not 0, the error this program's fsync answers for a directory, as a failing disk (EIO) or
// a file system without folder sync (EINVAL) answers it. No file system at hand fails to push a
// folder to the disk on demand.
std::atomic<int> folderSyncError{0};

} // namespace

// This program's fsync: the system's, but for a directory while folderSyncError is set.
extern "C" int fsync(int descriptor) {
    struct stat status {};
    const int error = folderSyncError.load();
    if (error != 0 && ::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        errno = error;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, descriptor));
}

namespace zentrova::filesystem {
namespace {

namespace fs = std::filesystem;

std::size_t entries(const std::string& directory) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
}

TEST(OutputFile, AConfinedFileAppearsUnderItsNameOnlyWhenComplete) {
    test::ScratchDirectory dir;
    OutputFile file = OutputFile::inDirectory(ConfinedDirectory(dir.path()), "take.wav");
    ASSERT_TRUE(file.isOpen());
    ASSERT_TRUE(file.write("RIFF", 4));
    EXPECT_FALSE(fs::exists(dir / "take.wav")) << "nothing under the name before the commit";
    EXPECT_TRUE(file.commit());
    EXPECT_EQ(test::readAll(dir / "take.wav"), "RIFF");
    EXPECT_EQ(entries(dir.path()), 1u);

    // A second file replaces a regular file of the same name.
    OutputFile again = OutputFile::inDirectory(ConfinedDirectory(dir.path()), "take.wav");
    ASSERT_TRUE(again.write("RIFX", 4));
    EXPECT_TRUE(again.commit());
    EXPECT_EQ(test::readAll(dir / "take.wav"), "RIFX");

    // Not committed: nothing stays.
    {
        OutputFile dropped = OutputFile::inDirectory(ConfinedDirectory(dir.path()), "dropped.wav");
        ASSERT_TRUE(dropped.write("x", 1));
    }
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(OutputFile, ALinkOrADirectoryUnderTheNameRefusesAConfinedFile) {
    test::ScratchDirectory dir;
    test::ScratchDirectory outside;
    fs::create_symlink(outside / "dangling.wav", dir / "dangling.wav");
    outside.write("existing.wav", "keep");
    fs::create_symlink(outside / "existing.wav", dir / "existing.wav");
    fs::create_directory(dir / "folder.wav");
    for (const char* name : {"dangling.wav", "existing.wav", "folder.wav"}) {
        OutputFile file = OutputFile::inDirectory(ConfinedDirectory(dir.path()), name);
        ASSERT_TRUE(file.isOpen()) << name;
        ASSERT_TRUE(file.write("RIFF", 4)) << name;
        EXPECT_FALSE(file.commit()) << name;
    }
    EXPECT_FALSE(fs::exists(outside / "dangling.wav"));
    EXPECT_EQ(test::readAll(outside / "existing.wav"), "keep");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.wav"));
    EXPECT_TRUE(fs::is_directory(dir / "folder.wav"));
    EXPECT_EQ(entries(dir.path()), 3u) << "no private file left behind";
    // Neither a closed directory nor an empty name gives a file.
    EXPECT_FALSE(OutputFile::inDirectory(ConfinedDirectory(), "a.wav").isOpen());
    EXPECT_FALSE(OutputFile::inDirectory(ConfinedDirectory(dir.path()), "").isOpen());
}

TEST(OutputFile, AFileAtTheCallersOwnPathIsWrittenAsThePathStands) {
    test::ScratchDirectory dir;
    test::ScratchDirectory target;
    fs::create_symlink(target / "real.wav", dir / "link.wav");
    OutputFile file = OutputFile::atPath(dir / "link.wav");
    ASSERT_TRUE(file.isOpen());
    ASSERT_TRUE(file.write("RIFF", 4));
    EXPECT_TRUE(file.commit());
    EXPECT_EQ(test::readAll(target / "real.wav"), "RIFF") << "the host's own link is followed";
    {
        OutputFile dropped = OutputFile::atPath(dir / "cut.wav");
        ASSERT_TRUE(dropped.write("x", 1));
    }
    EXPECT_FALSE(fs::exists(dir / "cut.wav")) << "a file not committed is removed";
    // A file that cannot be opened is not removed either.
    dir.write("kept.wav", "old");
    fs::permissions(dir / "kept.wav", fs::perms::owner_read);
    if (!OutputFile::atPath(dir / "kept.wav").isOpen())
        EXPECT_EQ(test::readAll(dir / "kept.wav"), "old");
    EXPECT_FALSE(OutputFile::atPath(dir / "missing/x.wav").isOpen());
}

// A writer killed while it writes (kill -9: nothing of it cleans up) leaves its private file,
// perhaps the size of a whole output; the next file written into that directory removes it, by
// whichever way it is written, while one that a running writer still writes stays.
TEST(OutputFile, APrivateFileAKilledWriterLeftGoesWithTheNextFileWrittenBeside) {
    test::ScratchDirectory dir;
    const std::string bytes(1 << 20, 'x');
    const auto privateFileOf = [&](pid_t pid) {
        for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind(".zentrova-" + std::to_string(pid) + "-", 0) == 0)
                return entry.path().filename().string();
        return std::string();
    };
    // Writes the bytes and stops short of the commit, the output left open for the process's life.
    const auto writer = [&](const std::string& name) {
        return [&, name] {
            auto* file = new OutputFile(OutputFile::atPath(dir / name));
            return file->isOpen() && file->write(bytes.data(), bytes.size());
        };
    };
    test::OwnerProcess running(writer("running.wav"));
    ASSERT_TRUE(running.isReady());
    const std::string stillWritten = privateFileOf(running.pid());
    ASSERT_FALSE(stillWritten.empty());

    struct Case {
        const char* name;
        std::function<bool()> writeBeside;
    };
    const Case cases[] = {
        {"at a path", [&] {
             OutputFile file = OutputFile::atPath(dir / "next.wav");
             return file.write("RIFF", 4) && file.commit();
         }},
        {"into a confined directory", [&] {
             OutputFile file = OutputFile::inDirectory(ConfinedDirectory(dir.path()), "next.wav");
             return file.write("RIFF", 4) && file.commit();
         }},
        {"an upload",
         [&] { return !ConfinedDirectory(dir.path()).storeNewFile("upload.txt", {'h', 'i'}).empty(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::OwnerProcess killed(writer("killed.wav"));
        ASSERT_TRUE(killed.isReady());
        const std::string left = privateFileOf(killed.pid());
        ASSERT_FALSE(left.empty());
        killed.kill();
        ASSERT_EQ(fs::file_size(dir / left), bytes.size()) << "kill -9 leaves it";

        ASSERT_TRUE(c.writeBeside());
        EXPECT_FALSE(fs::exists(dir / left));
        EXPECT_EQ(fs::file_size(dir / stillWritten), bytes.size());
    }
    EXPECT_FALSE(fs::exists(dir / "killed.wav"));
}

} // namespace
} // namespace zentrova::filesystem

namespace zentrova::filesystem {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const std::string& directory) {
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory))
        found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

// A host path too: the bytes go to a hidden private file beside the name, which takes the name
// only at commit. Until then (and for good when the save is dropped) an earlier file of that name
// stays as it was; a replaced file keeps its permissions.
TEST(OutputFile, AFileAtTheCallersOwnPathAppearsUnderItsNameOnlyWhenComplete) {
    test::ScratchDirectory dir;
    dir.write("take.wav", "old");
    fs::permissions(dir / "take.wav", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    {
        OutputFile dropped = OutputFile::atPath(dir / "take.wav");
        ASSERT_TRUE(dropped.isOpen());
        ASSERT_TRUE(dropped.write("new", 3));
        const std::vector<std::string> during = names(dir.path());
        ASSERT_EQ(during.size(), 2u);
        EXPECT_EQ(during[0].rfind(".zentrova-", 0), 0u) << during[0];
        EXPECT_EQ(test::readAll(dir / "take.wav"), "old");
    }
    EXPECT_EQ(test::readAll(dir / "take.wav"), "old") << "a dropped save leaves the earlier file";
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"take.wav"});

    OutputFile file = OutputFile::atPath(dir / "take.wav");
    ASSERT_TRUE(file.write("new", 3));
    EXPECT_EQ(test::readAll(dir / "take.wav"), "old");
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(test::readAll(dir / "take.wav"), "new");
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"take.wav"});
    EXPECT_EQ(fs::status(dir / "take.wav").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A directory under the name is never replaced; a bare name is written in the current one.
    fs::create_directory(dir / "sub.wav");
    EXPECT_FALSE(OutputFile::atPath(dir / "sub.wav").isOpen());
    EXPECT_FALSE(OutputFile::atPath(dir.path() + "/").isOpen());
}

} // namespace zentrova::filesystem

namespace zentrova::filesystem {

// The rename is on the disk only once its folder is: a folder the disk fails to take fails the
// commit, and nothing of the save stays under the name (either way the file is written: confined
// or at the caller's own path). A file system without folder sync at all commits as before.
TEST(OutputFile, AFolderTheDiskFailsToTakeFailsTheCommit) {
    struct Case {
        const char* what;
        int error;
        bool confined;
        bool committed;
    };
    for (const Case& c : {Case{"disk error, confined", EIO, true, false}, Case{"disk error, own path", EIO, false, false},
                          Case{"no folder sync", EINVAL, true, true}}) {
        SCOPED_TRACE(c.what);
        test::ScratchDirectory dir;
        OutputFile file = c.confined ? OutputFile::inDirectory(ConfinedDirectory(dir.path()), "take.wav")
                                     : OutputFile::atPath(dir / "take.wav");
        ASSERT_TRUE(file.write("new", 3));
        folderSyncError.store(c.error);
        const bool committed = file.commit();
        folderSyncError.store(0);
        EXPECT_EQ(committed, c.committed);
        EXPECT_EQ(names(dir.path()), c.committed ? std::vector<std::string>{"take.wav"} : std::vector<std::string>{});
    }
}

} // namespace zentrova::filesystem
