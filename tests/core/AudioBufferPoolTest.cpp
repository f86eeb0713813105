#include <zentrova/core/AudioBufferPool.h>

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <vector>

namespace zentrova {
namespace {

TEST(AudioBufferPool, HandsOutTheHighestFreeSlotFirst) {
    AudioBufferPool<float> pool(3, 2, 64);
    std::vector<unsigned> available{pool.getNumberOfAvailableBuffers()};
    AudioBuffer<float>& a = pool.takeAudioBuffer(2, 64);
    available.push_back(pool.getNumberOfAvailableBuffers());
    AudioBuffer<float>& b = pool.takeAudioBuffer(2, 64);
    available.push_back(pool.getNumberOfAvailableBuffers());
    AudioBuffer<float>& c = pool.takeAudioBuffer(1, 32);
    available.push_back(pool.getNumberOfAvailableBuffers());
    float** slot1 = b.getWritePointer();
    pool.returnAudioBuffer(b);
    available.push_back(pool.getNumberOfAvailableBuffers());
    AudioBuffer<float>& again = pool.takeAudioBuffer(2, 16);
    available.push_back(pool.getNumberOfAvailableBuffers());

    EXPECT_EQ(available, (std::vector<unsigned>{3, 2, 1, 0, 1, 0}));
    EXPECT_EQ(again.getWritePointer(), slot1);
    std::set<float**> distinct{a.getWritePointer(), again.getWritePointer(), c.getWritePointer()};
    EXPECT_EQ(distinct.size(), 3u);
}

TEST(AudioBufferPool, PooledViewsArePlanarWithRateZeroAndTheRequestedCounts) {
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
    AudioBuffer<float> copy = pool.takeAudioBuffer(1, 8);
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
    EXPECT_THROW(pool.takeAudioBuffer(3, 128), std::length_error);
    EXPECT_THROW(pool.takeAudioBuffer(2, 129), std::length_error);
    EXPECT_EQ(pool.tryTakeAudioBuffer(2, 129), nullptr);
    EXPECT_EQ(pool.getNumberOfAvailableBuffers(), 1u);

    AudioBuffer<float>& only = pool.takeAudioBuffer(2, 128);
    EXPECT_THROW(pool.takeAudioBuffer(1, 1), std::runtime_error);
    EXPECT_EQ(pool.tryTakeAudioBuffer(1, 1), nullptr);
    pool.returnAudioBuffer(only);
    EXPECT_NE(pool.tryTakeAudioBuffer(1, 1), nullptr);

    AudioBufferPool<float> none(0, 2, 128);
    EXPECT_EQ(none.getNumberOfAvailableBuffers(), 0u);
    EXPECT_EQ(none.tryTakeAudioBuffer(1, 1), nullptr);
}

TEST(AudioBufferPool, RefusesStorageItCannotHold) {
    EXPECT_THROW(AudioBufferPool<float>(1, 0xFFFFFFFFu, 0xFFFFFFFFu), std::length_error);
}

} // namespace
} // namespace zentrova
