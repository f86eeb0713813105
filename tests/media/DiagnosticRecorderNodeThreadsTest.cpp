#include <zentrova/media/DiagnosticRecorderNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/media/WavDecoder.h>

#include "../support/ToolRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

constexpr unsigned kBlockFrames = 256;
// The signal repeats every kPeriod frames, a whole number of blocks, so a sample tells where in
// its block it lies.
constexpr int kPeriod = 4096;

// Frame f of channel c as a step of the signal in [-2048, 2048). Written as four 16-bit units a
// step, it survives a WAV file's rounding.
int markerValue(uint64_t frame, unsigned channel) {
    return int((frame * 7 + channel * 1000) % kPeriod) - kPeriod / 2;
}
constexpr float kStep = 4.0f / 32768.0f;

// The frame index (modulo the period) a channel-0 sample belongs to.
int frameOf(int value) {
    static const int inverseOfSeven = [] {
        for (int i = 1; i < kPeriod; ++i)
            if (i * 7 % kPeriod == 1)
                return i;
        return 0;
    }();
    return int((int64_t(value + kPeriod / 2) * inverseOfSeven) % kPeriod);
}

// A dump holds whole blocks of the audio thread's signal in order: a run may break only where a
// block begins (blocks that arrived while a dump ran are not kept), never inside one, which is how
// a block torn by a dump reading while the audio thread wrote would show.
void expectWholeBlocks(const std::string& path, size_t& frames) {
    std::vector<float> samples;
    unsigned rate = 0, channels = 0;
    ASSERT_TRUE(WavDecoder::decode(path, samples, rate, channels));
    ASSERT_EQ(channels, 2u);
    frames = samples.size() / 2;
    ASSERT_GT(frames, 0u);
    auto value = [&](size_t frame, unsigned channel) {
        return int(std::lround(samples[frame * 2 + channel] / kStep));
    };
    for (size_t f = 0; f < frames; ++f) {
        ASSERT_EQ(((value(f, 1) - value(f, 0)) % kPeriod + kPeriod) % kPeriod, 1000) << path << " frame " << f;
        if (f == 0 || frameOf(value(f, 0)) % kBlockFrames == 0)
            continue;
        ASSERT_EQ(frameOf(value(f, 0)), (frameOf(value(f - 1, 0)) + 1) % kPeriod) << path << " frame " << f;
    }
}

} // namespace

// An audio thread runs blocks through the node while the control thread dumps, waiting for the
// audio thread and not: every dump holds whole blocks, and the frame count the node reports never
// runs backwards.
TEST(DiagnosticRecorderNodeThreads, DumpsRacingBlocksReadWholeRuns) {
    ZentrovaSDK::markInitializedForTesting();
    TemporaryDirectory dir;
    DiagnosticRecorderNode node(ZVAnyMap{{"sampleSeconds", ZVAny(1)}});
    std::atomic<bool> done{false};
    std::thread audio([&] {
        constexpr unsigned kFrames = kBlockFrames;
        std::vector<float> left(kFrames), right(kFrames), outLeft(kFrames), outRight(kFrames);
        float* in[2] = {left.data(), right.data()};
        float* out[2] = {outLeft.data(), outRight.data()};
        AudioBuffer<float> input(2, kFrames, false, 48000, in), output(2, kFrames, false, 48000, out);
        AudioBus inputBus(&input), outputBus(&output);
        for (uint64_t frame = 0; !done.load(); frame += kFrames) {
            for (unsigned f = 0; f < kFrames; ++f) {
                left[f] = float(markerValue(frame + f, 0)) * kStep;
                right[f] = float(markerValue(frame + f, 1)) * kStep;
            }
            node.process(inputBus, outputBus);
            // Blocks arrive a little faster than real time would bring them.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    // A block is counted before the recording tap takes it, and a tap frozen by a dump takes
    // nothing: dumps begun once the first block is counted could each freeze the tap before that
    // block was kept, and find nothing to write every time they are asked again. The second
    // block's count comes after the first was kept.
    while (node.getCurrentFrames() < 2 * kBlockFrames)
        std::this_thread::yield();

    uint64_t lastCount = 0;
    int written = 0;
    for (int i = 0; i < 12; ++i) {
        const bool wait = i % 2 == 0;
        const std::string base = dir.file("dump" + std::to_string(i));
        // A dump gives up when the audio thread does not answer within a quarter of a second, as
        // a loaded machine may make it; asked again, the running thread answers.
        bool dumped = false;
        for (int attempt = 0; attempt < 40 && !dumped; ++attempt)
            dumped = node.dump(base, Codec::WAV, wait);
        if (!dumped)
            continue;
        ++written;
        size_t frames = 0;
        expectWholeBlocks(base + "_recording.wav", frames);
        EXPECT_LE(frames, 48000u);
        const uint64_t count = node.getCurrentFrames();
        EXPECT_GE(count, lastCount);
        lastCount = count;
    }
    done.store(true);
    audio.join();
    EXPECT_EQ(written, 12) << "dumps are acknowledged by the running audio thread";
}
