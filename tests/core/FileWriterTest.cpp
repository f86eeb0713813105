/*
 * Exercises the writer as an object that holds a file open and as a one-call static write. The
 * constructor decides whether an existing file is refused or emptied and throws when it can't
 * open, while later write errors come back as false. Results are read back from disk with readAll.
 */
#include <zentrova/core/FileWriter.h>

#include "ScratchDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace zentrova::filesystem {
namespace {

using test::readAll;
using test::ScratchDirectory;

// Returns the text of the constructor's exception, or an empty string if the file opened. A
// successful open has its usual effect on disk, since the temporary writer really creates or
// empties the file.
std::string messageOf(const std::string& path, bool overwrite) {
    try {
        FileWriter writer(path, overwrite);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(FileWriter, WritesANewFileFromItsStart) {
    ScratchDirectory dir;
    const std::string path = dir / "out.bin";
    {
        FileWriter writer(path, false);
        EXPECT_TRUE(writer.write("abc", 3));
        EXPECT_TRUE(writer.write(std::vector<uint8_t>{0, 'd'}));
        // A null pointer is accepted when the length is zero, and adds nothing to the 3 + 2 bytes
        // already written.
        EXPECT_TRUE(writer.write(nullptr, 0));
        EXPECT_TRUE(writer.flush());
        // Read while the writer is still open, so flush itself must have delivered the bytes. The
        // explicit length 5 keeps the embedded zero byte, where a bare literal would end after
        // "abc".
        EXPECT_EQ(readAll(path), std::string("abc\0d", 5));
    }
    EXPECT_EQ(readAll(path), std::string("abc\0d", 5));
}

TEST(FileWriter, RefusesToReplaceAnExistingFileUnlessTold) {
    ScratchDirectory dir;
    const std::string path = dir.write("keep.txt", "precious");
    EXPECT_EQ(messageOf(path, false), "Should only write to a non-existing file. File already exists at path: " + path);
    EXPECT_EQ(readAll(path), "precious");

    {
        FileWriter writer(path, true);
        EXPECT_TRUE(writer.write("new", 3));
    }
    EXPECT_EQ(readAll(path), "new"); // emptied, never appended
}

TEST(FileWriter, ExclusiveCreateDoesNotFollowALinkPlacedAtThePath) {
    ScratchDirectory dir;
    const std::string target = dir / "target";
    // The link dangles: its target does not exist. An open that followed it would create the
    // target, whereas an exclusive create fails because the link itself occupies the name.
    ASSERT_EQ(::symlink(target.c_str(), (dir / "link").c_str()), 0);
    EXPECT_EQ(messageOf(dir / "link", false),
              "Should only write to a non-existing file. File already exists at path: " + (dir / "link"));
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(FileWriter, ReportsAFileThatDoesNotOpen) {
    ScratchDirectory dir;
    const std::string path = dir / "missing/out.bin";
    // The parent directory is absent, so both modes must give the general open error and not the
    // one about an existing file.
    EXPECT_EQ(messageOf(path, false), "Could not open output stream for path: " + path);
    EXPECT_EQ(messageOf(path, true), "Could not open output stream for path: " + path);
}

TEST(FileWriter, WholeFileWriteTruncatesAndReportsFailure) {
    ScratchDirectory dir;
    // The old content is longer than the new, so leftover bytes would show if the file were not
    // truncated.
    const std::string path = dir.write("dump.raw", "a much longer old content");
    EXPECT_TRUE(FileWriter::write(path, "xyz", 3));
    EXPECT_EQ(readAll(path), "xyz");
    EXPECT_FALSE(FileWriter::write(dir / "missing/dump.raw", "xyz", 3));
}

TEST(FileWriter, AFullDeviceIsNeverReportedAsWritten) {
    // /dev/full accepts the open and fails every write with "no space": the bytes sit in the
    // stream's buffer until the flush, which is where the failure has to be caught.
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    EXPECT_FALSE(FileWriter::write("/dev/full", "data", 4));

    // Overwriting has to be on, because the device already exists and would otherwise be refused
    // before any write.
    FileWriter writer("/dev/full", true);
    writer.write("data", 4);
    EXPECT_FALSE(writer.flush());
}

} // namespace
} // namespace zentrova::filesystem
