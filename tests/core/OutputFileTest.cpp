#include <zentrova/core/OutputFile.h>

#include <tests/core/ScratchDirectory.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
