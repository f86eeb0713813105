#include <zentrova/core/OutputFile.h>

#include <zentrova/core/PartialUpload.h>
#include <zentrova/core/TemporaryLeftovers.h>

#include <tests/core/OwnerProcess.h>
#include <tests/core/ScratchDirectory.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// While not 0, the error this program's fsync answers for a directory, as a failing disk (EIO) or
// a file system without folder sync (EINVAL) answers it. No file system at hand fails to push a
// folder to the disk on demand.
std::atomic<int> folderSyncError{0};
// The same for a regular file (the new file, before it takes its name).
std::atomic<int> fileSyncError{0};

// While set, each private file removed is checked for its lock at that moment: one found unlocked
// counts in unlockedAtRemoval (a writer elsewhere could have made a file of that name by then).
std::atomic<bool> probeLocksAtRemoval{false};
std::atomic<int> unlockedAtRemoval{0};

} // namespace

// This program's fsync: the system's, but failing while folderSyncError or fileSyncError is set.
extern "C" int fsync(int descriptor) {
    struct stat status {};
    const int folderError = folderSyncError.load();
    const int fileError = fileSyncError.load();
    if ((folderError != 0 || fileError != 0) && ::fstat(descriptor, &status) == 0) {
        const int error = S_ISDIR(status.st_mode) ? folderError : S_ISREG(status.st_mode) ? fileError : 0;
        if (error != 0) {
            errno = error;
            return -1;
        }
    }
    return static_cast<int>(::syscall(SYS_fsync, descriptor));
}

// This program's unlinkat: the system's, with the lock probe above.
extern "C" int unlinkat(int directory, const char* path, int flags) {
    if (probeLocksAtRemoval.load() && zentrova::PartialUpload::isName(path)) {
        const int probe = static_cast<int>(::syscall(SYS_openat, directory, path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (probe >= 0) {
            if (::flock(probe, LOCK_EX | LOCK_NB) == 0)
                unlockedAtRemoval.fetch_add(1);
            ::close(probe);
        }
    }
    return static_cast<int>(::syscall(SYS_unlinkat, directory, path, flags));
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
// perhaps the size of a whole output; the first file a process writes into that directory removes
// it, by whichever way it is written, while one that a running writer still writes stays. Each
// case writes from a process of its own: a process looks through a folder once.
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

        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(c.writeBeside() ? 0 : 1);
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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

// Once the new file is whole, synced and in place it stays: a folder the disk then fails to take
// fails the commit with a reason that says so, but the file under the name is the new one, whole
// (the earlier one is gone by then; removing the new one would leave nothing). Before the rename a
// failure leaves the earlier file as it was. A file system without folder sync at all commits.
// Either way the file is written, confined or at the caller's own path, over the user's file.
TEST(OutputFile, NoFailureRemovesTheUsersFileOrACompleteNewOne) {
    struct Case {
        const char* what;
        int folderError;
        int fileError;
        bool confined;
        bool committed;
        const char* left;
    };
    for (const Case& c : {Case{"folder disk error, confined", EIO, 0, true, false, "new"},
                          Case{"folder disk error, own path", EIO, 0, false, false, "new"},
                          Case{"file disk error, confined", 0, EIO, true, false, "old"},
                          Case{"file disk error, own path", 0, EIO, false, false, "old"},
                          Case{"no folder sync", EINVAL, 0, true, true, "new"}}) {
        SCOPED_TRACE(c.what);
        test::ScratchDirectory dir;
        dir.write("take.wav", "old");
        OutputFile file = c.confined ? OutputFile::inDirectory(ConfinedDirectory(dir.path()), "take.wav")
                                     : OutputFile::atPath(dir / "take.wav");
        ASSERT_TRUE(file.write("new", 3));
        folderSyncError.store(c.folderError);
        fileSyncError.store(c.fileError);
        const bool committed = file.commit();
        folderSyncError.store(0);
        fileSyncError.store(0);
        EXPECT_EQ(committed, c.committed);
        EXPECT_EQ(names(dir.path()), std::vector<std::string>{"take.wav"});
        EXPECT_EQ(test::readAll(dir / "take.wav"), c.left);
        EXPECT_EQ(file.wasPlaced(), std::string(c.left) == "new");
        if (c.folderError == EIO) {
            EXPECT_NE(file.failure().find("written, but its folder entry may not survive a crash"), std::string::npos)
                << file.failure();
            EXPECT_NE(file.failure().find(std::strerror(EIO)), std::string::npos) << file.failure();
        }
        if (c.fileError != 0)
            EXPECT_EQ(file.failure(), std::strerror(EIO));
    }
}

// Replacing makes a new file; it takes the replaced one's owner, group (when the test runs as root,
// as it may: only root gives a file away) and mode, whichever way it is written.
TEST(OutputFile, AReplacedFileKeepsItsOwnerGroupAndMode) {
    const bool root = ::geteuid() == 0;
    const uid_t owner = root ? 65534 : ::geteuid();
    const gid_t group = root ? 65534 : ::getegid();
    struct Case {
        const char* what;
        std::function<bool(const test::ScratchDirectory&)> replace;
    };
    const Case cases[] = {
        {"at a path", [](const test::ScratchDirectory& dir) {
             OutputFile file = OutputFile::atPath(dir / "take.wav");
             return file.write("new", 3) && file.commit();
         }},
        {"into a confined directory", [](const test::ScratchDirectory& dir) {
             OutputFile file = OutputFile::inDirectory(ConfinedDirectory(dir.path()), "take.wav");
             return file.write("new", 3) && file.commit();
         }},
        {"replacing a file or a link", [](const test::ScratchDirectory& dir) {
             OutputFile file = OutputFile::inDirectory(ConfinedDirectory(dir.path()), "take.wav",
                                                       ConfinedDirectory::Replaceable::FileOrLink);
             return file.write("new", 3) && file.commit();
         }},
    };
    for (const mode_t mode : {mode_t(0640), mode_t(0600)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(mode));
            test::ScratchDirectory dir;
            dir.write("take.wav", "old");
            ASSERT_EQ(::chown((dir / "take.wav").c_str(), owner, group), 0);
            ASSERT_EQ(::chmod((dir / "take.wav").c_str(), mode), 0);
            ASSERT_TRUE(c.replace(dir));
            struct stat status {};
            ASSERT_EQ(::stat((dir / "take.wav").c_str(), &status), 0);
            EXPECT_EQ(test::readAll(dir / "take.wav"), "new");
            EXPECT_EQ(status.st_mode & 07777, mode);
            EXPECT_EQ(status.st_uid, owner);
            EXPECT_EQ(status.st_gid, group);
        }
    }
}

// A private file not committed goes while its writer still holds its lock: let go first, a cleaner
// could take it for an ended writer's, and a writer elsewhere could then make a file of that very
// name, which the removal would take.
TEST(OutputFile, APrivateFileGoesWhileItIsStillLocked) {
    test::ScratchDirectory dir;
    dir.write("take.wav", "old");
    unlockedAtRemoval.store(0);
    probeLocksAtRemoval.store(true);
    {
        OutputFile dropped = OutputFile::atPath(dir / "take.wav");
        ASSERT_TRUE(dropped.write("new", 3));
    }
    {
        OutputFile dropped = OutputFile::inDirectory(ConfinedDirectory(dir.path()), "take.wav");
        ASSERT_TRUE(dropped.write("new", 3));
    }
    {
        OutputFile refused = OutputFile::inDirectory(ConfinedDirectory(dir.path()), "folder");
        fs::create_directory(dir / "folder");
        ASSERT_TRUE(refused.write("new", 3));
        EXPECT_FALSE(refused.commit());
    }
    probeLocksAtRemoval.store(false);
    EXPECT_EQ(unlockedAtRemoval.load(), 0);
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"folder", "take.wav"}));
    EXPECT_EQ(test::readAll(dir / "take.wav"), "old");
}

// A process looks through a folder for ended writers' private files once, not at every write: a
// write into a folder of many files would otherwise list them all each time. A leftover found in
// a writer's way (a name it picks is taken by an ended writer's file) goes then.
TEST(OutputFile, AFolderIsLookedThroughOncePerProcess) {
    test::ScratchDirectory dir;
    const auto write = [&](const std::string& name) {
        OutputFile file = OutputFile::inDirectory(ConfinedDirectory(dir.path()), name);
        return file.write("new", 3) && file.commit();
    };
    ASSERT_TRUE(write("first.wav"));
    const uint64_t listed = TemporaryLeftovers::foldersListed();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(write("again.wav"));
    ASSERT_TRUE(OutputFile::atPath(dir / "path.wav").write("x", 1));
    EXPECT_FALSE(ConfinedDirectory(dir.path()).storeNewFile("upload.txt", {'h', 'i'}).empty());
    EXPECT_EQ(TemporaryLeftovers::foldersListed(), listed);

    // The next private names this process will pick, left by an ended writer: they go when met.
    std::string probe;
    const int fd = ConfinedDirectory(dir.path()).createPrivateFile(probe);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ::unlink((dir / probe).c_str());
    const std::string prefix = probe.substr(0, probe.rfind('-') + 1);
    const uint64_t next = std::stoull(probe.substr(prefix.size())) + 1;
    for (uint64_t n = next; n < next + 3; ++n)
        dir.write(prefix + std::to_string(n) + ".partial", "left");
    ASSERT_TRUE(write("met.wav"));
    EXPECT_FALSE(fs::exists(dir / (prefix + std::to_string(next) + ".partial")));
    EXPECT_EQ(TemporaryLeftovers::foldersListed(), listed);
}

} // namespace zentrova::filesystem
