#include <zentrova/engines/LazyAssetManager.h>

#include <tests/core/ScratchDirectory.h>

#include <gtest/gtest.h>

#include <barrier>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace zentrova;
namespace fs = std::filesystem;

// Nothing is made until an asset is first used: a plain path passes through and lies in no asset
// directory. Then threads that all use an asset at once make one manager between them, and each
// sees its directories whole.
TEST(LazyAssetManagerThreads, ThreadsThatFirstUseAnAssetTogetherMakeOneManager) {
    test::ScratchDirectory scratch;
    const std::string user = scratch.path() + "/user";
    const LazyAssetManager assets(scratch.path() + "/system", user, scratch.path() + "/output");
    EXPECT_EQ(assets.resolvePath(user + "/a.wav").value(), user + "/a.wav");
    EXPECT_FALSE(assets.isPathWithinAssetDirectories(user + "/a.wav"));
    EXPECT_TRUE(fs::is_empty(scratch.path()));

    constexpr int kThreads = 8;
    std::barrier start(kThreads);
    std::vector<const AssetManager*> seen(kThreads, nullptr);
    std::vector<std::string> resolved(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            resolved[i] = assets.resolvePath("@user/a.wav").value();
            seen[i] = &assets.get();
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_EQ(resolved[i], user + "/a.wav");
    }
    EXPECT_TRUE(fs::is_directory(user));
    EXPECT_TRUE(assets.isPathWithinAssetDirectories(user + "/a.wav"));
}
