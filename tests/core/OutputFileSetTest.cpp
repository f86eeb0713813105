// Output files committed as one set (one file alone too): a stop asked before the renames keeps
// every earlier file; a name taken by a directory once the renames began stops them there, and the
// failure names the files put in place and those not.
#include <zentrova/core/OutputFile.h>
#include <zentrova/core/OutputFileSet.h>

#include <tests/core/ScratchDirectory.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::atomic<bool> stopAsked{false};
std::atomic<int> asked{0};

bool stopCheck() {
    asked.fetch_add(1);
    return stopAsked.load();
}

std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t entriesIn(const std::string& folder) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

} // namespace

namespace zentrova::filesystem {

// A stop asked while a finished output file is pushed to the disk keeps it from its name: the
// earlier file of that name stays as it was and nothing of the new one is left beside it.
TEST(OutputFileStop, AStopAskedBeforeTheRenameKeepsTheEarlierFile) {
    test::ScratchDirectory folder;
    const std::string path = folder.write("take.wav", "the earlier take");
    struct Reset {
        ~Reset() { stopAsked.store(false); }
    } reset;

    stopAsked.store(true);
    OutputFile stopped = OutputFile::atPath(path);
    ASSERT_TRUE(stopped.isOpen());
    ASSERT_TRUE(stopped.write("the new take", 12));
    EXPECT_FALSE(stopped.commit(&stopCheck));
    EXPECT_EQ(stopped.failure(), "stopped before it was put in place");
    EXPECT_EQ(contentsOf(path), "the earlier take");
    EXPECT_EQ(entriesIn(folder.path()), 1u);

    // Not asked to stop, the same commit puts the file in place; asked once, just before.
    stopAsked.store(false);
    asked.store(0);
    OutputFile kept = OutputFile::atPath(path);
    ASSERT_TRUE(kept.write("the new take", 12));
    EXPECT_TRUE(kept.commit(&stopCheck)) << kept.failure();
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(contentsOf(path), "the new take");
    EXPECT_EQ(entriesIn(folder.path()), 1u);
}

TEST(OutputFileSet, AStopKeepsEveryFileAndALateFailureNamesWhatWasReplaced) {
    test::ScratchDirectory folder;
    const std::string a = folder.write("a.wav", "the earlier a");
    const std::string b = folder.write("b.wav", "the earlier b");
    const std::string c = folder.path() + "/c.wav";

    // Asked to stop once every file is ready: none takes its name.
    {
        OutputFile first = OutputFile::atPath(a), second = OutputFile::atPath(b);
        ASSERT_TRUE(first.write("the new a", 9) && second.write("the new b", 9));
        OutputFileSet files;
        files.add(first, a);
        files.add(second, b);
        int looks = 0;
        EXPECT_FALSE(files.commit([&looks] { return ++looks > 0; }));
        EXPECT_EQ(looks, 1);
        EXPECT_TRUE(files.wasStopped());
        EXPECT_FALSE(files.placedAny());
        EXPECT_EQ(contentsOf(a), "the earlier a");
        EXPECT_EQ(contentsOf(b), "the earlier b");
        EXPECT_EQ(entriesIn(folder.path()), 2u);
    }

    // The second name taken by a directory after the files were made: the first is in place, the
    // third is not, and the failure says which is which.
    {
        OutputFile first = OutputFile::atPath(a), second = OutputFile::atPath(b), third = OutputFile::atPath(c);
        ASSERT_TRUE(first.write("the new a", 9) && second.write("the new b", 9) && third.write("the new c", 9));
        std::filesystem::remove(b);
        std::filesystem::create_directory(b);
        OutputFileSet files;
        files.add(first, a);
        files.add(second, b);
        files.add(third, c);
        EXPECT_FALSE(files.commit([] { return false; }));
        EXPECT_FALSE(files.wasStopped());
        EXPECT_TRUE(files.placedAny());
        EXPECT_EQ(files.failure(), b + ": its name holds something other than a file; put in place: " + a +
                                       "; not put in place: " + b + ", " + c);
        EXPECT_EQ(contentsOf(a), "the new a");
        EXPECT_TRUE(std::filesystem::is_directory(b));
        EXPECT_FALSE(std::filesystem::exists(c));
        EXPECT_EQ(entriesIn(folder.path()), 2u);
    }

    // Nothing in the way: all in place.
    {
        std::filesystem::remove(b);
        OutputFile first = OutputFile::atPath(a), second = OutputFile::atPath(b);
        ASSERT_TRUE(first.write("the third a", 11) && second.write("the third b", 11));
        OutputFileSet files;
        files.add(first, a);
        files.add(second, b);
        EXPECT_TRUE(files.commit()) << files.failure();
        EXPECT_EQ(contentsOf(a), "the third a");
        EXPECT_EQ(contentsOf(b), "the third b");
        EXPECT_EQ(entriesIn(folder.path()), 2u);
    }
}

} // namespace zentrova::filesystem
