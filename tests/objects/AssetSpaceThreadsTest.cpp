#include <zentrova/objects/AssetSpace.h>
#include <zentrova/objects/AssetSpaceReservation.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace zentrova;

// Writers reserving, storing and giving back at once: at no moment do more hold room than the
// limit has, and when all are done the account holds exactly what they stored.
TEST(AssetSpaceThreads, ConcurrentReservationsNeverPassTheLimit) {
    AssetSpace space;
    constexpr uint64_t kLimit = 1000;
    constexpr uint64_t kBytes = 70; // 14 fit
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::atomic<int> holding{0};
    std::atomic<int> mostHolding{0};
    std::atomic<int> stores{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                uint64_t total = 0;
                if (!space.reserve(kBytes, kLimit, total)) {
                    EXPECT_GT(total, kLimit);
                    continue;
                }
                AssetSpaceReservation reservation(space, kBytes);
                const int now = holding.fetch_add(1) + 1;
                int most = mostHolding.load();
                while (now > most && !mostHolding.compare_exchange_weak(most, now)) {
                }
                holding.fetch_sub(1);
                // One round in a hundred keeps a tenth of its room for good; the rest store nothing.
                if ((round + t) % 100 == 0 && stores.load() < 5) {
                    stores.fetch_add(1);
                    reservation.store(kBytes / 10);
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_LE(mostHolding.load(), int(kLimit / kBytes));
    EXPECT_EQ(space.getReservedBytes(), 0u);
    EXPECT_EQ(space.getStoredBytes(), uint64_t(stores.load()) * (kBytes / 10));
}
