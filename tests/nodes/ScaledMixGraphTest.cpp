// Gains feeding a mixer inside a graph. A gain at rest whose every reader is a mixer hands its
// output on as its input times the gain, and the mixer folds the factor into its sum; a gliding
// gain, or one with a reader of another kind, writes its buffer as before. Whichever path a block
// takes, the samples must be the very ones of the same nodes run apart, block by block: each gain
// writing a buffer of its own, the mixer summing those.
#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/nodes/BusSplitterNode.h>
#include <zentrova/nodes/GainNode.h>
#include <zentrova/nodes/MixerNode.h>

#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

constexpr unsigned kChannels = 2;
constexpr unsigned kMixRate = 48000;

// A gain node with its settings, named for the graph.
std::unique_ptr<GainNode> makeGain(const std::string& id, float gain, unsigned rampMs) {
    auto node = std::make_unique<GainNode>(ZVAnyMap{});
    node->setObjectID(id);
    node->setGain(gain);
    node->setRampDurationMs(rampMs);
    return node;
}

// Samples no value is special for, different in every block and channel.
void fillInput(Block& block, int index) {
    for (unsigned c = 0; c < block.channels(); ++c)
        for (size_t f = 0; f < block.storage[c].size(); ++f)
            block.storage[c][f] =
                0.001f * static_cast<float>(
                             (static_cast<int>(f) * 7 + static_cast<int>(c) * 13 + index * 101) % 997) -
                0.5f;
}

// A gain run apart from any graph: its input block in, its own block out.
struct ApartGain {
    ApartGain(float gain, unsigned rampMs, unsigned frames)
        : node(makeGain("apart", gain, rampMs)), out(kChannels, frames) {
        AudioBusFormat format(kMixRate, kChannels, frames);
        AudioBusFormat same = format;
        node->setBusFormat(format, same);
    }
    void run(Block& in) {
        AudioBus input(&in.buffer), output(&out.buffer);
        node->process(input, output);
    }
    std::unique_ptr<GainNode> node;
    Block out;
};

void expectSameSamples(const Block& actual, const Block& expected, const std::string& where) {
    for (unsigned c = 0; c < kChannels; ++c)
        for (size_t f = 0; f < expected.storage[c].size(); ++f)
            ASSERT_EQ(actual.storage[c][f], expected.storage[c][f])
                << where << " channel " << c << " frame " << f;
}

class ScaledMixGraphTest : public ::testing::Test {
protected:
    void SetUp() override { prepareNodeTests(); }
};

struct MixCase {
    unsigned sources;
    unsigned frames;
};

// What happens to gain i before block b: a new gain (gliding over rampMs, or at once when 0).
struct Change {
    int block;
    unsigned source;
    float gain;
    unsigned rampMs;
};

// inputNode -> BusSplitter(n) -> n x Gain -> Mixer(n) -> outputNode against the same gains and
// mixer run apart, over several blocks with the given changes.
void runSplitMix(const MixCase& mix, const std::vector<Change>& changes, int blocks) {
    const std::string where =
        std::to_string(mix.sources) + " sources, " + std::to_string(mix.frames) + " frames";
    AudioGraph graph("g", ZVAnyMap{{"maxNumberOfFrames", ZVAny(4096u)}});
    BusSplitterNode splitter(ZVAnyMap{{"numberOfOutputs", ZVAny(mix.sources)}});
    MixerNode mixer(ZVAnyMap{{"numberOfInputs", ZVAny(mix.sources)}});
    splitter.setObjectID("split");
    mixer.setObjectID("mix");
    ASSERT_TRUE(graph.addNode(splitter, false).isSuccess());
    ASSERT_TRUE(graph.addNode(mixer, false).isSuccess());
    std::vector<std::unique_ptr<GainNode>> gains;
    std::vector<std::unique_ptr<ApartGain>> apart;
    for (unsigned i = 0; i < mix.sources; ++i) {
        const float gain = 0.02f + 0.03f * static_cast<float>(i);
        gains.push_back(makeGain("gain" + std::to_string(i), gain, 0));
        apart.push_back(std::make_unique<ApartGain>(gain, 0, mix.frames));
        ASSERT_TRUE(graph.addNode(*gains.back(), false).isSuccess());
        ASSERT_TRUE(graph.connect(splitter, i, *gains.back(), 0u).isSuccess());
        ASSERT_TRUE(graph.connect(*gains.back(), 0u, mixer, i).isSuccess());
    }
    ASSERT_TRUE(graph.connect(graph.getInputNode(), 0u, splitter, 0u).isSuccess());
    ASSERT_TRUE(graph.connect(mixer, 0u, graph.getOutputNode(), 0u).isSuccess());
    ASSERT_TRUE(graph.start().isSuccess());

    MixerNode apartMixer(ZVAnyMap{{"numberOfInputs", ZVAny(mix.sources)}});
    Block input(kChannels, mix.frames), output(kChannels, mix.frames), expected(kChannels, mix.frames);
    for (int block = 0; block < blocks; ++block) {
        for (const Change& change : changes) {
            if (change.block != block || change.source >= mix.sources)
                continue;
            for (GainNode* node : {gains[change.source].get(), apart[change.source]->node.get()}) {
                node->setRampDurationMs(change.rampMs);
                node->setGain(change.gain);
            }
        }
        fillInput(input, block);
        output.fill(-99.0f);
        ASSERT_TRUE(graph.processBuffer(&input.buffer, &output.buffer)) << where;
        AudioBusVector feeds(mix.sources);
        for (unsigned i = 0; i < mix.sources; ++i) {
            apart[i]->run(input);
            feeds.getBus(i).setBuffer(&apart[i]->out.buffer);
        }
        AudioBusVector sum(expected.buffer);
        apartMixer.process(feeds, sum);
        expectSameSamples(output, expected, where + ", block " + std::to_string(block));
    }
    graph.stop();
}

} // namespace

// At rest the whole way: every gain is handed on as a view, for every count of sources around the
// mixer's groups of four and every block length around the vector widths and the mixer's pieces.
TEST_F(ScaledMixGraphTest, GainsAtRestMixLikeGainsWrittenApart) {
    for (unsigned sources : {1u, 2u, 3u, 4u, 5u, 8u, 9u, 31u, 32u, 33u})
        for (unsigned frames : {1u, 7u, 8u, 9u, 31u, 32u, 33u, 64u, 255u, 256u, 257u, 4095u, 4096u}) {
            runSplitMix({sources, frames}, {}, 2);
            if (HasFatalFailure())
                return;
        }
}

// Gains changed while the graph runs: some glide for several blocks (written, not handed on) and
// come to rest again, some jump at once, one goes to zero and one turns negative; the others stay.
TEST_F(ScaledMixGraphTest, GainsChangedMidRunGlidingOrNotMixLikeGainsWrittenApart) {
    const std::vector<Change> changes{
        {1, 0, 0.9f, 2},  {1, 2, 0.0f, 0}, {2, 1, -0.4f, 1}, {3, 4, 1.5f, 0},
        {4, 0, 0.25f, 0}, {4, 3, 0.6f, 3}, {6, 2, 0.7f, 1},  {6, 32, 0.11f, 2},
    };
    for (unsigned sources : {1u, 3u, 5u, 33u})
        for (unsigned frames : {1u, 9u, 64u, 65u, 256u, 4096u}) {
            runSplitMix({sources, frames}, changes, 9);
            if (HasFatalFailure())
                return;
        }
}

// Readers of two kinds and readers shared: gain a feeds the mixer and another gain (so a is
// written, and the gain after it is handed on as a view of a's buffer); gain b feeds two mixers
// (both read its view); the second mixer feeds the first; gain c glides now and then.
TEST_F(ScaledMixGraphTest, GainsWithSeveralReadersMixLikeGainsWrittenApart) {
    for (unsigned frames : {1u, 33u, 256u, 1000u}) {
        const std::string where = std::to_string(frames) + " frames";
        AudioGraph graph("g", ZVAnyMap{{"maxNumberOfFrames", ZVAny(4096u)}});
        BusSplitterNode splitter(ZVAnyMap{{"numberOfOutputs", ZVAny(3)}});
        MixerNode first(ZVAnyMap{{"numberOfInputs", ZVAny(4)}}),
            second(ZVAnyMap{{"numberOfInputs", ZVAny(2)}});
        splitter.setObjectID("split");
        first.setObjectID("first");
        second.setObjectID("second");
        auto a = makeGain("a", 0.3f, 0), after = makeGain("after", 0.7f, 0), b = makeGain("b", -1.1f, 0),
             c = makeGain("c", 0.45f, 1);
        for (AudioNode* node :
             std::vector<AudioNode*>{&splitter, &first, &second, a.get(), after.get(), b.get(), c.get()})
            ASSERT_TRUE(graph.addNode(*node, false).isSuccess());
        ASSERT_TRUE(graph.connect(graph.getInputNode(), 0u, splitter, 0u).isSuccess());
        ASSERT_TRUE(graph.connect(splitter, 0u, *a, 0u).isSuccess());
        ASSERT_TRUE(graph.connect(splitter, 1u, *b, 0u).isSuccess());
        ASSERT_TRUE(graph.connect(splitter, 2u, *c, 0u).isSuccess());
        ASSERT_TRUE(graph.connect(*a, 0u, first, 0u).isSuccess());
        ASSERT_TRUE(graph.connect(*a, 0u, *after, 0u).isSuccess());
        ASSERT_TRUE(graph.connect(*after, 0u, first, 1u).isSuccess());
        ASSERT_TRUE(graph.connect(*b, 0u, first, 2u).isSuccess());
        ASSERT_TRUE(graph.connect(*b, 0u, second, 0u).isSuccess());
        ASSERT_TRUE(graph.connect(*c, 0u, second, 1u).isSuccess());
        ASSERT_TRUE(graph.connect(second, 0u, first, 3u).isSuccess());
        ASSERT_TRUE(graph.connect(first, 0u, graph.getOutputNode(), 0u).isSuccess());
        ASSERT_TRUE(graph.start().isSuccess());

        ApartGain apartA(0.3f, 0, frames), apartAfter(0.7f, 0, frames), apartB(-1.1f, 0, frames),
            apartC(0.45f, 1, frames);
        MixerNode apartFirst(ZVAnyMap{{"numberOfInputs", ZVAny(4)}}),
            apartSecond(ZVAnyMap{{"numberOfInputs", ZVAny(2)}});
        Block input(kChannels, frames), output(kChannels, frames), secondOut(kChannels, frames),
            expected(kChannels, frames);
        for (int block = 0; block < 8; ++block) {
            if (block == 2 || block == 5) {
                const float gain = block == 2 ? 0.8f : 0.2f;
                c->setGain(gain);
                apartC.node->setGain(gain);
                b->setGain(gain - 1.0f);
                apartB.node->setGain(gain - 1.0f);
            }
            fillInput(input, block);
            output.fill(-99.0f);
            ASSERT_TRUE(graph.processBuffer(&input.buffer, &output.buffer)) << where;
            apartA.run(input);
            apartAfter.run(apartA.out);
            apartB.run(input);
            apartC.run(input);
            AudioBusVector secondIn(2), secondSum(secondOut.buffer);
            secondIn.getBus(0).setBuffer(&apartB.out.buffer);
            secondIn.getBus(1).setBuffer(&apartC.out.buffer);
            apartSecond.process(secondIn, secondSum);
            AudioBusVector firstIn(4), firstSum(expected.buffer);
            firstIn.getBus(0).setBuffer(&apartA.out.buffer);
            firstIn.getBus(1).setBuffer(&apartAfter.out.buffer);
            firstIn.getBus(2).setBuffer(&apartB.out.buffer);
            firstIn.getBus(3).setBuffer(&secondOut.buffer);
            apartFirst.process(firstIn, firstSum);
            expectSameSamples(output, expected, where + ", block " + std::to_string(block));
            if (HasFatalFailure())
                return;
        }
        graph.stop();
    }
}

// A mixer handed views outside a graph, where its inputs are not all planar blocks of its shape:
// a view still reads as its source times its factor, and an unviewed bus as its buffer.
TEST_F(ScaledMixGraphTest, MixerReadsViewsOnItsGeneralPathToo) {
    MixerNode mixer(ZVAnyMap{{"numberOfInputs", ZVAny(3)}});
    Block source(kChannels, 16), own(kChannels, 16, kMixRate, -7.0f), plain(kChannels, 16), shortOne(1, 8);
    fillInput(source, 1);
    fillInput(plain, 2);
    fillInput(shortOne, 3);
    ScaledView view{&source.buffer, 0.37f};
    AudioBusVector inputs(3);
    inputs.getBus(0).setBuffer(&own.buffer);
    inputs.getBus(0).setScaledView(&view);
    inputs.getBus(1).setBuffer(&plain.buffer);
    inputs.getBus(2).setBuffer(&shortOne.buffer);
    Block out(kChannels, 16);
    AudioBusVector outputs(out.buffer);
    mixer.process(inputs, outputs);
    for (unsigned c = 0; c < kChannels; ++c)
        for (unsigned f = 0; f < 16; ++f) {
            const float scaled = source.storage[c][f] * 0.37f;
            float value = scaled + plain.storage[c][f];
            if (c == 0 && f < 8)
                value += shortOne.storage[0][f];
            ASSERT_EQ(out.storage[c][f], value) << c << " " << f;
        }
    // A view that names no source this block leaves the bus's buffer to be read.
    view.source = nullptr;
    mixer.process(inputs, outputs);
    EXPECT_EQ(out.storage[1][3], own.storage[1][3] + plain.storage[1][3]);
}
