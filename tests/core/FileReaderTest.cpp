/*
 * Checks the reader's two ways of taking in a file, as a byte vector and as a heap block handed
 * out through a pointer, against files laid out in a ScratchDirectory. Both must agree on the
 * bytes and on what they refuse.
 */
#include <zentrova/core/FileReader.h>

#include "ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace zentrova {
namespace {

using test::ScratchDirectory;

TEST(FileReader, ReadsAWholeBinaryFile) {
    ScratchDirectory dir;
    std::string bytes;
    // 7 is odd, so the low byte runs through all 256 values, zero included, before repeating. A
    // reader that stops at a zero byte would fail here.
    for (int i = 0; i < 70000; ++i)
        bytes += static_cast<char>(i * 7);
    const std::string path = dir.write("data.bin", bytes);

    EXPECT_TRUE(FileReader::isReadable(path));
    const std::vector<uint8_t> read = FileReader::read(path);
    EXPECT_EQ(std::string(read.begin(), read.end()), bytes);

    uint8_t* block = nullptr;
    ASSERT_EQ(FileReader::read(path, block), bytes.size());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), bytes.size()), bytes);
    // The block belongs to the caller and is released with free, not delete.
    std::free(block);
}

TEST(FileReader, EmptyFileGivesNothingAndNothingToFree) {
    ScratchDirectory dir;
    const std::string path = dir.write("empty", "");
    EXPECT_TRUE(FileReader::isReadable(path));
    EXPECT_TRUE(FileReader::read(path).empty());
    // Starts non-null, so the null found afterwards must have been written by the call.
    uint8_t* block = reinterpret_cast<uint8_t*>(&dir);
    EXPECT_EQ(FileReader::read(path, block), 0u);
    EXPECT_EQ(block, nullptr);
}

TEST(FileReader, RefusesWhatIsNotARegularFileWithoutBlocking) {
    ScratchDirectory dir;
    // No writer ever opens this pipe, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
    for (const std::string& path : {dir / "missing", dir / "sub", dir / "pipe", std::string("/dev/zero")}) {
        EXPECT_FALSE(FileReader::isReadable(path)) << path;
        EXPECT_TRUE(FileReader::read(path).empty()) << path;
        uint8_t sentinel = 0;
        uint8_t* block = &sentinel;
        EXPECT_EQ(FileReader::read(path, block), 0u) << path;
        EXPECT_EQ(block, &sentinel) << "out must stay untouched for " << path;
    }
}

} // namespace
} // namespace zentrova
