#include <zentrova/core/AudioBuffer.h>
#include <zentrova/nodes/ChannelOps.h>

#include <gtest/gtest.h>

#include <vector>

namespace zentrova {
namespace {

// Two channels of owned samples, planar or interleaved, with sample (c, f) = base + c x 10 +
// f x step.
struct TwoChannels {
    TwoChannels(unsigned frames, bool interleaved, float base, float step)
        : frames(frames), interleaved(interleaved), samples(2 * frames),
          pointers{samples.data(), samples.data() + frames},
          buffer(interleaved ? AudioBuffer<float>(2, frames, 48000, samples.data())
                             : AudioBuffer<float>(2, frames, false, 48000, pointers)) {
        for (unsigned c = 0; c < 2; ++c)
            for (unsigned f = 0; f < frames; ++f)
                at(c, f) = base + float(c) * 10.0f + float(f) * step;
    }
    float& at(unsigned c, unsigned f) { return interleaved ? samples[f * 2 + c] : samples[c * frames + f]; }

    unsigned frames;
    bool interleaved;
    std::vector<float> samples;
    float* pointers[2];
    AudioBuffer<float> buffer;
};

// One channel of the source, times the gain, added to one channel of the destination over the
// frames both hold, whatever the two layouts; the destination's other channel and its frames
// beyond the source's are left as they were. Each product is rounded before its add, as a gain
// node writing its own buffer and a mixer adding that buffer would have it. 37 frames: the vector
// loops' full widths and a tail.
TEST(ChannelOps, AddScaledAddsOneChannelTimesTheGainOverTheSharedFrames) {
    struct Case {
        const char* what;
        unsigned sourceFrames;
        bool sourceInterleaved;
        unsigned destinationFrames;
        bool destinationInterleaved;
        unsigned sourceChannel;
        unsigned destinationChannel;
    };
    const Case cases[] = {
        {"planar into planar", 37, false, 37, false, 0, 0},
        {"interleaved into planar", 37, true, 37, false, 1, 1},
        {"planar into interleaved", 37, false, 37, true, 0, 1},
        {"interleaved into interleaved", 37, true, 37, true, 1, 0},
        {"shorter source", 20, false, 37, false, 1, 0},
        {"shorter destination", 37, true, 20, false, 0, 1},
    };
    const float gain = 0.37f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TwoChannels source(c.sourceFrames, c.sourceInterleaved, 0.25f, 0.113f);
        TwoChannels destination(c.destinationFrames, c.destinationInterleaved, -3.0f, 0.071f);
        TwoChannels before(c.destinationFrames, c.destinationInterleaved, -3.0f, 0.071f);
        channels::addScaled(source.buffer, c.sourceChannel, destination.buffer, c.destinationChannel, gain);
        for (unsigned ch = 0; ch < 2; ++ch) {
            for (unsigned f = 0; f < c.destinationFrames; ++f) {
                float expected = before.at(ch, f);
                if (ch == c.destinationChannel && f < c.sourceFrames) {
                    volatile float product = source.at(c.sourceChannel, f) * gain;
                    expected += product;
                }
                ASSERT_EQ(destination.at(ch, f), expected) << "channel " << ch << ", frame " << f;
            }
        }
    }
}

} // namespace
} // namespace zentrova
