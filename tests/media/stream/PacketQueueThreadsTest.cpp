#include <zentrova/media/stream/PacketQueue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using namespace zentrova;

namespace {

// Packet i: its index in the first 8 bytes, then bytes that follow from it, 9 to 4096 bytes long.
size_t fill(uint64_t index, std::vector<uint8_t>& bytes) {
    const size_t size = 9 + (index * 2654435761u) % (PacketQueue::kMaxPacketBytes - 8);
    std::memcpy(bytes.data(), &index, sizeof index);
    for (size_t i = 8; i < size; ++i)
        bytes[i] = uint8_t(index + i);
    return size;
}

// Checks a popped packet and answers its index.
uint64_t check(const std::vector<uint8_t>& bytes, size_t size) {
    uint64_t index = 0;
    std::memcpy(&index, bytes.data(), sizeof index);
    std::vector<uint8_t> expected(PacketQueue::kMaxPacketBytes);
    EXPECT_EQ(fill(index, expected), size) << index;
    EXPECT_EQ(std::memcmp(bytes.data(), expected.data(), size), 0) << index;
    return index;
}

} // namespace

// The delivery thread pushes, the audio thread pops and a control thread empties the queue now and
// then, all at once and without a lock: every packet popped is whole and comes after the one
// before it; without clears every packet the queue took comes out, in order.
TEST(PacketQueueThreads, OneProducerOneConsumerAndClearsFromAThirdThread) {
    for (const bool clears : {false, true}) {
        SCOPED_TRACE(clears ? "with clears" : "without clears");
        constexpr uint64_t kPackets = 20000;
        PacketQueue queue(64, 64 * 1024);
        std::atomic<bool> produced{false};
        std::vector<uint64_t> taken;
        std::thread producer([&] {
            std::vector<uint8_t> bytes(PacketQueue::kMaxPacketBytes);
            for (uint64_t i = 0; i < kPackets; ++i) {
                const size_t size = fill(i, bytes);
                if (queue.push(bytes.data(), size))
                    taken.push_back(i);
                if (i % 64 == 0)
                    std::this_thread::yield();
            }
            produced = true;
        });
        std::atomic<bool> consumed{false};
        std::thread control([&] {
            std::mt19937 rng(3);
            while (clears && !consumed) {
                queue.clear();
                EXPECT_LE(queue.size(), 64u);
                std::this_thread::sleep_for(std::chrono::microseconds(rng() % 500));
            }
        });
        std::vector<uint64_t> popped;
        std::vector<uint8_t> out(PacketQueue::kMaxPacketBytes);
        for (;;) {
            const bool last = produced.load();
            const size_t size = queue.pop(out.data());
            if (size != 0) {
                const uint64_t index = check(out, size);
                if (!popped.empty()) {
                    ASSERT_GT(index, popped.back());
                }
                popped.push_back(index);
            } else if (last) {
                break;
            }
        }
        consumed = true;
        producer.join();
        control.join();
        EXPECT_EQ(queue.size(), 0u);
        if (!clears) {
            EXPECT_EQ(popped, taken);
            EXPECT_EQ(taken.size() + queue.getDroppedCount(), kPackets);
        }
        EXPECT_FALSE(popped.empty());
    }
}
