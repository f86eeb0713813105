#include <zentrova/objects/AssetSpace.h>
#include <zentrova/objects/AssetSpaceReservation.h>

#include <tests/core/ScratchDirectory.h>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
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
