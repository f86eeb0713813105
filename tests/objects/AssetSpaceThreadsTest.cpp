#include <zentrova/core/PartialUpload.h>
#include <zentrova/objects/AssetSpace.h>
#include <zentrova/objects/AssetSpaceReservation.h>

#include <tests/core/ScratchDirectory.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace zentrova;

// Writers that ask at the same moment for more than the limit has together: exactly as many are
// admitted as fit, the others are refused, and at no moment do the admitted hold more than the
// limit. Then the same writers reserve, store and give back at random: when all are done the
// account holds exactly what they left on the disk.
TEST(AssetSpaceThreads, ConcurrentReservationsNeverPassTheLimit) {
    test::ScratchDirectory directory;
    AssetSpace space;
    constexpr uint64_t kLimit = 1000;
    constexpr uint64_t kBytes = 300; // 3 fit
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::atomic<uint64_t> held{0};
    std::atomic<uint64_t> mostHeld{0};
    std::atomic<int> admittedTogether{0};
    std::atomic<int> refused{0};
    std::atomic<uint64_t> storedOnDisk{0};
    std::barrier everyoneAsked(kThreads);
    const auto hold = [&](uint64_t bytes) {
        const uint64_t now = held.fetch_add(bytes) + bytes;
        uint64_t most = mostHeld.load();
        while (now > most && !mostHeld.compare_exchange_weak(most, now)) {
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            {
                // Every writer asks while those admitted still hold their room.
                uint64_t total = 0;
                const bool admitted = space.reserve(kBytes, kLimit, total);
                AssetSpaceReservation reservation = admitted ? AssetSpaceReservation(space, kBytes)
                                                             : AssetSpaceReservation();
                if (admitted) {
                    hold(kBytes);
                    admittedTogether.fetch_add(1);
                } else {
                    EXPECT_GT(total, kLimit);
                }
                everyoneAsked.arrive_and_wait();
                if (admitted)
                    held.fetch_sub(kBytes);
            }
            everyoneAsked.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                uint64_t total = 0;
                if (!space.reserve(kBytes, kLimit, total)) {
                    EXPECT_GT(total, kLimit);
                    refused.fetch_add(1);
                    continue;
                }
                AssetSpaceReservation reservation(space, kBytes);
                hold(kBytes);
                // Once in its rounds, each writer keeps a tenth of its room for good, as a file.
                if (round == 100 * t) {
                    const std::string path = directory / ("f" + std::to_string(t) + "-" + std::to_string(round));
                    std::ofstream(path, std::ios::binary) << std::string(kBytes / 10, 'x');
                    storedOnDisk.fetch_add(kBytes / 10);
                    reservation.store(path, kBytes / 10);
                }
                held.fetch_sub(kBytes);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(admittedTogether.load(), int(kLimit / kBytes));
    EXPECT_LE(mostHeld.load(), kLimit);
    EXPECT_EQ(space.getReservedBytes(), 0u);
    EXPECT_EQ(space.getStoredBytes(), storedOnDisk.load());
}

// A walk of 20,000 files goes on while writers reserve, write, replace and delete files and settle
// them: the walk holds no lock they need (they go on while it runs), and what it found is merged
// with what they settled meanwhile, so when all are done the account holds exactly what the disk
// holds. Then a walk started elsewhere (startRescan) while a write settles ends the same way.
TEST(AssetSpaceThreads, AWalkBesideWritersNeitherBlocksThemNorLosesTheirWrites) {
    test::ScratchDirectory directory;
    constexpr int kFolders = 20;
    constexpr int kFilesPerFolder = 1000;
    for (int folder = 0; folder < kFolders; ++folder) {
        const std::string path = directory / ("f" + std::to_string(folder));
        std::filesystem::create_directory(path);
        for (int file = 0; file < kFilesPerFolder; ++file) {
            const int fd =
                ::open((path + "/" + std::to_string(file)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
    std::filesystem::create_directory(directory / "w");
    AssetSpace space({directory.path()});
    ASSERT_EQ(space.getStoredBytes(), 0u);
    // What the disk holds, as `du -b` counts it: the 20,000 files hold nothing, the writers' folder
    // and one file written outside the account the rest.
    const auto onDisk = [&] {
        uint64_t sum = 0;
        for (const auto& entry : std::filesystem::directory_iterator(directory / "w"))
            if (entry.is_regular_file() && !entry.is_symlink())
                sum += entry.file_size();
        std::error_code absent;
        const uintmax_t outside = std::filesystem::file_size(directory / "f0/outside", absent);
        return sum + (absent ? 0 : outside);
    };

    constexpr int kWriters = 3;
    std::atomic<bool> walkBegun{false};
    std::atomic<bool> walking{true};
    std::atomic<int> settledWhileWalking{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            // Each writer keeps three names busy: written, grown, removed, in turn.
            for (int round = 0; walking.load() || round < 30; ++round) {
                const std::string path =
                    directory / ("w/" + std::to_string(w) + "-" + std::to_string(round % 3));
                const bool afterTheWalkBegan = walkBegun.load();
                uint64_t total = 0;
                if (!space.reserve(100, 0, total))
                    continue;
                AssetSpaceReservation reservation(space, 100);
                reservation.watch(path);
                if (round % 5 == 4) {
                    std::filesystem::remove(path);
                } else {
                    // Written under a name the account never counts, as every writer does.
                    const std::string partial =
                        directory / ("w/" + PartialUpload::makeName(std::to_string(w) + "abcde"));
                    std::ofstream(partial, std::ios::binary) << std::string(1 + round % 100, 'w');
                    std::filesystem::rename(partial, path);
                }
                reservation.finish();
                if (afterTheWalkBegan && walking.load())
                    settledWhileWalking.fetch_add(1);
            }
        });
    }
    walkBegun.store(true);
    space.rescan();
    walking.store(false);
    for (std::thread& thread : writers)
        thread.join();
    EXPECT_GE(settledWhileWalking.load(), 20) << "the writers waited for the walk";
    EXPECT_EQ(space.getReservedBytes(), 0u);
    EXPECT_EQ(space.getStoredBytes(), onDisk());

    // A walk on a thread of its own, a write settled beside it, and one more asked for meanwhile
    // (which does nothing while the first runs); the account ends as the disk is.
    std::ofstream(directory / "f0/outside", std::ios::binary) << std::string(700, 'o');
    space.startRescan();
    space.startRescan();
    {
        AssetSpaceReservation reservation(space, 0);
        reservation.watch(directory / "w/late");
        std::ofstream(directory / "w/late", std::ios::binary) << std::string(300, 'l');
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (space.getStoredBytes() != onDisk() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(space.getStoredBytes(), onDisk());
}
