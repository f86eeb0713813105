/*
 * Feeds small numbered buffers into a queue-backed source and checks what its reads hand back.
 * Enqueue either takes a buffer or turns it down with a log line; reads then drain the accepted
 * frames in arrival order, running across the joint between two buffers. Finished means that the
 * queue is drained, so it is true before the first enqueue and turns false again when a later
 * buffer is accepted. The sample values tell which buffer a frame came from.
 */
#include <zentrova/media/AudioPlayerBufferQueueSource.h>

#include "../support/CapturingLogDestination.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// Mono samples first, first + 1, ...
std::vector<float> ramp(unsigned frames, float first) {
    std::vector<float> v(frames);
    std::iota(v.begin(), v.end(), first);
    return v;
}

} // namespace

TEST(AudioPlayerBufferQueueSource, PlaysQueuedBuffersInOrderThenStops) {
    AudioPlayerBufferQueueSource source(16000, 1);
    std::vector<float> out(200, -1.0f);
    EXPECT_EQ(source.read(out.data(), 10), 0u) << "nothing queued yet";
    EXPECT_TRUE(source.isFinished());

    std::vector<float> a = ramp(100, 0.0f), b = ramp(50, 1000.0f);
    ASSERT_TRUE(source.enqueue(AudioBuffer<float>(1, 100, 16000, a.data())));
    ASSERT_TRUE(source.enqueue(AudioBuffer<float>(1, 50, 16000, b.data())));
    a[0] = -5.0f;   // the queue holds copies
    EXPECT_EQ(source.getNumberOfFrames(), 150u);
    EXPECT_DOUBLE_EQ(source.getDuration(), 150.0 / 16000);

    // One read crosses the joint: 100 frames of a, then the first 20 of b, which are 1000 to 1019.
    ASSERT_EQ(source.read(out.data(), 120), 120u);
    for (unsigned i = 0; i < 120; ++i)
        ASSERT_EQ(out[i], i < 100 ? float(i) : 1000.0f + float(i - 100)) << i;
    EXPECT_FALSE(source.isFinished());
    // 150 - 120 leaves 30 frames, so a request for 40 comes back short with 1020 to 1049, and that
    // short read already marks the source finished.
    ASSERT_EQ(source.read(out.data(), 40), 30u);
    EXPECT_EQ(out[0], 1020.0f);
    EXPECT_EQ(out[29], 1049.0f);
    EXPECT_TRUE(source.isFinished());

    // Used up: nothing more, not the last sample again, until the next buffer arrives.
    out.assign(200, -1.0f);
    EXPECT_EQ(source.read(out.data(), 40), 0u);
    EXPECT_EQ(out[0], -1.0f);
    std::vector<float> c = ramp(10, 2000.0f);
    ASSERT_TRUE(source.enqueue(AudioBuffer<float>(1, 10, 16000, c.data())));
    EXPECT_FALSE(source.isFinished());
    ASSERT_EQ(source.read(out.data(), 40), 10u);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 10), c);
    EXPECT_TRUE(source.isFinished());
}

TEST(AudioPlayerBufferQueueSource, RefusesBuffersOfAnotherShape) {
    CapturingLogDestination log;
    AudioPlayerBufferQueueSource source(48000, 2);
    std::vector<float> samples(64);
    EXPECT_FALSE(source.enqueue(AudioBuffer<float>(1, 64, 48000, samples.data())));
    EXPECT_TRUE(log.contains("[AudioPlayerBufferQueueSource] Could not enqueue buffer because the buffer's number of "
                             "channels does not match the audio player source."));
    // Two channels of 32 frames fit the same 64 samples. The channel count now matches, so the
    // rate is what turns this buffer down.
    EXPECT_FALSE(source.enqueue(AudioBuffer<float>(2, 32, 44100, samples.data())));
    EXPECT_TRUE(log.contains("[AudioPlayerBufferQueueSource] Could not enqueue buffer because the buffer's sample rate "
                             "does not match the audio player source."));
    EXPECT_EQ(source.getNumberOfFrames(), 0u);
    std::vector<float> out(64);
    EXPECT_EQ(source.read(out.data(), 64), 0u);
}

TEST(AudioPlayerBufferQueueSource, DeliversChannelZeroOneSamplePerFrame) {
    AudioPlayerBufferQueueSource source(8000, 2);
    // Two channels go in but one comes out, so a read buffer needs one float per frame here, not
    // two.
    EXPECT_EQ(source.getNumberOfChannels(), 1u);
    std::vector<float> interleaved = {1, -1, 2, -2, 3, -3};
    std::vector<float> left = {4, 5}, right = {-4, -5};
    float* planar[2] = {left.data(), right.data()};
    ASSERT_TRUE(source.enqueue(AudioBuffer<float>(2, 3, 8000, interleaved.data())));
    // The planar buffer follows the interleaved one in the same queue. Channel 0 is every second
    // sample of the first and the whole left array of the second, giving 3 + 2 = 5 frames.
    ASSERT_TRUE(source.enqueue(AudioBuffer<float>(2, 2, false, 8000, planar)));
    std::vector<float> out(10, 0.0f);
    ASSERT_EQ(source.read(out.data(), 10), 5u);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 5), (std::vector<float>{1, 2, 3, 4, 5}));
    // No region, no looping, no seeking.
    source.setLoopingEnabled(true);
    source.setPosition(0.0);
    EXPECT_FALSE(source.isLoopingEnabled());
    EXPECT_EQ(source.read(out.data(), 10), 0u);
    EXPECT_EQ(source.getPosition(), 0.0);
    EXPECT_EQ(source.getEndPosition(), 0.0);
}
