/*
 * Exercises a fixed-size pool that lends out planar buffer views and takes them back. A slot is
 * recognised by the pointer array behind its view, which is why the tests compare
 * getWritePointer() rather than the address of the view. Taking lowers the available count and
 * returning raises it. The tests cover the order in which slots go out, what a reused slot still
 * holds, refused requests, and storage that is not prepared in advance.
 */
#include <zentrova/core/AudioBufferPool.h>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentrova {
namespace {

TEST(AudioBufferPool, HandsOutTheHighestFreeSlotFirst) {
    AudioBufferPool<float> pool(3, 2, 64);
    // Records the count after every take and return, so one comparison below checks the whole
    // sequence.
    std::vector<unsigned> available{pool.getNumberOfAvailableBuffers()};
    AudioBuffer<float>& a = pool.takeAudioBuffer(2, 64);
    available.push_back(pool.getNumberOfAvailableBuffers());
    AudioBuffer<float>& b = pool.takeAudioBuffer(2, 64);
    available.push_back(pool.getNumberOfAvailableBuffers());
    AudioBuffer<float>& c = pool.takeAudioBuffer(1, 32);
    available.push_back(pool.getNumberOfAvailableBuffers());
    // Read before the return, because the view must not be used once its slot is free. The array
    // it points to stays with the pool, so the address can be compared later.
    float** slot1 = b.getWritePointer();
    pool.returnAudioBuffer(b);
    available.push_back(pool.getNumberOfAvailableBuffers());
    AudioBuffer<float>& again = pool.takeAudioBuffer(2, 16);
    available.push_back(pool.getNumberOfAvailableBuffers());

    EXPECT_EQ(available, (std::vector<unsigned>{3, 2, 1, 0, 1, 0}));
    // All three slots were out and b's was the only one returned, so the next take has to reuse
    // it, even though it asks for fewer frames.
    EXPECT_EQ(again.getWritePointer(), slot1);
    std::set<float**> distinct{a.getWritePointer(), again.getWritePointer(), c.getWritePointer()};
    EXPECT_EQ(distinct.size(), 3u);
}

TEST(AudioBufferPool, PooledViewsArePlanarWithRateZeroAndTheRequestedCounts) {
    // With a single slot, the second take is certain to get the memory the first one wrote.
    AudioBufferPool<short> pool(1, 4, 256);
    AudioBuffer<short>& first = pool.takeAudioBuffer(4, 256);
    first.setSampleRate(48000);
    first.setSample(3, 255, 7);
    pool.returnAudioBuffer(first);

    AudioBuffer<short>& second = pool.takeAudioBuffer(2, 100);
    EXPECT_FALSE(second.getIsInterleaved());
    EXPECT_EQ(second.getSampleRate(), 0u);
    EXPECT_EQ(second.getNumberOfChannels(), 2u);
    EXPECT_EQ(second.getNumberOfFrames(), 100u);
    // Samples are not cleared on the way back.
    EXPECT_EQ(second.getWritePointer()[3][255], 7);
}

TEST(AudioBufferPool, FreshBuffersAreZero) {
    AudioBufferPool<float> pool(2, 2, 8);
    AudioBuffer<float>& buffer = pool.takeAudioBuffer(2, 8);
    for (unsigned c = 0; c < 2; ++c) {
        for (unsigned f = 0; f < 8; ++f) {
            EXPECT_EQ(buffer.getSample(c, f), 0.0f);
        }
    }
}

TEST(AudioBufferPool, ReturningTwiceOrAForeignViewChangesNothing) {
    AudioBufferPool<float> pool(2, 1, 8);
    // Copying a planar view copies the pointer to its channel array, not the array, so the copy
    // still identifies the slot.
    AudioBuffer<float> copy = pool.takeAudioBuffer(1, 8);
    // Empties the pool. The first return below brings the count to 1, and a repeated or foreign
    // return that was wrongly accepted would push it to 2.
    pool.takeAudioBuffer(1, 8);
    pool.returnAudioBuffer(copy); // a copy of a pooled view finds its slot
    pool.returnAudioBuffer(copy);
    EXPECT_EQ(pool.getNumberOfAvailableBuffers(), 1u);

    float samples[8] = {};
    pool.returnAudioBuffer(AudioBuffer<float>(1, 8, 0, samples));
    EXPECT_EQ(pool.getNumberOfAvailableBuffers(), 1u);
}

TEST(AudioBufferPool, RefusesOversizeRequestsAndAnEmptyPool) {
    AudioBufferPool<float> pool(1, 2, 128);
    // Each limit is exceeded on its own: 3 channels where the pool holds 2, then 129 frames where
    // it holds 128. The throwing call reports length_error, the try variant nullptr, and neither
    // uses up the slot.
    EXPECT_THROW(pool.takeAudioBuffer(3, 128), std::length_error);
    EXPECT_THROW(pool.takeAudioBuffer(2, 129), std::length_error);
    EXPECT_EQ(pool.tryTakeAudioBuffer(2, 129), nullptr);
    EXPECT_EQ(pool.getNumberOfAvailableBuffers(), 1u);

    AudioBuffer<float>& only = pool.takeAudioBuffer(2, 128);
    // The size fits here, so the failure is a different one: runtime_error means that no slot is
    // free.
    EXPECT_THROW(pool.takeAudioBuffer(1, 1), std::runtime_error);
    EXPECT_EQ(pool.tryTakeAudioBuffer(1, 1), nullptr);
    pool.returnAudioBuffer(only);
    EXPECT_NE(pool.tryTakeAudioBuffer(1, 1), nullptr);

    AudioBufferPool<float> none(0, 2, 128);
    EXPECT_EQ(none.getNumberOfAvailableBuffers(), 0u);
    EXPECT_EQ(none.tryTakeAudioBuffer(1, 1), nullptr);
}

// Only the first frames are backed at once; every sample still reads zero, and no two buffers (or
// channels) share a sample, whatever was prepared.
TEST(AudioBufferPool, UnpreparedFramesReadZeroAndBuffersNeverOverlap) {
    constexpr unsigned kFrames = 5000; // several pages per channel
    // No value prepares everything, 0 nothing, 100 less than one 4 KiB page of floats, and 9000
    // more than the 5000 frames a channel has.
    for (const std::optional<unsigned> prepared :
         {std::optional<unsigned>(), std::optional<unsigned>(0u), std::optional<unsigned>(100u),
          std::optional<unsigned>(9000u)}) {
        SCOPED_TRACE(prepared ? std::to_string(*prepared) : std::string("all"));
        AudioBufferPool<float> pool(3, 2, kFrames, prepared);
        std::vector<AudioBuffer<float>*> buffers;
        for (int i = 0; i < 3; ++i)
            buffers.push_back(&pool.takeAudioBuffer(2, kFrames));
        // All buffers are read before any is written, so a nonzero sample here can't come from
        // this test's own writes.
        for (AudioBuffer<float>* buffer : buffers)
            for (unsigned c = 0; c < 2; ++c)
                for (unsigned f = 0; f < kFrames; ++f)
                    ASSERT_EQ(buffer->getSample(c, f), 0.0f) << c << " " << f;
        // Every channel gets its own value from 1 to 6; buffer 2, channel 1 gets 2 * 2 + 1 + 1 =
        // 6. All writes finish before the check, so a shared sample would hold the later value.
        for (size_t b = 0; b < buffers.size(); ++b)
            for (unsigned c = 0; c < 2; ++c)
                for (unsigned f = 0; f < kFrames; ++f)
                    buffers[b]->setSample(c, f, static_cast<float>(b * 2 + c + 1));
        for (size_t b = 0; b < buffers.size(); ++b)
            for (unsigned c = 0; c < 2; ++c) {
                // The two ends are enough: if two channels of equal length overlapped, the one
                // written later would cover an end of the earlier one.
                EXPECT_EQ(buffers[b]->getSample(c, 0), static_cast<float>(b * 2 + c + 1));
                EXPECT_EQ(buffers[b]->getSample(c, kFrames - 1), static_cast<float>(b * 2 + c + 1));
            }
    }
}

// Whatever the order of takes and returns, the highest free slot goes out next.
TEST(AudioBufferPool, TheHighestFreeSlotGoesOutAfterAnyOrderOfReturns) {
    constexpr unsigned kSlots = 6;
    AudioBufferPool<float> pool(kSlots, 1, 4);
    std::vector<float**> slotOf(kSlots); // slot index -> its views' pointer array
    // Counts 5 down to 0 without the unsigned index wrapping inside the body. It relies on a fresh
    // pool handing out its highest slot first, so that slotOf[i] really belongs to slot i.
    for (unsigned i = kSlots; i-- > 0;)
        slotOf[i] = pool.takeAudioBuffer(1, 4).getWritePointer();
    EXPECT_EQ(pool.tryTakeAudioBuffer(1, 4), nullptr);

    // (slot to return, or -1 to take one) in an order that moves the highest free slot both ways.
    const int steps[] = {2, 4, -1, -1, 0, 5, 3, -1, -1, 1, -1, -1, -1, 5, 5, -1};
    // A simple model of the pool, in step with it: all slots start taken. The steps also take from
    // an empty pool once, after slots 1 and 0 have gone out, and return slot 5 twice in a row.
    std::vector<bool> isFree(kSlots, false);
    for (const int step : steps) {
        if (step >= 0) {
            // A view over the slot's pointers: the pool's own view is gone once the slot is free.
            pool.returnAudioBuffer(AudioBuffer<float>(1, 4, false, 0, slotOf[step]));
            isFree[step] = true;
            continue;
        }
        // The scan keeps the last free index it meets, which is the highest; -1 means the pool
        // must refuse.
        int expected = -1;
        for (unsigned i = 0; i < kSlots; ++i)
            if (isFree[i])
                expected = static_cast<int>(i);
        AudioBuffer<float>* taken = pool.tryTakeAudioBuffer(1, 4);
        if (expected < 0) {
            EXPECT_EQ(taken, nullptr);
            continue;
        }
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(taken->getWritePointer(), slotOf[expected]);
        isFree[expected] = false;
    }
}

TEST(AudioBufferPool, BuffersWithoutChannelsAreStillToldApart) {
    AudioBufferPool<float> pool(2, 0, 16);
    AudioBuffer<float>& first = pool.takeAudioBuffer(0, 16);
    // With no channels there are no sample pointers to tell slots apart, so the address of the
    // pointer array has to differ by itself.
    float** firstSlot = first.getWritePointer();
    EXPECT_NE(pool.takeAudioBuffer(0, 16).getWritePointer(), firstSlot);
    pool.returnAudioBuffer(first);
    EXPECT_EQ(pool.getNumberOfAvailableBuffers(), 1u);
    EXPECT_EQ(pool.takeAudioBuffer(0, 1).getWritePointer(), firstSlot);
}

TEST(AudioBufferPool, RefusesStorageItCannotHold) {
    // The sample count, (2^32-1) squared, still fits in 64 bits, but four bytes per sample do not.
    // The constructor has to notice this before it allocates.
    EXPECT_THROW(AudioBufferPool<float>(1, 0xFFFFFFFFu, 0xFFFFFFFFu), std::length_error);
}

} // namespace
} // namespace zentrova
