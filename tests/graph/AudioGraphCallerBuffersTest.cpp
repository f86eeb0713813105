// Where the caller's buffers can stand in for the graph's edge buffers (the input read in place,
// the last node writing the caller's output), every sample comes out as the copies would leave
// it, and the caller's input is never written. Each case runs a gliding gain chain over caller
// buffers of one shape next to a reference graph that always copies (interleaved input, a gain that
// does not offer to write the caller's buffer), retargeting both on every block, and compares the
// caller's output to the reference bit for bit.
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/AudioGraphInputNode.h>
#include <zentrova/graph/AudioGraphOutputNode.h>
#include <zentrova/nodes/GainNode.h>

#include "GraphBlocks.h"
#include "GraphTestSetup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

constexpr unsigned kRate = 48000;

// A gain that never lets the graph hand it the caller's buffer: the reference always copies.
class CopiedGain : public GainNode {
public:
    CopiedGain() : GainNode(ZVAnyMap()) {}
    bool writesWholeOutput() const noexcept override { return false; }
};

struct GainChain {
    GainChain(const std::string& name, std::unique_ptr<GainNode> node) : gain(std::move(node)), graph(name, {}) {
        gain->setObjectID(name + "Gain");
        gain->setRampDurationMs(40);
        EXPECT_TRUE(graph.addNode(*gain, false).isSuccess());
        EXPECT_TRUE(graph.connect(graph.getInputNode(), std::nullopt, *gain, std::nullopt).isSuccess());
        EXPECT_TRUE(graph.connect(*gain, std::nullopt, graph.getOutputNode(), std::nullopt).isSuccess());
        EXPECT_TRUE(graph.start().isSuccess());
    }
    std::unique_ptr<GainNode> gain;
    AudioGraph graph;
};

// Interleaved storage viewed as one buffer.
struct InterleavedCallerBlock {
    InterleavedCallerBlock(unsigned channels, unsigned frames)
        : samples(static_cast<size_t>(channels) * frames), buffer(channels, frames, kRate, samples.data()) {}
    std::vector<float> samples;
    AudioBuffer<float> buffer;
};

float inputSample(unsigned block, unsigned channel, unsigned frame) {
    return 0.001f * static_cast<float>((block * 7919u + channel * 131u + frame * 17u) % 1999u) - 1.0f;
}

// How one case hands its buffers to the graph.
enum class Shape {
    Separate,         // planar input and output of their own
    InterleavedInput, // the input cannot be read in place
    InterleavedOutput,
    InPlace,          // one buffer as input and output
    SharedChannel,    // the output's channel 0 is the input's last channel
    OutputChannelsOneBlock, // both output channels over the same samples
    SameBuffersRepointed, // the same caller buffers every block; every third block the output's
                          // channel 0 is pointed at the input's last channel, then back
};

struct CallerCase {
    const char* name;
    Shape shape;
    unsigned channels;
    std::vector<unsigned> frames; // one block size per block, repeating
    bool mutes;                   // mutes the input, then the output, for a few blocks
};

// Runs the case for a number of blocks and compares every output sample with the reference's.
void runCase(const CallerCase& c) {
    SCOPED_TRACE(c.name);
    GainChain tested(std::string("lent") + c.name, std::make_unique<GainNode>(ZVAnyMap()));
    GainChain reference(std::string("copied") + c.name, std::make_unique<CopiedGain>());
    const unsigned channels = c.channels;
    // Buffers a caller keeps from block to block (one block size).
    const auto keptInput = std::make_unique<CallerBlock>(channels, c.frames[0], kRate);
    const auto keptOutput = std::make_unique<CallerBlock>(channels, c.frames[0], kRate);

    for (unsigned block = 0; block < 24; ++block) {
        const unsigned frames = c.frames[block % c.frames.size()];
        SCOPED_TRACE("block " + std::to_string(block) + ", " + std::to_string(frames) + " frames");
        const float target = (block % 3 == 0) ? 0.25f : (block % 3 == 1 ? 1.5f : -0.75f);
        tested.gain->setGain(target);
        reference.gain->setGain(target);
        if (c.mutes) {
            const bool muteInput = block >= 6 && block < 9;
            const bool muteOutput = block >= 12 && block < 14;
            for (GainChain* chain : {&tested, &reference}) {
                ASSERT_TRUE(chain->graph.getInputNode().setValue("isMuted", ZVAny(muteInput)).isSuccess());
                ASSERT_TRUE(chain->graph.getOutputNode().setValue("isMuted", ZVAny(muteOutput)).isSuccess());
            }
        }

        // The reference: the same input interleaved, into planar output of its own.
        InterleavedCallerBlock referenceIn(channels, frames);
        for (unsigned f = 0; f < frames; ++f)
            for (unsigned ch = 0; ch < channels; ++ch)
                referenceIn.samples[static_cast<size_t>(f) * channels + ch] =
                    inputSample(block, ch, f);
        CallerBlock referenceOut(channels, frames, kRate);
        ASSERT_TRUE(reference.graph.processBuffer(&referenceIn.buffer, &referenceOut.buffer));
        // What the tested caller's output must hold: the reference's samples, as a copy into its
        // buffer would leave them.
        const auto expected = [&](unsigned ch, unsigned f) {
            if (c.shape == Shape::OutputChannelsOneBlock)
                return referenceOut.storage[channels - 1][f];
            return referenceOut.storage[ch][f];
        };

        CallerBlock fresh(channels, frames, kRate);
        CallerBlock freshOutput(channels, frames, kRate);
        const bool reuse = c.shape == Shape::SameBuffersRepointed;
        CallerBlock& input = reuse ? *keptInput : fresh;
        CallerBlock& output = reuse ? *keptOutput : freshOutput;
        for (unsigned ch = 0; ch < channels; ++ch)
            for (unsigned f = 0; f < frames; ++f)
                input.storage[ch][f] = inputSample(block, ch, f);
        output.fill(9.0f);
        const bool shareChannel = c.shape == Shape::SharedChannel || (reuse && block % 3 == 2);
        if (reuse)
            output.pointers[0] = output.storage[0].data();
        InterleavedCallerBlock interleavedIn(channels, frames);
        InterleavedCallerBlock interleavedOut(channels, frames);
        for (unsigned f = 0; f < frames; ++f)
            for (unsigned ch = 0; ch < channels; ++ch)
                interleavedIn.samples[static_cast<size_t>(f) * channels + ch] = inputSample(block, ch, f);

        bool processed = false;
        switch (c.shape) {
        case Shape::Separate:
        case Shape::OutputChannelsOneBlock:
            if (c.shape == Shape::OutputChannelsOneBlock)
                for (unsigned ch = 0; ch < channels; ++ch)
                    output.pointers[ch] = output.storage[0].data();
            processed = tested.graph.processBuffer(&input.buffer, &output.buffer);
            break;
        case Shape::InterleavedInput:
            processed = tested.graph.processBuffer(&interleavedIn.buffer, &output.buffer);
            break;
        case Shape::InterleavedOutput:
            processed = tested.graph.processBuffer(&input.buffer, &interleavedOut.buffer);
            break;
        case Shape::InPlace:
            processed = tested.graph.processBuffer(&input.buffer, &input.buffer);
            break;
        case Shape::SharedChannel:
        case Shape::SameBuffersRepointed:
            // The output's channel 0 is the input's last channel: writing it early would change
            // what the gain still has to read.
            if (shareChannel)
                output.pointers[0] = input.storage[channels - 1].data();
            processed = tested.graph.processBuffer(&input.buffer, &output.buffer);
            break;
        }
        ASSERT_TRUE(processed);

        for (unsigned ch = 0; ch < channels; ++ch)
            for (unsigned f = 0; f < frames; ++f) {
                float got = 0.0f;
                if (c.shape == Shape::InterleavedOutput)
                    got = interleavedOut.samples[static_cast<size_t>(f) * channels + ch];
                else if (c.shape == Shape::InPlace)
                    got = input.storage[ch][f];
                else
                    got = output.pointers[ch][f];
                ASSERT_EQ(got, expected(ch, f)) << "channel " << ch << ", frame " << f;
            }
        // The caller's input is read, never written (where it is not also the output).
        if (c.shape == Shape::Separate || c.shape == Shape::InterleavedOutput ||
            c.shape == Shape::OutputChannelsOneBlock || (reuse && !shareChannel))
            for (unsigned ch = 0; ch < channels; ++ch)
                for (unsigned f = 0; f < frames; ++f)
                    ASSERT_EQ(input.storage[ch][f], inputSample(block, ch, f));
        if (shareChannel)
            for (unsigned ch = 0; ch + 1 < channels; ++ch)
                for (unsigned f = 0; f < frames; ++f)
                    ASSERT_EQ(input.storage[ch][f], inputSample(block, ch, f));
    }
}

} // namespace

TEST(AudioGraphCallerBuffers, EverySampleAsTheCopiesWouldLeaveIt) {
    prepareGraphTests();
    const CallerCase cases[] = {
        {"Separate", Shape::Separate, 2, {64}, false},
        {"SeparateMono", Shape::Separate, 1, {64}, false},
        {"SeparateOddFrames", Shape::Separate, 2, {37}, false},
        {"SeparateBlockSizeChanging", Shape::Separate, 2, {64, 128, 1}, false},
        {"SeparateMuted", Shape::Separate, 2, {64}, true},
        {"InterleavedInput", Shape::InterleavedInput, 2, {64}, false},
        {"InterleavedOutput", Shape::InterleavedOutput, 2, {64}, true},
        {"InPlace", Shape::InPlace, 2, {64, 32}, true},
        {"InPlaceMono", Shape::InPlace, 1, {64}, false},
        {"SharedChannel", Shape::SharedChannel, 2, {64}, false},
        {"SameBuffersRepointed", Shape::SameBuffersRepointed, 2, {64}, false},
        {"OutputChannelsOneBlock", Shape::OutputChannelsOneBlock, 2, {64}, false},
    };
    for (const CallerCase& c : cases)
        runCase(c);
}

namespace {

// One block's shape of the caller's buffers, handed in the same two AudioBuffer objects.
struct Step {
    const char* change;
    unsigned rate;
    unsigned channels;
    unsigned frames;
    bool interleavedInput;  // over the same pointer array, its block 0 holding the channels
    bool interleavedOutput;
    bool otherInputArray;   // the input's block pointer array is another one, over other samples
    bool otherOutputArray;
    bool outputOnInput;     // the output's channel 0 is the input's last channel
};

constexpr unsigned kMostFrames = 128;

// Planar storage for two channels and its pointer array; block 0 is long enough to hold both
// channels of 64 frames interleaved.
struct Storage {
    Storage() : planar(2, std::vector<float>(kMostFrames)) { pointers = {planar[0].data(), planar[1].data()}; }
    void fill(float value) {
        for (auto& channel : planar)
            std::fill(channel.begin(), channel.end(), value);
    }
    std::vector<std::vector<float>> planar;
    std::vector<float*> pointers;
};

} // namespace

// A caller that keeps its buffer objects and changes what they describe between blocks: each
// change is taken up by the very next block (every sample as a graph over fresh buffers leaves it,
// the output at the new rate), and the block after it, unchanged, keeps it.
TEST(AudioGraphCallerBuffers, SameBuffersChangedBetweenBlocks) {
    prepareGraphTests();
    const Step steps[] = {
        {"first", kRate, 2, 64, false, false, false, false, false},
        {"rate", 44100, 2, 64, false, false, false, false, false},
        {"frames", 44100, 2, 32, false, false, false, false, false},
        {"rate and frames back", kRate, 2, 64, false, false, false, false, false},
        {"input interleaved", kRate, 2, 64, true, false, false, false, false},
        {"output interleaved", kRate, 2, 64, true, true, false, false, false},
        {"planar again", kRate, 2, 64, false, false, false, false, false},
        {"input pointer array", kRate, 2, 64, false, false, true, false, false},
        {"output pointer array", kRate, 2, 64, false, false, true, true, false},
        {"output channel on the input", kRate, 2, 64, false, false, true, true, true},
        {"output channel back", kRate, 2, 64, false, false, true, true, false},
        {"channels", kRate, 1, 64, false, false, true, true, false},
        {"channels back", kRate, 2, 64, false, false, true, true, false},
        {"more frames", kRate, 2, 128, false, false, true, true, false},
    };
    GainChain tested("reshaped", std::make_unique<GainNode>(ZVAnyMap()));
    GainChain reference("reshapedReference", std::make_unique<CopiedGain>());
    Storage inputs[2];
    Storage outputs[2];
    Storage referenceOutputs[2];
    AudioBuffer<float> input(2, 64, false, kRate, inputs[0].pointers.data());
    AudioBuffer<float> output(2, 64, false, kRate, outputs[0].pointers.data());

    unsigned block = 0;
    for (const Step& step : steps) {
        // Each shape twice: the change, then the same buffers as the block before.
        for (unsigned repeat = 0; repeat < 2; ++repeat, ++block) {
            SCOPED_TRACE(std::string(step.change) + (repeat == 0 ? "" : ", unchanged"));
            const unsigned channels = step.channels;
            const unsigned frames = step.frames;
            const float target = (block % 3 == 0) ? 0.25f : (block % 3 == 1 ? 1.5f : -0.75f);
            tested.gain->setGain(target);
            reference.gain->setGain(target);

            // The reference's output block pointers differ from one block to the next.
            Storage& referenceOut = referenceOutputs[block % 2];
            referenceOut.fill(9.0f);
            InterleavedCallerBlock referenceIn(channels, frames);
            referenceIn.buffer.setSampleRate(step.rate);
            for (unsigned f = 0; f < frames; ++f)
                for (unsigned ch = 0; ch < channels; ++ch)
                    referenceIn.samples[static_cast<size_t>(f) * channels + ch] = inputSample(block, ch, f);
            AudioBuffer<float> referenceOutput(channels, frames, false, step.rate, referenceOut.pointers.data());
            ASSERT_TRUE(reference.graph.processBuffer(&referenceIn.buffer, &referenceOutput));

            Storage& in = inputs[step.otherInputArray ? 1 : 0];
            Storage& out = outputs[step.otherOutputArray ? 1 : 0];
            for (Storage& s : inputs)
                s.fill(0.0f);
            for (Storage& s : outputs)
                s.fill(9.0f);
            out.pointers[0] = step.outputOnInput ? in.planar[channels - 1].data() : out.planar[0].data();
            for (unsigned f = 0; f < frames; ++f)
                for (unsigned ch = 0; ch < channels; ++ch) {
                    if (step.interleavedInput)
                        in.planar[0][static_cast<size_t>(f) * channels + ch] = inputSample(block, ch, f);
                    else
                        in.planar[ch][f] = inputSample(block, ch, f);
                }
            input = AudioBuffer<float>(channels, frames, step.interleavedInput, step.rate, in.pointers.data());
            output = AudioBuffer<float>(channels, frames, step.interleavedOutput, step.rate, out.pointers.data());
            ASSERT_TRUE(tested.graph.processBuffer(&input, &output));

            // The graph gives the output its own rate: a stale one would show.
            EXPECT_EQ(output.getSampleRate(), step.rate);
            for (unsigned ch = 0; ch < channels; ++ch)
                for (unsigned f = 0; f < frames; ++f) {
                    const float got = step.interleavedOutput
                                          ? out.pointers[0][static_cast<size_t>(f) * channels + ch]
                                          : out.pointers[ch][f];
                    ASSERT_EQ(got, referenceOut.planar[ch][f]) << "channel " << ch << ", frame " << f;
                }
        }
    }
}
