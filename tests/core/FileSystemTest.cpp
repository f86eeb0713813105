/*
 * Pins down the path, MIME and disk helpers of FileSystem. The path and MIME cases are tables of
 * plain text that need no files, while the disk cases build what they need in a ScratchDirectory
 * and look at it through the same helpers. Failures are expected as false, zero or a fallback
 * type, except for listing, which throws.
 */
#include <zentrova/core/FileSystem.h>

#include "ScratchDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zentrova::filesystem {
namespace {

using test::ScratchDirectory;

struct TextCase {
    const char* input;
    const char* expected;
};

TEST(FileSystem, ExtensionIsTheTextAfterTheLastDotAnywhere) {
    // The search takes no notice of slashes: the last dot of "dir.old/file" lies in the directory
    // name, so the result is "old/file". A trailing dot and no dot at all both give an empty text,
    // so callers can't tell them apart.
    const TextCase cases[] = {
        {"song.mp3", "mp3"}, {"archive.tar.gz", "gz"}, {"dir.old/file", "old/file"},
        {"noext", ""},       {"ends.", ""},           {"/a/b/.hidden", "hidden"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileSystem::getFileExtension(c.input), c.expected) << c.input;
}

TEST(FileSystem, FileNameIsTheTextAfterTheLastSlash) {
    // A path ending in a slash has an empty file name; the directory name before the slash is not
    // used instead.
    const TextCase cases[] = {{"a/b/c.wav", "c.wav"}, {"c.wav", "c.wav"}, {"a/b/", ""}, {"/x", "x"}, {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(FileSystem::getFileName(c.input), c.expected) << c.input;
}

TEST(FileSystem, AbsolutePathsBeginAtTheRoot) {
    const std::pair<const char*, bool> cases[] = {
        {"/tmp/x.wav", true}, {"/", true}, {"x.wav", false}, {"./x.wav", false}, {"", false}, {"~/x", false},
    };
    // The two predicates must be exact opposites, so the empty path counts as relative. So does
    // "~/x", since only a leading slash makes a path absolute and the tilde has no special
    // meaning.
    for (const auto& [path, absolute] : cases) {
        EXPECT_EQ(FileSystem::isAbsolutePath(path), absolute) << path;
        EXPECT_EQ(FileSystem::isRelativePath(path), !absolute) << path;
    }
    EXPECT_EQ(FileSystem::getAbsoluteFilePath("/tmp/x.wav"), "/tmp/x.wav");
}

TEST(FileSystem, LooksUpMimeTypesByExtension) {
    // One leading dot is optional, so "mp3" and ".mp3" find the same entry. Only one is accepted:
    // "..mp3" falls back to application/octet-stream, as do unknown and empty extensions.
    const TextCase cases[] = {
        {"mp3", "audio/mpeg"},
        {".mp3", "audio/mpeg"},
        {".MP3", "application/octet-stream"}, // no change of case
        {"", "application/octet-stream"},
        {".", "application/octet-stream"},
        {".mp4", "audio/mp4"}, // listed twice: the audio entry comes first
        {".webm", "audio/webm"},
        {".3gp", "audio/3gpp"},
        {".m4v", "video/mp4"},
        {"wav", "audio/wav"},
        {"ogg", "audio/ogg"},
        {".json", "application/json"},
        {".js", "text/javascript"},
        {".svg", "image/svg+xml"},
        {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {".ogv", "video/ogg"},
        {"..mp3", "application/octet-stream"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getMimeTypeForExtension(c.input), c.expected) << c.input;
}

TEST(FileSystem, MimeAndMediaTypesOfPaths) {
    EXPECT_EQ(FileSystem::getMimeType("x/y.json"), "application/json");
    EXPECT_EQ(FileSystem::getMimeType("x/noext"), "application/octet-stream");
    // The media type is the part of the MIME type before the slash: "ogv" gives video/ogg and so
    // "video". An unknown extension therefore reports "application", from the fallback type, and
    // not an empty text.
    EXPECT_EQ(FileSystem::getMediaType("clip.ogv"), "video");
    EXPECT_EQ(FileSystem::getMediaType("a.mp3"), "audio");
    EXPECT_EQ(FileSystem::getMediaType("unknown.xyz"), "application");
}

TEST(FileSystem, CreatesOneDirectoryLevelAndTellsDirectoriesFromFiles) {
    ScratchDirectory dir;
    const std::string file = dir.write("f.txt", "x");
    EXPECT_TRUE(FileSystem::createDirectory(dir / "new"));
    EXPECT_TRUE(FileSystem::isDirectory(dir / "new"));
    EXPECT_FALSE(FileSystem::createDirectory(dir / "new")); // already there
    // Parents are not created on the way: "missing" does not exist, so its child can't be made.
    EXPECT_FALSE(FileSystem::createDirectory(dir / "missing/child"));
    EXPECT_FALSE(FileSystem::isDirectory(file));
    EXPECT_FALSE(FileSystem::isDirectory(dir / "nothing"));
}

TEST(FileSystem, ExistenceDeletionAndRenaming) {
    ScratchDirectory dir;
    const std::string file = dir.write("a.wav", "abc");
    EXPECT_TRUE(FileSystem::fileExists(file));
    EXPECT_FALSE(FileSystem::fileExists(dir / "b.wav"));

    EXPECT_TRUE(FileSystem::renameFile(file, dir / "b.wav"));
    EXPECT_FALSE(FileSystem::fileExists(file));
    // The source was moved away by the first rename, so this one has nothing to move.
    EXPECT_FALSE(FileSystem::renameFile(file, dir / "c.wav"));

    EXPECT_TRUE(FileSystem::deleteFile(dir / "b.wav"));
    EXPECT_FALSE(FileSystem::fileExists(dir / "b.wav"));
    EXPECT_FALSE(FileSystem::deleteFile(dir / "b.wav"));

    ASSERT_TRUE(FileSystem::createDirectory(dir / "empty"));
    ASSERT_TRUE(FileSystem::createDirectory(dir / "full"));
    dir.write("full/x", "x");
    // deleteFile also removes a directory, but only an empty one. A directory with content stays
    // along with its files, so the call never deletes recursively.
    EXPECT_TRUE(FileSystem::deleteFile(dir / "empty"));
    EXPECT_FALSE(FileSystem::deleteFile(dir / "full"));
    EXPECT_TRUE(FileSystem::fileExists(dir / "full/x"));
}

TEST(FileSystem, ExistenceProbeOfAFifoDoesNotWaitForAWriter) {
    ScratchDirectory dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_TRUE(FileSystem::fileExists(dir / "pipe")); // returns at once instead of blocking
}

TEST(FileSystem, FileSizeIsZeroWhenUnknownAndSaturatesFromFourGibibytes) {
    ScratchDirectory dir;
    EXPECT_EQ(FileSystem::getFileSize(dir.write("s", "12345")), 5u);
    EXPECT_EQ(FileSystem::getFileSize(dir / "missing"), 0u);
    // A directory reports zero as well, whatever size the system keeps for it, so zero alone does
    // not prove an empty file.
    EXPECT_EQ(FileSystem::getFileSize(dir.path()), 0u);

    // Sparse files: their size is real, their blocks are not.
    const std::pair<off_t, uint32_t> cases[] = {
        {off_t{4294967295}, 4294967295u},
        {off_t{4294967296}, 4294967295u},
        {off_t{5} * 1024 * 1024 * 1024 + 7, 4294967295u},
    };
    // The result is 32 bits wide, with 4294967295 as its largest value. Plain truncation would
    // turn 4294967296 into 0 and the 5 GiB + 7 case into 1073741831, so large sizes have to be
    // clamped.
    for (const auto& [size, expected] : cases) {
        const std::string path = dir / "sparse";
        // The same path serves each case; O_TRUNC empties it before ftruncate stretches it to the
        // new size without writing data.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        EXPECT_EQ(FileSystem::getFileSize(path), expected) << size;
    }
}

TEST(FileSystem, ListsBareNamesOfOneLevel) {
    ScratchDirectory dir;
    dir.write("a.wav", "a");
    ASSERT_TRUE(FileSystem::createDirectory(dir / "sub"));
    dir.write("sub/deeper.wav", "d");
    ASSERT_EQ(::symlink((dir / "sub").c_str(), (dir / "link").c_str()), 0);

    // With false, only the regular file is listed: the directory and the link to it are left out,
    // and deeper.wav shows that subdirectories are not entered.
    EXPECT_EQ(FileSystem::listFiles(dir.path(), false), std::vector<std::string>{"a.wav"});

    // Directory order is not fixed by the system, so the names are sorted before comparing. With
    // true, "sub" and "link" appear too, still as bare names and without their contents.
    auto all = FileSystem::listFiles(dir.path(), true);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"a.wav", "link", "sub"}));
}

TEST(FileSystem, ListingSomethingThatIsNoDirectoryThrows) {
    ScratchDirectory dir;
    const std::string file = dir.write("a.wav", "a");
    for (const std::string& path : {file, dir / "missing"}) {
        try {
            FileSystem::listFiles(path, false);
            // Reached only when no exception came, which would otherwise pass unnoticed.
            ADD_FAILURE() << path;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Path is not a directory: " + path);
        }
    }
}

} // namespace
} // namespace zentrova::filesystem
