/*
 * Exercises the single-threaded behaviour of the ring: how much it accepts, the order items come
 * out in and what happens at the end of storage. Produce and consume return the number of items
 * really moved, and the tests use that count to detect a full or empty ring. Equal read and write
 * pointers mean empty, which is why storage has one slot more than the capacity.
 */
#include <zentrova/core/RingBuffer.h>

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace zentrova::audio {
namespace {

// Counts up by one from first, so a lost, repeated or swapped item shows as a wrong value.
std::vector<float> sequence(unsigned count, float first) {
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), first);
    return values;
}

TEST(RingBuffer, HoldsExactlyItsCapacity) {
    RingBuffer<float> ring(4);
    EXPECT_EQ(ring.getAvailableItemsToProduce(), 4u);
    const auto items = sequence(6, 1.0f);
    EXPECT_EQ(ring.produce(items.data(), 4), 4u);
    EXPECT_EQ(ring.getAvailableItemsToProduce(), 0u);
    EXPECT_EQ(ring.getAvailableItemsToConsume(), 4u);

    RingBuffer<char> none(0);
    EXPECT_EQ(none.produce("a", 1), 0u);
    EXPECT_EQ(none.getAvailableItemsToConsume(), 0u);
}

TEST(RingBuffer, ProducingMoreThanTheRoomDropsTheExcess) {
    RingBuffer<short> ring(5);
    const short first[] = {1, 2, 3};
    const short second[] = {4, 5, 6, 7};
    EXPECT_EQ(ring.produce(first, 3), 3u);
    // Three of five places are taken, so 4 and 5 go in while 6 and 7 are left out; the return
    // value is how the caller learns this.
    EXPECT_EQ(ring.produce(second, 4), 2u);
    short out[5];
    EXPECT_EQ(ring.consume(out, 5), 5u);
    EXPECT_EQ(std::vector<short>(out, out + 5), (std::vector<short>{1, 2, 3, 4, 5}));
}

TEST(RingBuffer, WrapsAroundTheEndOfStorage) {
    // Capacity 4 means 5 slots; move the write position to slot 4 first.
    RingBuffer<float> ring(4);
    const auto filler = sequence(4, 0.0f);
    ring.produce(filler.data(), 4);
    float sink[4];
    ring.consume(sink, 4);
    EXPECT_EQ(ring.getWritePointer(), ring.getReadPointer());

    const float wrapped[] = {10, 11, 12};
    // The write pointer is at slot 4, so stepping back four gives slot 0. The three items then
    // land in slots 4, 0 and 1, leaving the write position at 2.
    float* const base = ring.getWritePointer() - 4;
    EXPECT_EQ(ring.produce(wrapped, 3), 3u);
    EXPECT_EQ(base[4], 10.0f);
    EXPECT_EQ(base[0], 11.0f);
    EXPECT_EQ(base[1], 12.0f);
    EXPECT_EQ(ring.getWritePointer(), base + 2);

    float out[3];
    EXPECT_EQ(ring.consume(out, 3), 3u);
    EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{10, 11, 12}));
}

TEST(RingBuffer, LongRunOfUnevenBlocksKeepsOrder) {
    RingBuffer<float> ring(7);
    float next = 0.0f, expected = 0.0f;
    for (unsigned round = 0; round < 200; ++round) {
        const unsigned want = 1 + round % 5;
        std::vector<float> items = sequence(want, next);
        // Counts only accepted items, so values refused by a full ring are generated again next
        // round and the expected sequence has no gaps.
        next += static_cast<float>(ring.produce(items.data(), want));
        // The size alternates between 1 and 4, an average of 2.5 against 3 offered, so the ring
        // also runs full along the way.
        std::vector<float> out(1 + (round * 3) % 6);
        const unsigned got = ring.consume(out.data(), static_cast<uint32_t>(out.size()));
        for (unsigned i = 0; i < got; ++i) {
            ASSERT_EQ(out[i], expected++) << "round " << round;
        }
        ASSERT_EQ(ring.getAvailableItemsToConsume() + ring.getAvailableItemsToProduce(), 7u);
    }
}

TEST(RingBuffer, ConsumingMoreThanHeldZeroFillsAndStopsAtTheWritePosition) {
    RingBuffer<float> ring(8);
    const float items[] = {1, 2};
    ring.produce(items, 2);
    // The 9s make the zero fill visible: the three items past the two held must be overwritten.
    std::vector<float> out(5, 9.0f);
    EXPECT_EQ(ring.consume(out.data(), 5), 2u);
    EXPECT_EQ(out, (std::vector<float>{1, 2, 0, 0, 0}));
    EXPECT_EQ(ring.getAvailableItemsToConsume(), 0u);
    EXPECT_EQ(ring.getReadPointer(), ring.getWritePointer());

    ring.produce(items, 2);
    // Like consume, discard stops at what is held, here 2 of the 10 asked for.
    EXPECT_EQ(ring.discard(10), 2u);
    EXPECT_EQ(ring.getAvailableItemsToProduce(), 8u);
}

// Reading leaves the read position alone, so consume gets the same four items and only then does
// the count drop from 6 to 2.
TEST(RingBuffer, ReadThenConsumeYieldsTheSameItems) {
    RingBuffer<char> ring(16);
    ring.produce("abcdef", 6);
    char first[4] = {}, second[4] = {};
    EXPECT_EQ(ring.read(first, 4), 4u);
    EXPECT_EQ(ring.getAvailableItemsToConsume(), 6u);
    EXPECT_EQ(ring.consume(second, 4), 4u);
    EXPECT_EQ(std::string(first, 4), "abcd");
    EXPECT_EQ(std::string(second, 4), "abcd");
    EXPECT_EQ(ring.getAvailableItemsToConsume(), 2u);
}

TEST(RingBuffer, ClearEmptiesAFullRing) {
    RingBuffer<float> ring(3);
    const float items[] = {1, 2, 3};
    ring.produce(items, 3);
    ring.clear();
    EXPECT_EQ(ring.getAvailableItemsToProduce(), 3u);
    EXPECT_EQ(ring.getAvailableItemsToConsume(), 0u);
}

TEST(RingBuffer, RunsOverCallerStorage) {
    // Caller storage needs capacity plus one slots. The spare one keeps its -1, and the vector
    // stays usable after the ring is destroyed, so ownership remains with the caller.
    std::vector<float> storage(4, -1.0f);
    {
        RingBuffer<float> ring(3, storage.data());
        const float items[] = {5, 6, 7};
        EXPECT_EQ(ring.produce(items, 3), 3u);
    }
    EXPECT_EQ(storage, (std::vector<float>{5, 6, 7, -1}));
    EXPECT_THROW(RingBuffer<float>(3, nullptr), std::invalid_argument);
    // Adding the spare slot to this capacity would wrap a 32-bit size to 0.
    EXPECT_THROW(RingBuffer<float>(0xFFFFFFFFu), std::length_error);
}

} // namespace
} // namespace zentrova::audio
