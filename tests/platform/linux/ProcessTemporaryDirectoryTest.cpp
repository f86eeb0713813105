#include <zentrova/platform/linux/ProcessTemporaryDirectory.h>

#include "../../core/ScratchDirectory.h"
#include <tests/support/FreshProcess.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zentrova {
namespace {

namespace fs = std::filesystem;
using test::ScratchDirectory;

bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

TEST(ProcessTemporaryDirectory, RemovesOnlyATreeThatHoldsNoFiles) {
    struct Case {
        const char* what;
        std::vector<std::string> directories; // below the top, made in order
        std::vector<std::string> files;       // written below the top
        const char* link;                     // a symbolic link below the top to a directory outside
        bool removed;
    };
    const Case cases[] = {
        {"empty", {}, {}, nullptr, true},
        {"empty directories, nested", {"system", "user", "output", "user/a", "user/a/b"}, {}, nullptr, true},
        {"a file at the top", {"system"}, {"tmp_recording_1_1"}, nullptr, false},
        {"a file deep down", {"user", "user/a", "output"}, {"user/a/take.wav"}, nullptr, false},
        {"a link to a directory", {"user"}, {}, "user/elsewhere", false},
        // The run's own lock file goes with it, and stays with what it keeps.
        {"its lock file only", {"user", "user/a"}, {".zentrova-run.lock"}, nullptr, true},
        {"its lock file and a file", {"user"}, {".zentrova-run.lock", "user/take.wav"}, nullptr, false},
        {"a lock file below the top", {"user"}, {"user/.zentrova-run.lock"}, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory scratch;
        ScratchDirectory outside;
        const std::string top = scratch / "zentrova-test";
        ASSERT_EQ(::mkdir(top.c_str(), 0700), 0);
        for (const std::string& directory : c.directories)
            ASSERT_EQ(::mkdir((top + "/" + directory).c_str(), 0700), 0);
        for (const std::string& file : c.files)
            scratch.write("zentrova-test/" + file, "x");
        if (c.link != nullptr) {
            ASSERT_EQ(::symlink(outside.path().c_str(), (top + "/" + c.link).c_str()), 0);
        }

        EXPECT_EQ(ProcessTemporaryDirectory::removeIfHoldsNoFiles(top), c.removed);
        EXPECT_EQ(exists(top), !c.removed);
        // A tree that holds something keeps all of it, empty directories included.
        if (!c.removed) {
            for (const std::string& directory : c.directories)
                EXPECT_TRUE(exists(top + "/" + directory)) << directory;
            for (const std::string& file : c.files)
                EXPECT_TRUE(exists(top + "/" + file)) << file;
        }
        EXPECT_TRUE(exists(outside.path()));
    }
    EXPECT_TRUE(ProcessTemporaryDirectory::removeIfHoldsNoFiles("/nonexistent/zentrova-gone"));
    EXPECT_FALSE(ProcessTemporaryDirectory::removeIfHoldsNoFiles(""));
}

// In a child of its own (fork), so that this program's directory is not the one at stake: the
// child makes its directory and exits, after a grandchild of its own has exited first.
int runChild(const std::string& base, bool leaveAFile) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("TMPDIR", base.c_str(), 1);
        const std::string path = ProcessTemporaryDirectory::getPath();
        ::mkdir((path + "/user").c_str(), 0700);
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
            std::exit(0); // runs the exit handlers it inherited
        int status = 0;
        ::waitpid(grandchild, &status, 0);
        if (!exists(path + "/user"))
            ::_exit(3);
        if (leaveAFile)
            std::ofstream(path + "/user/take.wav") << "x";
        std::exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProcessTemporaryDirectory, GoesAtACleanExitOfItsOwnProcessUnlessItHoldsFiles) {
    // The children inherit this process's directory once it exists: none may exist yet.
    if (!test::inFreshProcess())
        return;
    ScratchDirectory base;
    ASSERT_EQ(runChild(base.path(), false), 0) << "a forked child's exit removed its parent's directory";
    EXPECT_TRUE(fs::is_empty(base.path()));

    ASSERT_EQ(runChild(base.path(), true), 0);
    std::vector<fs::path> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(base.path()))
        left.push_back(entry.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].filename().string().rfind("zentrova-", 0), 0u) << left[0];
    EXPECT_TRUE(exists(left[0].string() + "/user/take.wav"));
}

} // namespace
} // namespace zentrova
