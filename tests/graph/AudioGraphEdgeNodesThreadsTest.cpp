/*
 * Runs an audio thread that pushes 2000 blocks through an input node and an output node while the
 * main thread keeps flipping their mute flags. Samples go from the caller's block of 0.5 into one
 * graph buffer and from there to the caller's output, and after each of the two steps the block
 * written must be wholly 0.5 or wholly zero. Once started, the audio thread alone touches the
 * sample buffers; the threads share the two nodes, an end marker and a failure counter.
 */
#include <zentrova/core/AudioBusArray.h>
#include <zentrova/core/AudioBusVector.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/AudioGraphInputNode.h>
#include <zentrova/graph/AudioGraphOutputNode.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace zentrova;

namespace {

struct Block {
    Block(unsigned channels, unsigned frames, float fill)
        : storage(channels, std::vector<float>(frames, fill)), pointers(channels),
          buffer(channels, frames, false, 48000, pointers.data()) {
        for (unsigned c = 0; c < channels; ++c)
            pointers[c] = storage[c].data();
    }
    // 1: every sample is `value`; 0: every sample is zero; -1: a mix of both or anything else.
    int uniform(float value) const {
        // The first sample that breaks a flag clears it for good: a block that turns from 0.5 to 0
        // halfway clears both and gives -1.
        bool zeros = true, values = true;
        for (const auto& channel : storage)
            for (float s : channel) {
                zeros = zeros && s == 0.0f;
                values = values && s == value;
            }
        return values ? 1 : (zeros ? 0 : -1);
    }
    std::vector<std::vector<float>> storage;
    std::vector<float*> pointers;
    // Members are initialised in declaration order, so this must stay below pointers, whose data()
    // it is built on.
    AudioBuffer<float> buffer;
};

} // namespace

// The mute flag is changed by the control side while blocks run; each block must see one value of
// it from its first sample to its last.
TEST(GraphEdgeNodesThreads, MuteChangesTakeEffectOnWholeBlocks) {
    ZentrovaSDK::markInitializedForTesting();
    AudioGraphInputNode input(1);
    AudioGraphOutputNode output(1);

    Block caller(2, 256, 0.5f);
    AudioBusArray<1> callerIn(caller.buffer);
    Block inside(2, 256, 0.0f);
    AudioBusVector graphBuses(inside.buffer);
    Block callerOutBlock(2, 256, 0.0f);
    AudioBusArray<1> callerOut(callerOutBlock.buffer);
    input.setGraphInAudioBuses(&callerIn);
    output.setGraphOutAudioBuses(&callerOut);

    std::atomic<bool> done{false};
    std::atomic<int> mixedBlocks{0};
    std::thread audio([&] {
        for (int block = 0; block < 2000; ++block) {
            input.produce(graphBuses);
            if (inside.uniform(0.5f) < 0)
                ++mixedBlocks;
            output.consume(graphBuses);
            // A muted input node hands on zeros, so the output is zero whichever of the nodes is
            // muted; only a block that changes partway counts.
            if (callerOutBlock.uniform(0.5f) < 0)
                ++mixedBlocks;
        }
        done = true;
    });
    bool muted = false;
    while (!done) {
        muted = !muted;
        ASSERT_TRUE(input.setValue("isMuted", ZVAny(muted)).isSuccess());
        ASSERT_TRUE(output.setValue("isMuted", ZVAny(!muted)).isSuccess());
        (void)input.getValue("isMuted");
        std::this_thread::yield();
    }
    audio.join();
    EXPECT_EQ(mixedBlocks, 0);
}
