/*
 * Drives a ring buffer of audio frames through producing, reading, consuming, discarding and
 * clearing, with interleaved and per-channel samples. Amounts are counted in frames in both
 * layouts, whatever the number of channels. Samples enter and leave through buffer views over
 * local arrays, and most carry running numbers, so that a lost, repeated or swapped one shows up
 * in the comparison. The calls return how many frames they really moved, which may be fewer than
 * asked.
 */
#include <zentrova/core/AudioRingBuffer.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace zentrova {
namespace {

// Sample i holds first + i, so with two channels and first = 0, frame f holds 2f and 2f + 1.
std::vector<float> interleavedRamp(unsigned frames, unsigned channels, float first) {
    std::vector<float> samples(frames * channels);
    for (unsigned i = 0; i < samples.size(); ++i) {
        samples[i] = first + static_cast<float>(i);
    }
    return samples;
}

TEST(AudioRingBuffer, InterleavedStereoCountsFrames) {
    AudioRingBuffer<float> ring(480, 2, true);
    EXPECT_EQ(ring.getAvailableFramesToProduce(), 480u);
    auto in = interleavedRamp(100, 2, 0.0f);
    AudioBuffer<float> source(2, 100, 48000, in.data());
    EXPECT_EQ(ring.produce(source, 100), 100u);
    // The 100 stereo frames are 200 samples, yet the free space falls by 100, from 480 to 380.
    EXPECT_EQ(ring.getAvailableFramesToProduce(), 380u);
    EXPECT_EQ(ring.getAvailableFramesToConsume(), 100u);

    std::vector<float> out(200);
    AudioBuffer<float> destination(2, 100, 48000, out.data());
    EXPECT_EQ(ring.consume(destination, 100), 100u);
    EXPECT_EQ(out, in);
}

TEST(AudioRingBuffer, InterleavedDiscardRemovesWholeFrames) {
    AudioRingBuffer<float> ring(64, 2, true);
    auto in = interleavedRamp(20, 2, 0.0f);
    ring.produce(AudioBuffer<float>(2, 20, 0, in.data()), 20);
    // Ten frames are 20 samples, so the next frame holds 20 and 21. Discarding ten samples instead
    // would leave 10 and 11 in front.
    EXPECT_EQ(ring.discard(10), 10u);
    EXPECT_EQ(ring.getAvailableFramesToConsume(), 10u);
    std::vector<float> out(2);
    AudioBuffer<float> one(2, 1, 0, out.data());
    ring.consume(one, 1);
    EXPECT_EQ(out, (std::vector<float>{20.0f, 21.0f}));
}

TEST(AudioRingBuffer, OneChannelWithTheInterleavedFlagIsPerChannel) {
    AudioRingBuffer<short> ring(4, 1, true);
    // With one channel both layouts are the same, and the ring reports itself as not interleaved
    // despite the flag.
    EXPECT_FALSE(ring.isInterleaved());
    short in[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(ring.produce(AudioBuffer<short>(1, 5, 0, in), 5), 4u);
    short out[5] = {};
    AudioBuffer<short> destination(1, 5, 0, out);
    EXPECT_EQ(ring.consume(destination, 5), 4u);
    EXPECT_EQ(std::vector<short>(out, out + 5), (std::vector<short>{1, 2, 3, 4, 0}));
}

TEST(AudioRingBuffer, PerChannelRingsStayInStepAcrossWrapAround) {
    // A capacity of 5 with 1 to 4 frames going in and 1 to 5 wanted each round makes the positions
    // wrap at many different offsets.
    AudioRingBuffer<float> ring(5, 3, false);
    float next = 0.0f, expected = 0.0f;
    for (unsigned round = 0; round < 40; ++round) {
        const unsigned frames = 1 + round % 4;
        std::vector<std::vector<float>> channels(3, std::vector<float>(frames));
        std::vector<float*> pointers(3);
        for (unsigned c = 0; c < 3; ++c) {
            for (unsigned f = 0; f < frames; ++f) {
                // At most 100 frames go in over the 40 rounds, so the offset of 1000 per channel
                // keeps the channels' values apart and exposes a mix-up.
                channels[c][f] = 1000.0f * c + next + f;
            }
            pointers[c] = channels[c].data();
        }
        // Only accepted frames advance the number. Those refused by a full ring are offered again
        // in the next round under the same numbers.
        next += ring.produce(AudioBuffer<float>(3, frames, false, 0, pointers.data()), frames);

        // The wanted counts run 1, 3, 5, 2, 4 and repeat, out of step with the cycle of four on
        // the producing side.
        const unsigned want = 1 + (round * 7) % 5;
        std::vector<std::vector<float>> out(3, std::vector<float>(want, -1.0f));
        std::vector<float*> outPointers = {out[0].data(), out[1].data(), out[2].data()};
        AudioBuffer<float> destination(3, want, false, 0, outPointers.data());
        // Reading leaves the frames in the ring, so the consume that follows must deliver the same
        // number again.
        const unsigned got = ring.read(destination, want);
        ASSERT_EQ(ring.consume(destination, want), got);
        for (unsigned f = 0; f < want; ++f) {
            for (unsigned c = 0; c < 3; ++c) {
                // Frames wanted beyond those available are filled with zeros, not left at the -1
                // they started with.
                ASSERT_EQ(out[c][f], f < got ? 1000.0f * c + expected + f : 0.0f) << "round " << round;
            }
        }
        expected += static_cast<float>(got);
    }
}

TEST(AudioRingBuffer, NeverReadsOrWritesPastTheBuffer) {
    AudioRingBuffer<float> ring(16, 2, true);
    auto in = interleavedRamp(4, 2, 1.0f);
    // Ten frames are asked for and 16 would fit, but the source holds only 4, and that is the
    // limit.
    EXPECT_EQ(ring.produce(AudioBuffer<float>(2, 4, 0, in.data()), 10), 4u);
    // The view covers two stereo frames, which are four samples. The two extra ones behind it must
    // keep their -1.
    std::vector<float> out(4 + 2, -1.0f);
    AudioBuffer<float> small(2, 2, 0, out.data());
    EXPECT_EQ(ring.consume(small, 10), 2u);
    EXPECT_EQ(out[4], -1.0f);

    float mono[4] = {};
    // A mono destination does not fit a two-channel ring: nothing is delivered, and the two
    // remaining frames stay in place.
    EXPECT_EQ(ring.consume(*std::make_unique<AudioBuffer<float>>(1, 4, 0, mono), 2), 0u);
    EXPECT_EQ(ring.getAvailableFramesToConsume(), 2u);
}

TEST(AudioRingBuffer, RunsOverAudioDataWithOneSpareFrame) {
    // A ring of 8 frames needs storage for 9, one more than it can hold.
    buffer::AudioData<float> storage(2, 9);
    AudioRingBuffer<float> ring(8, 2, false, storage);
    float a[] = {1, 2, 3}, b[] = {4, 5, 6};
    float* pointers[] = {a, b};
    ring.produce(AudioBuffer<float>(2, 3, false, 0, pointers), 3);
    // The ring writes straight into the given storage, so the third sample of the second channel
    // is visible there.
    EXPECT_EQ(storage.getBuffers()[1][2], 6.0f);

    buffer::AudioData<float> interleavedStorage(2, 9);
    AudioRingBuffer<float> interleaved(8, 2, true, interleavedStorage);
    EXPECT_EQ(interleaved.getAvailableFramesToProduce(), 8u);

    // Nine frames would need storage for ten, and three channels exceed the two available. Zero
    // channels is an invalid argument rather than a length error. In the last case 0x80000000
    // frames times 2 channels is 2^32 samples, which no longer fits in 32 bits and must be
    // refused, not wrapped to a tiny size.
    EXPECT_THROW(AudioRingBuffer<float>(9, 2, false, storage), std::length_error);
    EXPECT_THROW(AudioRingBuffer<float>(8, 3, false, storage), std::length_error);
    EXPECT_THROW(AudioRingBuffer<float>(8, 0, false), std::invalid_argument);
    EXPECT_THROW(AudioRingBuffer<float>(0x80000000u, 2, true), std::length_error);
}

TEST(AudioRingBuffer, ClearEmptiesEveryRing) {
    AudioRingBuffer<float> ring(4, 2, false);
    float a[] = {1, 2}, b[] = {3, 4};
    float* pointers[] = {a, b};
    ring.produce(AudioBuffer<float>(2, 2, false, 0, pointers), 2);
    ring.clear();
    EXPECT_EQ(ring.getAvailableFramesToConsume(), 0u);
    EXPECT_EQ(ring.getAvailableFramesToProduce(), 4u);
}

} // namespace
} // namespace zentrova
