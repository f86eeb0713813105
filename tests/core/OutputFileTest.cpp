#include <zentrova/core/OutputFile.h>

#include <tests/core/ScratchDirectory.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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
