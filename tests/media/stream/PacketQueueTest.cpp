#include <zentrova/media/stream/PacketQueue.h>

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using namespace zentrova;

namespace {

std::vector<uint8_t> packet(uint8_t tag, size_t size) {
    std::vector<uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), tag);
    return bytes;
}

size_t push(PacketQueue& queue, uint8_t tag, size_t size) {
    const std::vector<uint8_t> bytes = packet(tag, size);
    return queue.push(bytes.data(), bytes.size()) ? size : 0;
}

} // namespace

// Packets come out whole and in order, across the wrap of the byte ring; a packet that finds no
// room (too many packets, or too few bytes) is dropped and counted; an empty or oversized one is
// refused.
TEST(PacketQueue, KeepsOrderAcrossTheWrapAndDropsWhatFindsNoRoom) {
    PacketQueue queue(3, 5000);
    std::vector<uint8_t> out(PacketQueue::kMaxPacketBytes);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(push(queue, uint8_t(round), 1500), 1500u);
        ASSERT_EQ(push(queue, uint8_t(round + 100), 2000), 2000u);
        EXPECT_EQ(push(queue, 7, 1600), 0u) << "beyond the bytes";
        ASSERT_EQ(push(queue, uint8_t(round + 50), 1400), 1400u);
        EXPECT_EQ(push(queue, 9, 1), 0u) << "beyond the packets";
        EXPECT_EQ(queue.size(), 3u);
        ASSERT_EQ(queue.pop(out.data()), 1500u);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 1500), packet(uint8_t(round), 1500));
        ASSERT_EQ(queue.pop(out.data()), 2000u);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 2000), packet(uint8_t(round + 100), 2000));
        ASSERT_EQ(queue.pop(out.data()), 1400u);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 1400), packet(uint8_t(round + 50), 1400));
        EXPECT_EQ(queue.pop(out.data()), 0u);
        EXPECT_TRUE(queue.empty());
    }
    EXPECT_EQ(queue.getDroppedCount(), 12u);
    EXPECT_EQ(push(queue, 1, 0), 0u);
    EXPECT_EQ(push(queue, 1, PacketQueue::kMaxPacketBytes + 1), 0u);
}

// Emptied from any thread: what was queued stops counting at once, is never popped, and its room
// comes back once the consumer has skipped it; what comes after is popped as usual.
TEST(PacketQueue, ClearSkipsWhatWasQueuedAndKeepsWhatFollows) {
    PacketQueue queue(4, 4096 * 4);
    std::vector<uint8_t> out(PacketQueue::kMaxPacketBytes);
    for (uint8_t tag = 0; tag < 4; ++tag)
        ASSERT_EQ(push(queue, tag, 4096), 4096u);
    queue.clear();
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(push(queue, 9, 10), 0u) << "no room until the consumer has skipped the cleared packets";
    EXPECT_EQ(queue.pop(out.data()), 0u);
    ASSERT_EQ(push(queue, 42, 4096), 4096u);
    ASSERT_EQ(push(queue, 43, 100), 100u);
    queue.clear();
    queue.clear();
    ASSERT_EQ(push(queue, 44, 300), 300u);
    EXPECT_EQ(queue.size(), 1u);
    ASSERT_EQ(queue.pop(out.data()), 300u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 300), packet(44, 300));
    EXPECT_EQ(queue.pop(out.data()), 0u);
}
