// Loads on a control thread while another thread runs the player's blocks: every block holds one
// whole file's value (never a freed or half-swapped source), steady blocks allocate nothing while a
// load runs, and a load racing with renegotiations ends with the file at the negotiated rate.
#include <zentrova/media/SynchronizedAudioPlayerNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/TimelinePosition.h>

#include "../nodes/NodeTestSupport.h"
#include "../support/AllocationCounter.h"
#include "TransportTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace zentrova;
using namespace zentrova::test;

namespace {

constexpr unsigned kRate = 48000;
constexpr unsigned kFrames = 256;
constexpr float kFirst = 0.25f;
constexpr float kSecond = 0.75f;

struct Files {
    Files() {
        writeFloatWav(first(), 2, kRate, 9600, [](unsigned, unsigned) { return kFirst; });
        writeFloatWav(second(), 2, 44100, 8820, [](unsigned, unsigned) { return kSecond; });
    }
    std::string first() const { return dir.file("first.wav"); }
    std::string second() const { return dir.file("second.wav"); }
    TemporaryDirectory dir;
};

// Positions 1000 ... inside both files.
void writePositions(Block& input) {
    for (unsigned f = 0; f < kFrames; ++f)
        TimelinePosition::write(1000 + f, input.storage[0][f], input.storage[1][f]);
}

// The value every sample of the block shares, or -1 when they differ.
float blockValue(const Block& block) {
    const float value = block.storage[0][0];
    return block.allEqual(value) ? value : -1.0f;
}

} // namespace

TEST(SynchronizedAudioPlayerNodeThreads, AlternateLoadsNeverMixAndSteadyBlocksAllocateNothing) {
    prepareNodeTests();
    Files files;
    SynchronizedAudioPlayerNode node(ZVAnyMap{});
    AudioBusFormat inputFormat(kRate, 2, kFrames), outputFormat;
    ASSERT_TRUE(node.setBusFormat(inputFormat, outputFormat));
    ASSERT_TRUE(node.load(files.first(), Codec::WAV).isSuccess());

    std::atomic<bool> done{false};
    std::atomic<int> loads{0};
    std::thread control([&] {
        for (int i = 0; i < 24; ++i) {
            const bool second = i % 2 == 0;
            if (node.load(second ? files.second() : files.first(), Codec::WAV).isSuccess())
                loads.fetch_add(1);
            node.setRepeat(i % 3 == 0);
            // Kept in seconds and read by the blocks at their rate; positions stay inside the file.
            EXPECT_TRUE(node.setOffset(0.005 * (i % 4)).isSuccess());
            (void)node.getOffsetFrames();
            (void)node.durationMs();
        }
        done.store(true);
    });

    Block input(2, kFrames), output(2, kFrames);
    writePositions(input);
    AudioBus in(&input.buffer), out(&output.buffer);
    uint64_t blocks = 0, mixed = 0, allocations = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done.load() && std::chrono::steady_clock::now() < deadline) {
        AllocationCounter counter;
        node.process(in, out);
        allocations += counter.getAllocationCount();
        const float value = blockValue(output);
        if (value != kFirst && value != kSecond)
            ++mixed;
        ++blocks;
    }
    control.join();
    EXPECT_EQ(loads.load(), 24);
    EXPECT_EQ(mixed, 0u);
    EXPECT_EQ(allocations, 0u);
    EXPECT_GT(blocks, 0u);
    node.process(in, out);
    EXPECT_EQ(blockValue(output), kFirst) << "the last load wins";
}

TEST(SynchronizedAudioPlayerNodeThreads, LoadsRacingWithRenegotiationsEndAtTheNegotiatedRate) {
    prepareNodeTests();
    Files files;
    SynchronizedAudioPlayerNode node(ZVAnyMap{});
    std::atomic<bool> done{false};
    std::thread control([&] {
        for (int i = 0; i < 16; ++i)
            node.load(i % 2 == 0 ? files.second() : files.first(), Codec::WAV);
        done.store(true);
    });

    Block input(2, kFrames), output(2, kFrames);
    writePositions(input);
    AudioBus in(&input.buffer), out(&output.buffer);
    uint64_t wrong = 0;
    unsigned rate = kRate;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int block = 0; !done.load() && std::chrono::steady_clock::now() < deadline; ++block) {
        if (block % 3 == 0) {
            rate = rate == kRate ? 44100 : kRate;
            AudioBusFormat inputFormat(rate, 2, kFrames), outputFormat;
            node.setBusFormat(inputFormat, outputFormat);
        }
        node.process(in, out);
        // Silence while a racing load converts again; never a mixture.
        const float value = blockValue(output);
        if (value != 0.0f && value != kFirst && value != kSecond)
            ++wrong;
    }
    control.join();
    EXPECT_EQ(wrong, 0u);
    node.process(in, out);
    EXPECT_EQ(blockValue(output), kFirst) << "the last file plays at the negotiated rate, not silenced";
}
