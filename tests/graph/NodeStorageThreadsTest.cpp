// Node objects are made and deleted on any control thread: the storage hands each room to one
// object at a time however many threads ask at once.
#include <zentrova/graph/NodeStorage.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

using namespace zentrova;

// Four threads allocate, stamp, check and free rooms of three sizes from one storage. Every word
// of a room holds the thread number in its upper half and the round in its lower half, so a room
// given to two holders at once shows up as a changed stamp. Mismatches are counted atomically and
// judged after the joins.
TEST(NodeStorageThreads, ThreadsNeverShareARoom) {
    NodeStorage storage;
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::atomic<int> overwritten{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::uint64_t*> held;
            for (int round = 0; round < kRounds; ++round) {
                const std::size_t size = 64 * (1 + round % 3);
                auto* object = static_cast<std::uint64_t*>(storage.allocate(size));
                for (std::size_t w = 0; w < size / 8; ++w)
                    object[w] = static_cast<std::uint64_t>(t) << 32 | static_cast<std::uint64_t>(round);
                held.push_back(object);
                if (held.size() > 8) {
                    std::uint64_t* oldest = held.front();
                    // With nine rooms held, the oldest dates from round - 8; at round 8 that is
                    // round 0, of 64 bytes. Deallocation needs this same size.
                    const std::size_t oldestSize = 64 * (1 + (round - 8) % 3);
                    for (std::size_t w = 0; w < oldestSize / 8; ++w)
                        if (oldest[w] != (static_cast<std::uint64_t>(t) << 32 | static_cast<std::uint64_t>(round - 8)))
                            overwritten.fetch_add(1);
                    storage.deallocate(oldest, oldestSize);
                    held.erase(held.begin());
                }
            }
            // The eight rooms left come from rounds 1992 to 1999.
            for (std::size_t i = 0; i < held.size(); ++i)
                storage.deallocate(held[i], 64 * (1 + (kRounds - held.size() + i) % 3));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(overwritten.load(), 0);
}
