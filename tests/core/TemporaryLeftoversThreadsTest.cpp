#include <zentrova/core/TemporaryLeftovers.h>

#include <zentrova/core/ConfinedDirectory.h>
#include <zentrova/core/OutputFile.h>

#include "ScratchDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace zentrova::filesystem {
namespace {

// Writers on many threads (uploads, renders, recorders) into one folder: the folder is looked
// through once among them all, and every write lands.
TEST(TemporaryLeftoversThreads, WritersOnManyThreadsLookThroughAFolderOnce) {
    test::ScratchDirectory dir;
    constexpr int kThreads = 8;
    constexpr int kWrites = 20;
    const uint64_t before = TemporaryLeftovers::foldersListed();
    std::atomic<int> failed{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kWrites; ++i) {
                OutputFile file =
                    OutputFile::inDirectory(ConfinedDirectory(dir.path()), "w" + std::to_string(t) + "-" + std::to_string(i));
                if (!file.write("x", 1) || !file.commit())
                    failed.fetch_add(1);
            }
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(TemporaryLeftovers::foldersListed() - before, 1u);
    EXPECT_EQ(static_cast<int>(std::distance(std::filesystem::directory_iterator(dir.path()),
                                             std::filesystem::directory_iterator())),
              kThreads * kWrites);
}

} // namespace
} // namespace zentrova::filesystem
