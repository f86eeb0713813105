#include <zentrova/engines/AssetManager.h>

#include <zentrova/core/Base64.h>
#include <zentrova/core/ResourceLimits.h>
#include <tests/core/ScratchDirectory.h>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <thread>
#include <vector>
#include <unistd.h>

using namespace zentrova;
namespace fs = std::filesystem;

namespace {

// Points "link" at one directory, then the other, again and again, each time swapping a fresh
// link in with one rename, as a local attacker racing the asset operations would.
class LinkFlipper {
public:
    LinkFlipper(std::string link, std::string inside, std::string outside)
        : link_(std::move(link)), thread_([this, inside, outside] {
              const std::string fresh = link_ + ".fresh";
              for (bool toInside = true; !stop_.load(); toInside = !toInside) {
                  ::unlink(fresh.c_str());
                  if (::symlink((toInside ? inside : outside).c_str(), fresh.c_str()) == 0)
                      ::rename(fresh.c_str(), link_.c_str());
                  std::this_thread::yield();
              }
          }) {}
    ~LinkFlipper() {
        stop_.store(true);
        thread_.join();
    }

private:
    std::string link_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

ZVAnyMap uploadParams(const std::string& path, const std::string& bytes) {
    return {{"path", path}, {"size", static_cast<unsigned int>(bytes.size())}, {"data", base64::Base64::encode(bytes)}};
}

} // namespace

TEST(AssetManagerThreads, ALinkFlippedBetweenInsideAndOutsideNeverLetsAnOperationOut) {
    test::ScratchDirectory scratch;
    const std::string user = scratch.path() + "/user";
    const std::string inside = user + "/in";
    const std::string outside = scratch.path() + "/outside";
    AssetManager manager(scratch.path() + "/system", user, scratch.path() + "/output");
    fs::create_directory(inside);
    fs::create_directory(outside);
    scratch.write("user/in/secret.txt", "inside");
    scratch.write("outside/secret.txt", "outside");
    scratch.write("outside/victim.txt", "outside");
    fs::create_directory_symlink(inside, user + "/sub");

    int downloadsOut = 0, uploadsOut = 0, deletionsOut = 0, succeeded = 0;
    {
        LinkFlipper flipper(user + "/sub", inside, outside);
        for (int i = 0; i < 500; ++i) {
            const auto download = manager.downloadFile({{"path", "@user/sub/secret.txt"}});
            if (download.isSuccess()) {
                ++succeeded;
                const auto data = ZVAny::convert<ZVAnyMap>(download.value()).get<std::string>("data");
                if (data == base64::Base64::encode(std::string("outside")))
                    ++downloadsOut;
            }

            if (manager.uploadFile(uploadParams("@user/sub/upload.txt", "written")).isSuccess())
                ++succeeded;
            if (fs::exists(outside + "/upload.txt")) {
                ++uploadsOut;
                fs::remove(outside + "/upload.txt");
            }

            scratch.write("user/in/victim.txt", "inside");
            if (manager.deleteFile({{"path", "@user/sub/victim.txt"}}).isSuccess())
                ++succeeded;
            if (!fs::exists(outside + "/victim.txt"))
                ++deletionsOut;
            scratch.write("outside/victim.txt", "outside");
        }
    }
    EXPECT_EQ(downloadsOut, 0);
    EXPECT_EQ(uploadsOut, 0);
    EXPECT_EQ(deletionsOut, 0);
    // The race is real: while the link points inside, the operations go through.
    EXPECT_GT(succeeded, 0);
    EXPECT_EQ(test::readAll(outside + "/secret.txt"), "outside");
    // Nothing but the files the test put there, not even an upload's temporary sibling.
    for (const auto& entry : fs::directory_iterator(outside)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "secret.txt" || name == "victim.txt") << name;
    }
}

TEST(AssetManagerThreads, UploadsAdmittedTogetherNeverPassTheLimitTogether) {
    test::ScratchDirectory scratch;
    // Empty files, so that a check which walked the tree would take long enough for every upload
    // to pass it before any had written.
    fs::create_directory(scratch.path() + "/system");
    for (int i = 0; i < 5000; ++i)
        scratch.write("system/" + std::to_string(i), "");
    AssetManager manager(scratch.path() + "/system", scratch.path() + "/user", scratch.path() + "/output");
    ResourceLimits::Settings limits;
    limits.maxOutputBytes = 1000;
    ResourceLimits::set(limits);
    // Sixteen uploads of 300 bytes, all let go at once: three fit.
    constexpr int kUploads = 16;
    std::barrier start(kUploads);
    std::atomic<int> stored{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kUploads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            if (manager.uploadFile(uploadParams("@user/u" + std::to_string(i) + ".bin", std::string(300, 'u'))).isSuccess())
                stored.fetch_add(1);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    ResourceLimits::set({});
    EXPECT_EQ(stored.load(), 3);
    uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(scratch.path() + "/user"))
        bytes += entry.file_size();
    EXPECT_EQ(bytes, 900u);
    EXPECT_EQ(manager.getStoredBytes(), 900u);
    EXPECT_EQ(manager.getAssetSpace().getReservedBytes(), 0u);
}

// Uploads and deletes of the same few names from many threads at once: writes land on one name
// while another is under way, deletes come between a write's start and its end. However they
// interleave, the account ends holding what the directories hold, each file once.
TEST(AssetManagerThreads, UploadsAndDeletesOfOneNameLeaveTheAccountEqualToTheDisk) {
    test::ScratchDirectory scratch;
    AssetManager manager(scratch.path() + "/system", scratch.path() + "/user", scratch.path() + "/output");
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                const std::string path = "@user/n" + std::to_string((round + t) % 3) + ".bin";
                if ((round + t) % 4 == 3)
                    (void)manager.deleteFile({{"path", path}});
                else
                    (void)manager.uploadFile(uploadParams(path, std::string(100 + 37 * ((round * 7 + t) % 50), 'n')));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(scratch.path()))
        if (entry.is_regular_file())
            bytes += entry.file_size();
    EXPECT_EQ(manager.getStoredBytes(), bytes);
    EXPECT_EQ(manager.getAssetSpace().getReservedBytes(), 0u);
}
