/*
 * Tests the index arithmetic of a ring apart from any storage. Work goes in two steps: prepare
 * returns up to two regions without moving anything, the caller copies, and finish then advances
 * the position by the count. Equal positions mean empty, so one slot stays unused.
 */
#include <zentrova/core/RingPositions.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace zentrova::audio {
namespace {

TEST(RingPositions, OffersItsCapacityAndKeepsOneSlotEmpty) {
    RingPositions positions(4);
    EXPECT_EQ(positions.getSize(), 5u);
    EXPECT_EQ(positions.getAvailableItemsToProduce(), 4u);
    // Asking for 9 is cut to the room of 4, so callers have to finish with getCount(), not with
    // the number they asked for.
    const auto regions = positions.prepareToProduce(9);
    EXPECT_EQ(regions.getCount(), 4u);
    positions.finishProducing(4);
    EXPECT_EQ(positions.getAvailableItemsToProduce(), 0u);
    EXPECT_EQ(positions.getAvailableItemsToConsume(), 4u);
    EXPECT_EQ(positions.prepareToProduce(1).getCount(), 0u);

    RingPositions none(0);
    EXPECT_EQ(none.prepareToProduce(1).getCount(), 0u);
    EXPECT_EQ(none.getAvailableItemsToConsume(), 0u);
    // The size is capacity plus one, which for this value would wrap to 0 in 32 bits.
    EXPECT_THROW(RingPositions(0xFFFFFFFFu), std::length_error);
}

// Regions split where a run passes the end of storage: size 5 with the write position at 4.
TEST(RingPositions, RegionsWrapOnceAtTheEndOfStorage) {
    RingPositions positions(4);
    // Producing and consuming 4 brings both positions to slot 4 with the ring empty.
    positions.finishProducing(4);
    positions.finishConsuming(4);
    ASSERT_EQ(positions.getWritePosition(), 4u);

    std::vector<int> storage(5, -1);
    const int items[] = {10, 11, 12};
    const auto write = positions.prepareToProduce(3);
    EXPECT_EQ(write.first, 4u);
    EXPECT_EQ(write.firstCount, 1u);
    EXPECT_EQ(write.secondCount, 2u);
    // Slot 4 takes 10, then the second region starts at slot 0 and takes 11 and 12. The position
    // ends at (4 + 3) mod 5 = 2.
    write.copyIn(storage.data(), items);
    positions.finishProducing(write.getCount());
    EXPECT_EQ(storage, (std::vector<int>{11, 12, -1, -1, 10}));
    EXPECT_EQ(positions.getWritePosition(), 2u);

    int out[3] = {};
    // Only 3 of the 5 requested items are held, and they are split in the same way, 1 and then 2.
    const auto read = positions.prepareToConsume(5);
    EXPECT_EQ(read.getCount(), 3u);
    read.copyOut(storage.data(), out);
    positions.finishConsuming(read.getCount());
    EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{10, 11, 12}));
    EXPECT_EQ(positions.getReadPosition(), positions.getWritePosition());
    EXPECT_EQ(positions.getAvailableItemsToProduce(), 4u);
}

TEST(RingPositions, RoomAndHeldAddUpToTheCapacityAtEveryStep) {
    RingPositions positions(7);
    for (uint32_t round = 0; round < 100; ++round) {
        // Requests run from 1 to 5 here and alternate between 1 and 4 below, so both the room and
        // the held items get exhausted and the regions are cut.
        positions.finishProducing(positions.prepareToProduce(1 + round % 5).getCount());
        ASSERT_EQ(positions.getAvailableItemsToConsume() + positions.getAvailableItemsToProduce(), 7u);
        positions.finishConsuming(positions.prepareToConsume(1 + (round * 3) % 6).getCount());
        ASSERT_EQ(positions.getAvailableItemsToConsume() + positions.getAvailableItemsToProduce(), 7u);
        // A position has to wrap before it reaches the size of 8, or it would index past the
        // storage.
        ASSERT_LT(positions.getWritePosition(), positions.getSize());
        ASSERT_LT(positions.getReadPosition(), positions.getSize());
    }
    // Clearing returns both positions to 0 rather than just making them equal.
    positions.clear();
    EXPECT_EQ(positions.getAvailableItemsToProduce(), 7u);
    EXPECT_EQ(positions.getReadPosition(), 0u);
    EXPECT_EQ(positions.getWritePosition(), 0u);
}

} // namespace
} // namespace zentrova::audio
