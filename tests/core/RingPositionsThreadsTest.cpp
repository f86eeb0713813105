#include <zentrova/core/RingPositions.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace zentrova::audio {
namespace {

// Bounded waiting: a stuck peer fails the test instead of hanging it.
constexpr auto kDeadline = std::chrono::seconds(120);

// How long a thread that found the ring full (or empty) pauses before it looks again. A yield would
// leave it runnable, so on a loaded machine it queued behind the busy processes for whole time slices
// at every turn and the small rings took minutes; a sleeper is woken promptly. A sleep is no
// synchronisation to ThreadSanitizer, so every copy is still ordered by the positions alone.
constexpr auto kPause = std::chrono::microseconds(20);

struct Case {
    uint32_t capacity;
    uint32_t largestWrite;
    uint32_t largestRead;
};

// A producer and a consumer thread pass a long counted sequence through storage of odd sizes,
// writing and reading in uneven pieces (some larger than the ring) so that the regions wrap at every
// slot; the consumer checks every item, in order, and that it is never handed more than was
// published. Under ThreadSanitizer this also shows that the positions order every copy.
TEST(RingPositionsThreads, ALongCountedSequenceArrivesWholeAndInOrder) {
    const Case cases[] = {{1, 1, 1}, {2, 3, 1}, {7, 5, 3}, {61, 17, 23}, {1021, 700, 1500}};
    for (const Case& c : cases) {
        SCOPED_TRACE("capacity " + std::to_string(c.capacity));
        // A small ring hands over a few items per turn, each turn waiting for the other thread: a few
        // thousand turns wrap every slot often enough.
        const uint64_t total = std::min<uint64_t>(100000, 2000ull * c.capacity);
        RingPositions positions(c.capacity);
        std::vector<uint64_t> storage(positions.getSize(), 0);
        const auto start = std::chrono::steady_clock::now();
        const auto inTime = [&] { return std::chrono::steady_clock::now() - start < kDeadline; };

        std::thread producer([&] {
            std::vector<uint64_t> block(c.largestWrite);
            uint64_t next = 0;
            uint32_t turn = 0;
            while (next < total && inTime()) {
                const auto want =
                    static_cast<uint32_t>(std::min<uint64_t>(1 + turn++ % c.largestWrite, total - next));
                for (uint32_t i = 0; i < want; ++i) {
                    block[i] = next + i;
                }
                const auto regions = positions.prepareToProduce(want);
                regions.copyIn(storage.data(), block.data());
                positions.finishProducing(regions.getCount());
                next += regions.getCount();
                if (regions.getCount() == 0) {
                    std::this_thread::sleep_for(kPause);
                }
            }
        });

        std::vector<uint64_t> out(c.largestRead);
        uint64_t expected = 0;
        uint64_t wrong = 0;
        uint32_t turn = 0;
        while (expected < total && inTime()) {
            const uint32_t want = 1 + turn++ % c.largestRead;
            const auto regions = positions.prepareToConsume(want);
            const uint32_t got = regions.getCount();
            if (got > c.capacity || got > want) {
                ++wrong;
            }
            regions.copyOut(storage.data(), out.data());
            for (uint32_t i = 0; i < got; ++i) {
                if (out[i] != expected + i) {
                    ++wrong;
                }
            }
            positions.finishConsuming(got);
            expected += got;
            if (got == 0) {
                std::this_thread::sleep_for(kPause);
            }
        }
        producer.join();
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(expected, total);
        EXPECT_EQ(positions.getAvailableItemsToConsume(), 0u);
        EXPECT_EQ(positions.getAvailableItemsToProduce(), c.capacity);
    }
}

} // namespace
} // namespace zentrova::audio
