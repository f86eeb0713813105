// Buffer preparation hands a buffer's samples on once every reader of it has run. Each graph here
// runs several blocks of changing input through nodes that read their inputs back to front and
// write several outputs in turn, so any output sharing samples with a buffer still to be read (an
// input of its own node, or an output a later node reads) changes the result; the expected
// signals come from evaluating the same arithmetic on separate arrays.
#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/AudioGraphInputNode.h>
#include <zentrova/graph/AudioGraphOutputNode.h>
#include <zentrova/graph/AudioProcessorNode.h>

#include "GraphBlocks.h"
#include "GraphTestSetup.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

constexpr unsigned kChannels = 2;
constexpr unsigned kFrames = 32;
using Signal = std::vector<std::vector<float>>; // [channel][frame]

// Output `bus` of a node tagged `tag`: a weighted sum of its inputs read back to front, plus a
// constant of its own. Small integers keep every sum exact.
float mixSample(const std::vector<const Signal*>& inputs, unsigned bus, float tag, unsigned c, unsigned f) {
    float sum = tag + static_cast<float>(bus) * 100.0f;
    for (size_t i = 0; i < inputs.size(); ++i)
        sum += static_cast<float>(i + bus + 1) * (*inputs[i])[c][kFrames - 1 - f];
    return sum;
}

// Computes mixSample on the graph's buffers, one output after the other.
class ReversingMixer : public AudioProcessorNode {
public:
    ReversingMixer(uint32_t inputs, uint32_t outputs, float tag) : AudioProcessorNode(inputs, outputs), tag_(tag) {}
    bool setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) override {
        return AudioBusFormatList::matchBusFormats(inputFormats, outputFormats);
    }
    bool process(AudioBusList& inputs, AudioBusList& outputs) noexcept override {
        for (unsigned bus = 0; bus < outputs.getNumberOfBuses(); ++bus) {
            AudioBuffer<float>* out = outputs.getBus(bus).getBuffer();
            if (out == nullptr)
                continue;
            for (unsigned c = 0; c < out->getNumberOfChannels(); ++c)
                for (unsigned f = 0; f < out->getNumberOfFrames(); ++f) {
                    float sum = tag_ + static_cast<float>(bus) * 100.0f;
                    for (unsigned i = 0; i < inputs.getNumberOfBuses(); ++i)
                        if (const AudioBuffer<float>* in = inputs.getBus(i).getBuffer())
                            sum += static_cast<float>(i + bus + 1) * in->getSample(c, out->getNumberOfFrames() - 1 - f);
                    out->setSample(c, f, sum);
                }
            lastSamples = out->getWritePointer(0);
        }
        return true;
    }

    const float* lastSamples = nullptr;

private:
    float tag_;
};

// An audio node of no role: its connected output must read silence in every block.
class Roleless : public AudioNode {
public:
    Roleless() : AudioNode(1, 1) {}
};

// Every output repeats input 0, as a bus splitter does: the graph may hand the outputs the input's
// own buffer, which must then stay unwritten until the last reader of any output has run.
class Repeater : public AudioProcessorNode {
public:
    explicit Repeater(uint32_t outputs) : AudioProcessorNode(1, outputs) {}
    bool setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) override {
        return AudioBusFormatList::matchBusFormats(inputFormats, outputFormats);
    }
    bool process(AudioBusList& inputs, AudioBusList& outputs) noexcept override {
        const AudioBuffer<float>* in = inputs.getBus(0).getBuffer();
        for (unsigned bus = 0; bus < outputs.getNumberOfBuses(); ++bus) {
            AudioBuffer<float>* out = outputs.getBus(bus).getBuffer();
            if (out == nullptr || out == in)
                continue;
            ++copies;
            for (unsigned c = 0; c < out->getNumberOfChannels(); ++c)
                for (unsigned f = 0; f < out->getNumberOfFrames(); ++f)
                    out->setSample(c, f, in != nullptr ? in->getSample(c, f) : 0.0f);
        }
        return true;
    }
    bool outputsRepeatInput() const noexcept override { return true; }

    int copies = 0;
};

struct NodeShape {
    uint32_t inputs;
    uint32_t outputs;
    bool roleless = false;
    bool repeater = false;
};
// Node -1 is the graph's input (source side) or output (destination side).
struct Edge {
    int source;
    uint32_t sourceBus;
    int destination;
    uint32_t destinationBus;
};
struct Case {
    const char* name;
    std::vector<NodeShape> nodes;
    std::vector<Edge> edges;
};

Signal evaluate(const Case& c, const Signal& input, int node, uint32_t bus, std::map<std::pair<int, uint32_t>, Signal>& memo) {
    if (node < 0)
        return input;
    if (auto found = memo.find({ node, bus }); found != memo.end())
        return found->second;
    const NodeShape& shape = c.nodes[static_cast<size_t>(node)];
    Signal result(kChannels, std::vector<float>(kFrames, 0.0f));
    if (shape.repeater) {
        for (const Edge& e : c.edges)
            if (e.destination == node && e.destinationBus == 0)
                result = evaluate(c, input, e.source, e.sourceBus, memo);
    } else if (!shape.roleless) {
        std::vector<Signal> feeds;
        for (uint32_t i = 0; i < shape.inputs; ++i) {
            Signal feed(kChannels, std::vector<float>(kFrames, 0.0f));
            for (const Edge& e : c.edges)
                if (e.destination == node && e.destinationBus == i)
                    feed = evaluate(c, input, e.source, e.sourceBus, memo);
            feeds.push_back(std::move(feed));
        }
        std::vector<const Signal*> pointers;
        for (const Signal& s : feeds)
            pointers.push_back(&s);
        for (unsigned ch = 0; ch < kChannels; ++ch)
            for (unsigned f = 0; f < kFrames; ++f)
                result[ch][f] = mixSample(pointers, bus, static_cast<float>(node + 1), ch, f);
    }
    memo[{ node, bus }] = result;
    return result;
}

std::vector<Case> cases() {
    std::vector<Case> list;
    Case chain{ "chain", {}, {} };
    for (int i = 0; i < 8; ++i) {
        chain.nodes.push_back({ 1, 1 });
        chain.edges.push_back({ i - 1, 0, i, 0 });
    }
    chain.edges.push_back({ 7, 0, -1, 0 });
    list.push_back(chain);
    // One output read by three nodes, the last of them long after it was written.
    list.push_back({ "fan-out",
                     { { 1, 1 }, { 1, 1 }, { 1, 1 }, { 1, 1 }, { 3, 1 } },
                     { { -1, 0, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 2, 0 }, { 0, 0, 3, 0 }, { 1, 0, 4, 0 },
                       { 2, 0, 4, 1 }, { 3, 0, 4, 2 }, { 4, 0, -1, 0 } } });
    list.push_back({ "diamond",
                     { { 1, 1 }, { 1, 1 }, { 1, 1 }, { 1, 1 }, { 2, 1 } },
                     { { -1, 0, 0, 0 }, { 0, 0, 1, 0 }, { 1, 0, 2, 0 }, { 0, 0, 3, 0 }, { 2, 0, 4, 0 },
                       { 3, 0, 4, 1 }, { 4, 0, -1, 0 } } });
    // One output on two inputs of the same mixer, and the graph's input read again at the end.
    list.push_back({ "mixer",
                     { { 1, 1 }, { 1, 1 }, { 4, 1 } },
                     { { -1, 0, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 2, 0 }, { 0, 0, 2, 1 }, { 1, 0, 2, 2 },
                       { -1, 0, 2, 3 }, { 2, 0, -1, 0 } } });
    // Two outputs of one node: one goes through a long chain, the other waits for the end.
    list.push_back({ "split",
                     { { 1, 2 }, { 1, 1 }, { 1, 1 }, { 1, 1 }, { 1, 1 }, { 2, 1 } },
                     { { -1, 0, 0, 0 }, { 0, 0, 1, 0 }, { 1, 0, 2, 0 }, { 2, 0, 3, 0 }, { 3, 0, 4, 0 },
                       { 4, 0, 5, 0 }, { 0, 1, 5, 1 }, { 5, 0, -1, 0 } } });
    // A node that never writes feeds a mixer next to a chain whose buffers are handed on.
    list.push_back({ "roleless",
                     { { 1, 1, true }, { 1, 1 }, { 1, 1 }, { 1, 1 }, { 2, 1 } },
                     { { -1, 0, 0, 0 }, { -1, 0, 1, 0 }, { 1, 0, 2, 0 }, { 2, 0, 3, 0 }, { 0, 0, 4, 0 },
                       { 3, 0, 4, 1 }, { 4, 0, -1, 0 } } });
    // Outputs that carry their node's input buffer: read by writers and by a mixer that runs last.
    const NodeShape repeater3{ 1, 3, false, true };
    const NodeShape repeater2{ 1, 2, false, true };
    list.push_back({ "repeater",
                     { repeater3, { 1, 1 }, { 1, 1 }, { 1, 1 }, { 3, 1 } },
                     { { -1, 0, 0, 0 }, { 0, 0, 1, 0 }, { 0, 1, 2, 0 }, { 1, 0, 3, 0 }, { 3, 0, 4, 0 },
                       { 2, 0, 4, 1 }, { 0, 2, 4, 2 }, { 4, 0, -1, 0 } } });
    // A repeater fed by a repeater, both read again at the end.
    list.push_back({ "repeater_chain",
                     { repeater2, repeater2, { 1, 1 }, { 1, 1 }, { 3, 1 } },
                     { { -1, 0, 0, 0 }, { 0, 0, 1, 0 }, { 1, 0, 2, 0 }, { 2, 0, 3, 0 }, { 3, 0, 4, 0 },
                       { 1, 1, 4, 1 }, { 0, 1, 4, 2 }, { 4, 0, -1, 0 } } });
    // The repeated buffer is also read directly, by a node between the repeater's readers.
    list.push_back({ "repeater_beside_reader",
                     { { 1, 1 }, repeater2, { 1, 1 }, { 1, 1 }, { 3, 1 } },
                     { { -1, 0, 0, 0 }, { 0, 0, 1, 0 }, { 1, 0, 2, 0 }, { 0, 0, 3, 0 }, { 2, 0, 4, 0 },
                       { 3, 0, 4, 1 }, { 1, 1, 4, 2 }, { 4, 0, -1, 0 } } });
    return list;
}

class AudioGraphBufferReuseTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { prepareGraphTests(); }
};

TEST_P(AudioGraphBufferReuseTest, EveryBlockMatchesTheNodesEvaluatedApart) {
    const Case& c = GetParam();
    AudioGraph graph("g", ZVAnyMap{});
    std::vector<std::unique_ptr<AudioNode>> nodes;
    for (size_t i = 0; i < c.nodes.size(); ++i) {
        const NodeShape& shape = c.nodes[i];
        if (shape.roleless)
            nodes.push_back(std::make_unique<Roleless>());
        else if (shape.repeater)
            nodes.push_back(std::make_unique<Repeater>(shape.outputs));
        else
            nodes.push_back(std::make_unique<ReversingMixer>(shape.inputs, shape.outputs, static_cast<float>(i + 1)));
        nodes.back()->setObjectID("n" + std::to_string(i));
        ASSERT_TRUE(graph.addNode(*nodes.back(), false).isSuccess());
    }
    auto at = [&](int index) -> AudioNode& {
        return index < 0 ? static_cast<AudioNode&>(graph.getInputNode()) : *nodes[static_cast<size_t>(index)];
    };
    for (const Edge& e : c.edges) {
        AudioNode& destination = e.destination < 0 ? graph.getOutputNode() : *nodes[static_cast<size_t>(e.destination)];
        const Result<void> r = graph.connect(at(e.source), e.sourceBus, destination, e.destinationBus);
        ASSERT_TRUE(r.isSuccess()) << r.error().message;
    }
    ASSERT_TRUE(graph.start().isSuccess());

    CallerBlock input(kChannels, kFrames, 48000);
    CallerBlock output(kChannels, kFrames, 48000);
    int finalNode = -1;
    for (const Edge& e : c.edges)
        if (e.destination < 0)
            finalNode = e.source;
    for (int block = 0; block < 3; ++block) {
        SCOPED_TRACE("block " + std::to_string(block));
        Signal in(kChannels, std::vector<float>(kFrames));
        for (unsigned ch = 0; ch < kChannels; ++ch)
            for (unsigned f = 0; f < kFrames; ++f)
                in[ch][f] = input.storage[ch][f] = static_cast<float>(block * 64 + ch * 32 + f) * 0.25f;
        output.fill(-1.0f);
        ASSERT_TRUE(graph.processBuffer(&input.buffer, &output.buffer));
        std::map<std::pair<int, uint32_t>, Signal> memo;
        const Signal expected = evaluate(c, in, finalNode, 0, memo);
        for (unsigned ch = 0; ch < kChannels; ++ch)
            for (unsigned f = 0; f < kFrames; ++f)
                ASSERT_EQ(output.storage[ch][f], expected[ch][f]) << "channel " << ch << " frame " << f;
    }
    graph.stop();
}

// What the reuse is for: a chain writes two buffers, whatever its length.
TEST(AudioGraphBufferReuse, ChainAlternatesBetweenTwoBuffers) {
    prepareGraphTests();
    AudioGraph graph("g", ZVAnyMap{});
    std::vector<std::unique_ptr<ReversingMixer>> chain;
    for (int i = 0; i < 6; ++i) {
        chain.push_back(std::make_unique<ReversingMixer>(1, 1, 1.0f));
        chain.back()->setObjectID("n" + std::to_string(i));
        ASSERT_TRUE(graph.addNode(*chain.back(), false).isSuccess());
        AudioNode& previous = i == 0 ? static_cast<AudioNode&>(graph.getInputNode()) : *chain[chain.size() - 2];
        ASSERT_TRUE(graph.connect(previous, 0u, *chain.back(), 0u).isSuccess());
    }
    ASSERT_TRUE(graph.connect(*chain.back(), 0u, graph.getOutputNode(), 0u).isSuccess());
    ASSERT_TRUE(graph.start().isSuccess());
    CallerBlock input(kChannels, kFrames, 48000);
    CallerBlock output(kChannels, kFrames, 48000);
    ASSERT_TRUE(graph.processBuffer(&input.buffer, &output.buffer));
    std::set<const float*> written;
    for (const auto& node : chain)
        written.insert(node->lastSamples);
    EXPECT_EQ(written.size(), 2u);
    EXPECT_EQ(written.count(nullptr), 0u);
    graph.stop();
}

// What the sharing is for: outputs that repeat a connected input carry its buffer, nothing is
// copied, and each reader sees the input.
TEST(AudioGraphBufferReuse, RepeatedOutputsCarryTheInputBuffer) {
    prepareGraphTests();
    AudioGraph graph("g", ZVAnyMap{});
    Repeater repeater(2);
    ReversingMixer a(1, 1, 1.0f), b(1, 1, 2.0f), mixer(2, 1, 3.0f);
    repeater.setObjectID("r");
    a.setObjectID("a");
    b.setObjectID("b");
    mixer.setObjectID("m");
    for (AudioNode* node : std::vector<AudioNode*>{ &repeater, &a, &b, &mixer })
        ASSERT_TRUE(graph.addNode(*node, false).isSuccess());
    ASSERT_TRUE(graph.connect(graph.getInputNode(), 0u, repeater, 0u).isSuccess());
    ASSERT_TRUE(graph.connect(repeater, 0u, a, 0u).isSuccess());
    ASSERT_TRUE(graph.connect(repeater, 1u, b, 0u).isSuccess());
    ASSERT_TRUE(graph.connect(a, 0u, mixer, 0u).isSuccess());
    ASSERT_TRUE(graph.connect(b, 0u, mixer, 1u).isSuccess());
    ASSERT_TRUE(graph.connect(mixer, 0u, graph.getOutputNode(), 0u).isSuccess());
    ASSERT_TRUE(graph.start().isSuccess());
    CallerBlock input(kChannels, kFrames, 48000);
    CallerBlock output(kChannels, kFrames, 48000);
    for (unsigned ch = 0; ch < kChannels; ++ch)
        for (unsigned f = 0; f < kFrames; ++f)
            input.storage[ch][f] = static_cast<float>(ch * 32 + f);
    ASSERT_TRUE(graph.processBuffer(&input.buffer, &output.buffer));
    EXPECT_EQ(repeater.copies, 0);
    // a = 1 + x reversed, b = 2 + x reversed; m = 3 + a reversed + 2 b reversed = 8 + 3 x.
    for (unsigned ch = 0; ch < kChannels; ++ch)
        for (unsigned f = 0; f < kFrames; ++f)
            EXPECT_EQ(output.storage[ch][f], 8.0f + 3.0f * input.storage[ch][f]) << ch << " " << f;
    graph.stop();
}

INSTANTIATE_TEST_SUITE_P(Graphs, AudioGraphBufferReuseTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

} // namespace
