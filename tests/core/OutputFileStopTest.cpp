// A stop asked while a finished output file is pushed to the disk keeps it from its name: the
// earlier file of that name stays as it was and nothing of the new one is left beside it.
#include <zentrova/core/OutputFile.h>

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

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t entries(const std::string& folder) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

} // namespace

namespace zentrova::filesystem {

TEST(OutputFileStop, AStopAskedBeforeTheRenameKeepsTheEarlierFile) {
    test::ScratchDirectory folder;
    const std::string path = folder.write("take.wav", "the earlier take");
    OutputFile::setStopCheck(&stopCheck);
    struct Reset {
        ~Reset() {
            OutputFile::setStopCheck(nullptr);
            stopAsked.store(false);
        }
    } reset;

    stopAsked.store(true);
    OutputFile stopped = OutputFile::atPath(path);
    ASSERT_TRUE(stopped.isOpen());
    ASSERT_TRUE(stopped.write("the new take", 12));
    EXPECT_FALSE(stopped.commit());
    EXPECT_EQ(stopped.failure(), "stopped before it was put in place");
    EXPECT_EQ(contents(path), "the earlier take");
    EXPECT_EQ(entries(folder.path()), 1u);

    // Not asked to stop, the same commit puts the file in place; asked once, just before.
    stopAsked.store(false);
    asked.store(0);
    OutputFile kept = OutputFile::atPath(path);
    ASSERT_TRUE(kept.write("the new take", 12));
    EXPECT_TRUE(kept.commit()) << kept.failure();
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(contents(path), "the new take");
    EXPECT_EQ(entries(folder.path()), 1u);
}

} // namespace zentrova::filesystem
