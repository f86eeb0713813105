/*
 * Runs one producer thread against the test thread as the single consumer and checks that items
 * cross the ring complete and in order. Both sides advance by the count the ring returns, so a
 * full or empty ring only causes another attempt. The ring is the only changing data they share;
 * the comparison flags and counters belong to the consumer and are checked after the join.
 */
#include <zentrova/core/AudioRingBuffer.h>
#include <zentrova/core/RingBuffer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace zentrova {
namespace {

// Bounded waiting: a stuck peer fails the test instead of hanging it.
constexpr auto kDeadline = std::chrono::seconds(60);

TEST(RingBufferThreads, EveryItemArrivesOnceAndInOrder) {
    constexpr uint32_t kTotal = 50000;
    // The small capacity of 61 against blocks of up to 17 and 23 items makes wrapping and full or
    // empty rings frequent.
    audio::RingBuffer<uint32_t> ring(61);
    const auto start = std::chrono::steady_clock::now();

    std::thread producer([&] {
        uint32_t next = 0;
        std::vector<uint32_t> block(17);
        while (next < kTotal && std::chrono::steady_clock::now() - start < kDeadline) {
            // Block sizes vary from 1 to 17, and the last is cut so that exactly kTotal items are
            // sent.
            const uint32_t want = std::min<uint32_t>(1 + next % 17, kTotal - next);
            for (uint32_t i = 0; i < want; ++i) {
                block[i] = next + i;
            }
            // Items that did not fit are not counted, so the next round builds them again from
            // next.
            next += ring.produce(block.data(), want);
            if (ring.getAvailableItemsToProduce() == 0) {
                std::this_thread::yield();
            }
        }
    });

    uint32_t expected = 0;
    bool inOrder = true;
    std::vector<uint32_t> out(23);
    while (expected < kTotal && std::chrono::steady_clock::now() - start < kDeadline) {
        const uint32_t want = 1 + expected % 23;
        const uint32_t got = ring.consume(out.data(), want);
        // Looks at the got items only; the rest of out does not come from the producer.
        for (uint32_t i = 0; i < got; ++i) {
            inOrder = inOrder && out[i] == expected + i;
        }
        expected += got;
        if (got == 0) {
            std::this_thread::yield();
        }
    }
    // Joining comes before the checks because destroying a joinable thread ends the program. The
    // producer watches the same deadline, so the join returns even after a stall.
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(expected, kTotal);
    EXPECT_EQ(ring.getAvailableItemsToConsume(), 0u);
}

TEST(RingBufferThreads, StereoFramesCrossBetweenThreadsPerChannel) {
    constexpr uint32_t kFrames = 48000;
    constexpr uint32_t kBlock = 64;
    AudioRingBuffer<float> ring(300, 2, false);
    const auto start = std::chrono::steady_clock::now();

    std::thread producer([&] {
        std::vector<float> left(kBlock), right(kBlock);
        float* pointers[] = {left.data(), right.data()};
        uint32_t next = 0;
        while (next < kFrames && std::chrono::steady_clock::now() - start < kDeadline) {
            const uint32_t frames = std::min(kBlock, kFrames - next);
            for (uint32_t f = 0; f < frames; ++f) {
                left[f] = static_cast<float>(next + f);
                // The right channel is the negated left one, so swapped channels or channels a
                // frame apart cannot match. Values below 48000 are exact in a float, which allows
                // comparison with ==.
                right[f] = -static_cast<float>(next + f);
            }
            next += ring.produce(AudioBuffer<float>(2, frames, false, 48000, pointers), frames);
            if (ring.getAvailableFramesToProduce() == 0) {
                std::this_thread::yield();
            }
        }
    });

    std::vector<float> left(100), right(100);
    float* pointers[] = {left.data(), right.data()};
    // Built once over left and right, so each consume writes into these vectors and the loop below
    // can read them directly.
    AudioBuffer<float> destination(2, 100, false, 48000, pointers);
    uint32_t expected = 0;
    bool matches = true;
    while (expected < kFrames && std::chrono::steady_clock::now() - start < kDeadline) {
        // With no other consumer this number can only grow before the next call, so the frames
        // asked for are there.
        const uint32_t available = ring.getAvailableFramesToConsume();
        const uint32_t got = ring.consume(destination, std::min<uint32_t>(available, 100));
        for (uint32_t f = 0; f < got; ++f) {
            matches = matches && left[f] == static_cast<float>(expected + f) &&
                      right[f] == -static_cast<float>(expected + f);
        }
        expected += got;
        if (got == 0) {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_TRUE(matches);
    EXPECT_EQ(expected, kFrames);
}

} // namespace
} // namespace zentrova
