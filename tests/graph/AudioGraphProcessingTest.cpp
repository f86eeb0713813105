// Running a graph: execution order, start and stop, blocks from the caller's buffers through the
// nodes, renegotiation when the caller's formats change, shared buffers, and the blocks the graph
// refuses (with silence, never with the caller's input or a write past a pooled buffer).
#include <zentrova/core/AudioBusArray.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/AudioGraphInputNode.h>
#include <zentrova/graph/AudioGraphOutputNode.h>
#include <zentrova/graph/AudioSinkNode.h>
#include <zentrova/graph/SingleBusAudioProcessorNode.h>

#include "../support/CapturingLogDestination.h"
#include "../support/TestProcessorNode.h"
#include "../support/TestSinkNode.h"
#include "../support/TestSourceNode.h"
#include "GraphBlocks.h"
#include "GraphTestSetup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// A sink that keeps the buffer each of its buses carried in the last block.
class BufferProbe : public AudioSinkNode {
public:
    explicit BufferProbe(uint32_t inputs = 1) : AudioSinkNode(inputs), seen_(inputs, nullptr) {}
    bool setBusFormats(AudioBusFormatList& formats) override { return AudioBusFormatList::matchBusFormats(formats); }
    bool consume(AudioBusList& inputs) noexcept override {
        for (unsigned i = 0; i < inputs.getNumberOfBuses(); ++i)
            seen_[i] = inputs.getBus(i).getBuffer();
        return true;
    }
    const AudioBuffer<float>* seen(unsigned bus) const { return seen_[bus]; }

private:
    std::vector<const AudioBuffer<float>*> seen_;
};

// A single-bus processor that doubles its input and notes the buffers its bus form was handed.
class SingleBusDoubler : public SingleBusAudioProcessorNode {
public:
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override {
        return AudioBusFormat::matchBusFormats(input, output);
    }
    bool process(AudioBus& input, AudioBus& output) noexcept override {
        ++calls;
        in = input.getBuffer();
        out = output.getBuffer();
        if (in == nullptr || out == nullptr)
            return true;
        for (unsigned c = 0; c < out->getNumberOfChannels(); ++c)
            for (unsigned f = 0; f < out->getNumberOfFrames(); ++f)
                out->setSample(c, f, 2.0f * in->getSample(c, f));
        return true;
    }
    unsigned calls = 0;
    const AudioBuffer<float>* in = nullptr;
    AudioBuffer<float>* out = nullptr;
};

// An audio node of no role: the graph schedules it but never asks it for anything.
class RolelessNode : public AudioNode {
public:
    RolelessNode() : AudioNode(1, 1) {}
};

class AudioGraphProcessingTest : public ::testing::Test {
protected:
    PreparedGraphTests prepared_;

    // Builds the graph; `configuration` holds the graph keys.
    void build(const ZVAnyMap& configuration = {}) { graph = std::make_unique<AudioGraph>("g", configuration); }

    // Adds a node by reference under an object ID; the test keeps it alive.
    template <typename T> T& keep(std::unique_ptr<T> node, const std::string& id) {
        node->setObjectID(id);
        T& ref = *node;
        kept_.push_back(std::move(node));
        EXPECT_TRUE(graph->addNode(ref, false).isSuccess());
        return ref;
    }
    void connect(AudioNode& source, AudioNode& destination, std::optional<uint32_t> sourceBus = std::nullopt,
                 std::optional<uint32_t> destinationBus = std::nullopt) {
        const Result<void> r = graph->connect(source, sourceBus, destination, destinationBus);
        ASSERT_TRUE(r.isSuccess()) << r.error().message;
    }
    AudioNode& in() { return graph->getInputNode(); }
    AudioNode& out() { return graph->getOutputNode(); }
    uint32_t vertex(const Node& node) { return *graph->getVertex(node); }

    void TearDown() override {
        if (graph && graph->isRunning())
            graph->stop();
        graph.reset();
    }

    std::vector<std::unique_ptr<Node>> kept_;
    std::unique_ptr<AudioGraph> graph;
};

} // namespace

TEST_F(AudioGraphProcessingTest, ChainRunsInConnectionOrderWhateverTheOrderOfAddition) {
    build();
    auto& c = keep(std::make_unique<TestProcessorNode>(), "c");
    auto& b = keep(std::make_unique<TestProcessorNode>(), "b");
    auto& a = keep(std::make_unique<TestProcessorNode>(), "a");
    connect(in(), a);
    connect(a, b);
    connect(b, c);
    connect(c, out());
    EXPECT_EQ(graph->createNodeExecutionOrder(),
              (std::vector<uint32_t>{ vertex(in()), vertex(a), vertex(b), vertex(c), vertex(out()) }));
}

TEST_F(AudioGraphProcessingTest, DiamondRunsEveryNodeAfterAllItsFeeders) {
    build();
    auto& mix = keep(std::make_unique<TestProcessorNode>(2, 1), "mix");
    auto& right = keep(std::make_unique<TestProcessorNode>(), "right");
    auto& left = keep(std::make_unique<TestProcessorNode>(), "left");
    auto& split = keep(std::make_unique<TestProcessorNode>(1, 2), "split");
    connect(in(), split);
    connect(split, left, 0u, 0u);
    connect(split, right, 1u, 0u);
    connect(left, mix, 0u, 0u);
    connect(right, mix, 0u, 1u);
    connect(mix, out());
    const std::vector<uint32_t> order = graph->createNodeExecutionOrder();
    ASSERT_EQ(order.size(), 6u);
    const auto at = [&](const Node& n) { return std::find(order.begin(), order.end(), vertex(n)) - order.begin(); };
    EXPECT_EQ(at(in()), 0);
    EXPECT_LT(at(split), at(left));
    EXPECT_LT(at(split), at(right));
    EXPECT_LT(at(left), at(mix));
    EXPECT_LT(at(right), at(mix));
    EXPECT_EQ(at(out()), 5);
}

TEST_F(AudioGraphProcessingTest, OnlyNodesLinkedToTheBuiltInNodesAreScheduled) {
    build();
    auto& generator = keep(std::make_unique<TestSourceNode>(), "generator");
    auto& lonelySource = keep(std::make_unique<TestSourceNode>(), "lonelySource");
    auto& recorder = keep(std::make_unique<TestSinkNode>(), "recorder");
    auto& idle = keep(std::make_unique<TestProcessorNode>(), "idle");
    auto& player = keep(std::make_unique<TestSourceNode>(), "player");
    connect(generator, out());
    connect(lonelySource, recorder); // a chain with no path to either built-in node
    (void)idle;                      // no connection at all
    (void)player;
    EXPECT_EQ(graph->createNodeExecutionOrder(), (std::vector<uint32_t>{ vertex(generator), vertex(out()) }));

    ASSERT_TRUE(graph->start().isSuccess());
    CallerBlock output(1, 64, 48000);
    ASSERT_TRUE(graph->processBuffer(nullptr, &output.buffer));
    auto& src = static_cast<TestSourceNode&>(lonelySource);
    EXPECT_EQ(src.getProduceCalls(), 0u);
    EXPECT_EQ(static_cast<TestSinkNode&>(recorder).getConsumeCalls(), 0u);
    EXPECT_EQ(static_cast<TestSourceNode&>(generator).getProduceCalls(), 1u);
}

TEST_F(AudioGraphProcessingTest, BlockRunsInputProcessorOutputAndNegotiatesOnlyWhenFormatsChange) {
    build();
    auto& gain = keep(std::make_unique<TestProcessorNode>(), "gain");
    gain.setGain(0.5f);
    connect(in(), gain);
    connect(gain, out());
    ASSERT_TRUE(graph->start().isSuccess());

    CapturingLogDestination log(LogLevel::Trace);
    CallerBlock input(2, 128, 48000), output(2, 128, 48000);
    for (unsigned c = 0; c < 2; ++c)
        for (unsigned f = 0; f < 128; ++f)
            input.storage[c][f] = static_cast<float>(c + 1) * 0.001f * static_cast<float>(f);
    ASSERT_TRUE(graph->processBuffer(&input.buffer, &output.buffer));
    EXPECT_TRUE(log.contains("[AudioGraph] IO formats changed"));
    for (unsigned c = 0; c < 2; ++c)
        for (unsigned f = 0; f < 128; ++f)
            ASSERT_FLOAT_EQ(output.storage[c][f], 0.5f * input.storage[c][f]);
    EXPECT_EQ(gain.getNegotiatedInputFormats(), (std::vector<AudioBusFormat>{ AudioBusFormat(48000, 2, 128) }));
    EXPECT_EQ(graph->getNegotiationOrder(), (std::vector<uint32_t>{ vertex(in()), vertex(out()), vertex(gain) }));

    log.clear();
    ASSERT_TRUE(graph->processBuffer(&input.buffer, &output.buffer));
    EXPECT_FALSE(log.contains("[AudioGraph] IO formats changed"));
    EXPECT_EQ(gain.getSetBusFormatsCalls(), 1u);
    EXPECT_EQ(gain.getProcessCalls(), 2u);

    // A new block size, then a new rate: each renegotiates once and runs.
    CallerBlock bigger(2, 512, 48000), biggerOut(2, 512, 48000);
    ASSERT_TRUE(graph->processBuffer(&bigger.buffer, &biggerOut.buffer));
    ASSERT_TRUE(graph->processBuffer(&bigger.buffer, &biggerOut.buffer));
    EXPECT_EQ(gain.getSetBusFormatsCalls(), 2u);
    CallerBlock slower(2, 512, 44100), slowerOut(2, 512, 44100);
    ASSERT_TRUE(graph->processBuffer(&slower.buffer, &slowerOut.buffer));
    EXPECT_EQ(gain.getSetBusFormatsCalls(), 3u);
    EXPECT_EQ(gain.getNegotiatedOutputFormats(), (std::vector<AudioBusFormat>{ AudioBusFormat(44100, 2, 512) }));
}

TEST_F(AudioGraphProcessingTest, OneOutputFeedingTwoInputsLendsThemOneBuffer) {
    build();
    auto& source = keep(std::make_unique<TestProcessorNode>(), "source");
    auto& first = keep(std::make_unique<BufferProbe>(), "first");
    auto& second = keep(std::make_unique<BufferProbe>(), "second");
    connect(in(), source);
    connect(source, first, 0u, 0u);
    connect(source, second, 0u, 0u);
    ASSERT_TRUE(graph->start().isSuccess());
    CallerBlock input(1, 64, 48000);
    ASSERT_TRUE(graph->processBuffer(&input.buffer, nullptr));
    ASSERT_NE(first.seen(0), nullptr);
    EXPECT_EQ(first.seen(0), second.seen(0));
    EXPECT_NE(first.seen(0), &input.buffer) << "inside the graph every bus carries a pooled buffer";
}

TEST_F(AudioGraphProcessingTest, StartAndStopRefuseTheirRepeatsAndRebuildEverything) {
    build();
    auto& gain = keep(std::make_unique<TestProcessorNode>(), "gain");
    connect(in(), gain);
    connect(gain, out());
    EXPECT_EQ(graph->stop().error().message, "[AudioGraph] Could not stop audio graph because it is not running.");

    CapturingLogDestination log(LogLevel::Error);
    CallerBlock input(1, 64, 48000), output(1, 64, 48000);
    output.fill(7.0f);
    EXPECT_FALSE(graph->processBuffer(&input.buffer, &output.buffer));
    EXPECT_TRUE(output.allEqual(7.0f)) << "a stopped graph leaves the caller's output alone";
    EXPECT_TRUE(log.contains("[AudioGraph] process is called on an audio graph that is not started."));

    ASSERT_TRUE(graph->start().isSuccess());
    EXPECT_EQ(gain.getGraphStarts(), 1u);
    EXPECT_EQ(graph->start().error().message, "Could not start audio graph because it is already running.");
    EXPECT_EQ(gain.getGraphStarts(), 1u);
    ASSERT_TRUE(graph->processBuffer(&input.buffer, &output.buffer));
    ASSERT_TRUE(graph->stop().isSuccess());
    EXPECT_EQ(gain.getGraphStops(), 1u);
    EXPECT_FALSE(graph->isRunning());

    // The next run negotiates again on its first block, even with the same formats.
    ASSERT_TRUE(graph->start().isSuccess());
    ASSERT_TRUE(graph->processBuffer(&input.buffer, &output.buffer));
    EXPECT_EQ(gain.getSetBusFormatsCalls(), 2u);
}

TEST_F(AudioGraphProcessingTest, GraphWithoutInputConnectionServesNullInputWithoutRenegotiating) {
    build();
    auto& generator = keep(std::make_unique<TestSourceNode>(), "generator");
    generator.setLevel(0.25f);
    connect(generator, out());
    ASSERT_TRUE(graph->start().isSuccess());
    CallerBlock output(2, 64, 48000);
    for (int b = 0; b < 3; ++b)
        ASSERT_TRUE(graph->processBuffer(nullptr, &output.buffer));
    EXPECT_EQ(generator.getSetBusFormatsCalls(), 1u);
    EXPECT_TRUE(output.allEqual(0.25f));
    // A caller that also hands an input buffer changes no format the graph uses: the input node
    // has no connection, so nothing is negotiated again, however the input buffer looks.
    CallerBlock input(2, 64, 48000), other(1, 32, 44100);
    for (int b = 0; b < 3; ++b)
        ASSERT_TRUE(graph->processBuffer(&input.buffer, &output.buffer));
    ASSERT_TRUE(graph->processBuffer(&other.buffer, &output.buffer));
    EXPECT_EQ(generator.getSetBusFormatsCalls(), 1u);
    EXPECT_TRUE(output.allEqual(0.25f));
    // A real change on the side it uses negotiates again, once.
    CallerBlock longer(2, 128, 48000);
    for (int b = 0; b < 3; ++b)
        ASSERT_TRUE(graph->processBuffer(&input.buffer, &longer.buffer));
    EXPECT_EQ(generator.getSetBusFormatsCalls(), 2u);
    EXPECT_TRUE(longer.allEqual(0.25f));
}

// The mirror case: a graph that ends in a sink, its output node without a connection, while the
// caller hands an output buffer on every block (an in-place real-time engine always does). Extra
// caller buses beyond the graph's are ignored in the same way.
TEST_F(AudioGraphProcessingTest, GraphWithoutOutputConnectionIgnoresTheCallersOutputFormats) {
    build();
    auto& sink = keep(std::make_unique<TestSinkNode>(), "sink");
    connect(in(), sink);
    ASSERT_TRUE(graph->start().isSuccess());
    CallerBlock input(2, 64, 48000), output(2, 64, 48000), other(1, 16, 8000);
    for (int b = 0; b < 3; ++b)
        ASSERT_TRUE(graph->processBuffer(&input.buffer, &output.buffer));
    ASSERT_TRUE(graph->processBuffer(&input.buffer, nullptr));
    ASSERT_TRUE(graph->processBuffer(&input.buffer, &other.buffer));
    EXPECT_EQ(sink.getSetBusFormatsCalls(), 1u);
    EXPECT_EQ(sink.getConsumeCalls(), 5u);

    AudioBusArray<2> twoInputs;
    twoInputs.getBus(0).setBuffer(&input.buffer);
    twoInputs.getBus(1).setBuffer(&other.buffer);
    AudioBusArray<0> noOutputs;
    ASSERT_TRUE(graph->process(twoInputs, noOutputs));
    EXPECT_EQ(sink.getSetBusFormatsCalls(), 1u) << "a second caller input bus the graph does not read";
}

// Blocks the pooled buffers cannot carry: the caller's output becomes silence (never the input the
// caller processes in place, never a write past a buffer), the block reports failure, and the
// graph stays refused without further log lines until the caller's formats change.
TEST_F(AudioGraphProcessingTest, RefusesBlocksBeyondTheBufferCapacity) {
    struct Case {
        const char* name;
        unsigned channels;
        unsigned frames;
        const char* logged;
    };
    const Case cases[] = {
        { "frames", 2, 512,
          "[AudioGraph] Node 'inputNode (Zentrova.GraphInput)' output bus 0 requests 512 frames, exceeding the "
          "graph's maxNumberOfFrames (256)." },
        { "channels", 4, 128,
          "[AudioGraph] Node 'inputNode (Zentrova.GraphInput)' output bus 0 requests 4 channels, exceeding the "
          "graph's maxNumberOfChannels (2). Rejecting to avoid a buffer overrun. Increase the graph's "
          "maxNumberOfChannels, or set the engine's numberOfOutputChannels/numberOfInputChannels to match the "
          "device." },
    };
    for (const Case& c : cases) {
        build(ZVAnyMap{ { "maxNumberOfChannels", ZVAny(2u) }, { "maxNumberOfFrames", ZVAny(256u) } });
        auto& gain = keep(std::make_unique<TestProcessorNode>(), std::string("gain-") + c.name);
        connect(in(), gain);
        connect(gain, out());
        ASSERT_TRUE(graph->start().isSuccess());

        CapturingLogDestination log(LogLevel::Error);
        // The real-time engine's way: one buffer is both input and output.
        CallerBlock inPlace(c.channels, c.frames, 48000);
        for (int b = 0; b < 3; ++b) {
            inPlace.fill(0.75f);
            EXPECT_FALSE(graph->processBuffer(&inPlace.buffer, &inPlace.buffer)) << c.name;
            EXPECT_TRUE(inPlace.allEqual(0.0f)) << c.name;
        }
        EXPECT_EQ(gain.getProcessCalls(), 0u) << c.name;
        ASSERT_EQ(log.lines().size(), 1u) << c.name;
        EXPECT_NE(log.lines()[0].second.find(c.logged), std::string::npos) << log.lines()[0].second;

        CallerBlock fits(2, 256, 48000);
        fits.fill(0.75f);
        EXPECT_TRUE(graph->processBuffer(&fits.buffer, &fits.buffer)) << c.name;
        EXPECT_TRUE(fits.allEqual(0.75f)) << c.name;
        graph->stop();
    }
}

// A graph that cannot agree on formats fails every block with silence. Its cause is logged once
// for the whole streak and told once to whoever watches the graph; the nodes are asked again on
// every block (quietly: only the first builds text), so a node that takes the formats again plays
// on the very next block.
TEST_F(AudioGraphProcessingTest, FailedNegotiationSilencesTheOutputAndRetriesQuietly) {
    build();
    // Built by type, so that its display name carries the type.
    ASSERT_TRUE(graph->addNode(ZVAnyMap{ { "type", ZVAny("Test.Processor") }, { "id", ZVAny("gain") },
                                         { "config", ZVAny(ZVAnyMap{ { "behaviour", ZVAny("refuse") } }) } })
                    .isSuccess());
    auto& gain = static_cast<TestProcessorNode&>(*graph->getAudioNodeByID("gain"));
    connect(in(), gain);
    connect(gain, out());
    ASSERT_TRUE(graph->start().isSuccess());

    CapturingLogDestination log(LogLevel::Error);
    CallerBlock inPlace(1, 32, 48000);
    constexpr int kBlocks = 1000;
    for (int b = 0; b < kBlocks; ++b) {
        inPlace.fill(0.5f);
        EXPECT_FALSE(graph->processBuffer(&inPlace.buffer, &inPlace.buffer));
        EXPECT_TRUE(inPlace.allEqual(0.0f));
    }
    EXPECT_EQ(graph->getFailedBlockCount(), uint64_t(kBlocks));
    EXPECT_EQ(gain.getSetBusFormatsCalls(), uint32_t(kBlocks)) << "asked on every block";
    EXPECT_EQ(gain.getProcessCalls(), 0u);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].second,
              "[AudioGraph] Could not set audio formats for all nodes: Could not set audio format for node 'gain "
              "(Test.Processor)': Could not set bus formats for processor node: gain (Test.Processor) input bus "
              "formats: [(sampleRate: 48000, numberOfChannels: 1, numberOfFrames: 32)] output bus formats: "
              "[(sampleRate: 48000, numberOfChannels: 1, numberOfFrames: 32)]");
    EXPECT_NE(graph->takeBlockFailure().find("node 'gain (Test.Processor)'"), std::string::npos);
    EXPECT_EQ(graph->takeBlockFailure(), "") << "told once";

    gain.setBehaviour(FormatBehaviour::Accept);
    inPlace.fill(0.5f);
    EXPECT_TRUE(graph->processBuffer(&inPlace.buffer, &inPlace.buffer)) << "the very next block";
    EXPECT_TRUE(inPlace.allEqual(0.5f));
}

// A node that says why it refuses: its line is logged at the streak's first block only, and its
// words, with its name, are what the graph tells of the failure.
TEST_F(AudioGraphProcessingTest, ARefusingNodesOwnReasonIsLoggedOncePerStreakAndTold) {
    build();
    auto& gain = keep(std::make_unique<TestProcessorNode>(), "gain");
    gain.setBehaviour(FormatBehaviour::Refuse);
    connect(in(), gain);
    connect(gain, out());
    ASSERT_TRUE(graph->start().isSuccess());

    gain.setRefusalLog("[TestProcessorNode] Input number of channels must be 2.");
    CapturingLogDestination log(LogLevel::Error);
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (const auto& line : log.lines())
            n += line.second.find(text) != std::string::npos ? 1 : 0;
        return n;
    };
    CallerBlock inPlace(1, 32, 48000);
    for (int b = 0; b < 300; ++b)
        EXPECT_FALSE(graph->processBuffer(&inPlace.buffer, &inPlace.buffer));
    EXPECT_GE(gain.getSetBusFormatsCalls(), 3u);
    EXPECT_EQ(count("Input number of channels must be 2."), 1u);
    EXPECT_EQ(log.lines().size(), 2u) << "the node's line and the graph's";
    EXPECT_EQ(graph->takeBlockFailure(),
              "node 'gain ()' refused the formats it was given: Input number of channels must be 2.");

    // Another streak after a good block is told again.
    gain.setBehaviour(FormatBehaviour::Accept);
    CallerBlock other(1, 64, 48000);
    ASSERT_TRUE(graph->processBuffer(&other.buffer, &other.buffer));
    gain.setBehaviour(FormatBehaviour::Refuse);
    EXPECT_FALSE(graph->processBuffer(&inPlace.buffer, &inPlace.buffer));
    EXPECT_EQ(count("Input number of channels must be 2."), 2u);
    EXPECT_NE(graph->takeBlockFailure(), "");
}

TEST_F(AudioGraphProcessingTest, ConnectedOutputLeftWithoutFormatFailsPreparation) {
    build();
    // Nothing negotiates for a node of no role, so its output reaches the sink unset and no rule
    // ever visits the sink.
    auto& plain = keep(std::make_unique<RolelessNode>(), "plain");
    auto& sink = keep(std::make_unique<TestSinkNode>(), "sink");
    connect(in(), plain);
    connect(plain, sink);
    ASSERT_TRUE(graph->start().isSuccess());

    CapturingLogDestination log(LogLevel::Error);
    CallerBlock input(1, 32, 48000), output(1, 32, 48000);
    output.fill(7.0f);
    AudioBusArray<1> inputs(input.buffer);
    AudioBusArray<1> outputs(output.buffer);
    EXPECT_FALSE(graph->process(inputs, outputs));
    EXPECT_TRUE(output.allEqual(0.0f));
    EXPECT_EQ(sink.getConsumeCalls(), 0u);
    EXPECT_TRUE(log.contains("[AudioGraph] Node 'plain ()' output bus 0 has no format after negotiation"));
}

TEST_F(AudioGraphProcessingTest, ShortCallerListsAreReportedAndNeverReadPast) {
    build(ZVAnyMap{ { "numberOfInputs", ZVAny(2u) }, { "numberOfOutputs", ZVAny(2u) } });
    auto& sink = keep(std::make_unique<TestSinkNode>(2), "sink");
    auto& source = keep(std::make_unique<TestSourceNode>(2), "source");
    source.setLevel(0.5f);
    connect(in(), sink, 0u, 0u);
    connect(in(), sink, 1u, 1u);
    connect(source, out(), 0u, 0u);
    connect(source, out(), 1u, 1u);
    ASSERT_TRUE(graph->start().isSuccess());

    // Two full lists first, so that the graph knows both sides are connected.
    CallerBlock a(1, 32, 48000), b(1, 32, 48000), x(1, 32, 48000), y(1, 32, 48000);
    a.fill(0.25f);
    AudioBusArray<2> twoIn, twoOut;
    twoIn.getBus(0).setBuffer(&a.buffer);
    twoIn.getBus(1).setBuffer(&b.buffer);
    twoOut.getBus(0).setBuffer(&x.buffer);
    twoOut.getBus(1).setBuffer(&y.buffer);
    ASSERT_TRUE(graph->process(twoIn, twoOut));
    EXPECT_TRUE(x.allEqual(0.5f));

    // A caller one bus short on each side: both counts are reported, the built-in nodes cannot
    // agree to a bus without a format, and the caller's one output bus gets silence.
    CapturingLogDestination log(LogLevel::Error);
    AudioBusArray<1> oneIn(a.buffer), oneOut(x.buffer);
    x.fill(7.0f);
    EXPECT_FALSE(graph->process(oneIn, oneOut));
    EXPECT_FALSE(graph->process(oneIn, oneOut));
    EXPECT_TRUE(log.contains("[AudioGraph] Input AudioBusList's number of audio buses (1) must match AudioGraph's "
                             "number of input buses (2)"));
    EXPECT_TRUE(log.contains("[AudioGraph] Output AudioBusList's number of audio buses (1) must match "
                             "AudioGraph's number of output buses (2)"));
    EXPECT_TRUE(log.contains("Could not set bus formats for source node: inputNode (Zentrova.GraphInput)"));
    EXPECT_TRUE(x.allEqual(0.0f));

    // Full lists again: the graph runs again.
    EXPECT_TRUE(graph->process(twoIn, twoOut));
    EXPECT_TRUE(x.allEqual(0.5f));
    EXPECT_FLOAT_EQ(sink.getSample(0, 0, 0), 0.25f);
}

TEST_F(AudioGraphProcessingTest, FixedRateGraphRunsWholeBlocksAtItsOwnRate) {
    build(ZVAnyMap{ { "sampleRate", ZVAny(48000u) }, { "bufferSize", ZVAny(256u) } });
    auto& gain = keep(std::make_unique<TestProcessorNode>(), "gain");
    auto& tap = keep(std::make_unique<TestSinkNode>(), "tap");
    connect(in(), gain);
    connect(gain, out());
    connect(gain, tap, 0u, 0u);
    ASSERT_TRUE(graph->start().isSuccess());

    constexpr double kRate = 44100.0;
    std::vector<float> received;
    size_t produced = 0;
    for (unsigned block : { 1u, 7u, 441u, 4096u, 441u, 7u, 1u }) {
        for (int repeat = 0; repeat < 4; ++repeat) {
            CallerBlock input(1, block, 44100), output(1, block, 44100);
            for (unsigned f = 0; f < block; ++f)
                input.storage[0][f] = static_cast<float>(std::sin(kTwoPi * 1000.0 * static_cast<double>(produced + f) / kRate));
            EXPECT_TRUE(graph->processBuffer(&input.buffer, &output.buffer));
            received.insert(received.end(), output.storage[0].begin(), output.storage[0].end());
            produced += block;
        }
    }
    ASSERT_EQ(received.size(), produced);
    EXPECT_EQ(tap.getLastBlockFormat(0), AudioBusFormat(48000, 1, 256));
    EXPECT_EQ(gain.getSetBusFormatsCalls(), 1u) << "the graph side never changes format";
    // Once started, the tone runs on at full level; growing caller blocks may restart it once.
    const auto first = std::find_if(received.begin(), received.end(), [](float s) { return s != 0.0f; });
    ASSERT_NE(first, received.end());
    const size_t settled = static_cast<size_t>(first - received.begin()) + 64;
    const size_t end = received.size() - (received.size() - settled) % 441;
    size_t full = 0, windows = 0;
    for (size_t start = settled; start + 441 <= end; start += 441, ++windows)
        full += std::abs(measureTone(received, start, 441, 1000.0, kRate).amplitude - 1.0) < 0.03 ? 1 : 0;
    EXPECT_GE(full + 3, windows);
}

// A running graph calls the bus form of single-bus processors itself: each gets bus 0 of its own
// sides, carrying the feeding output's buffer and its own pooled one, through format changes and
// a restart.
TEST_F(AudioGraphProcessingTest, SingleBusProcessorsGetTheirOwnBusesDirectly) {
    build();
    auto& first = keep(std::make_unique<SingleBusDoubler>(), "first");
    auto& second = keep(std::make_unique<SingleBusDoubler>(), "second");
    auto& probe = keep(std::make_unique<BufferProbe>(), "probe");
    connect(in(), first);
    connect(first, second);
    connect(second, out());
    connect(second, probe, 0u, 0u);
    ASSERT_TRUE(graph->start().isSuccess());

    unsigned blocks = 0;
    const auto runBlock = [&](unsigned channels, unsigned frames) {
        CallerBlock input(channels, frames, 48000), output(channels, frames, 48000);
        for (unsigned c = 0; c < channels; ++c)
            for (unsigned f = 0; f < frames; ++f)
                input.storage[c][f] = 0.001f * static_cast<float>(f) - 0.5f * static_cast<float>(c);
        ASSERT_TRUE(graph->processBuffer(&input.buffer, &output.buffer));
        ++blocks;
        EXPECT_EQ(first.calls, blocks);
        EXPECT_EQ(second.calls, blocks);
        ASSERT_NE(first.out, nullptr);
        EXPECT_EQ(second.in, first.out);
        EXPECT_EQ(probe.seen(0), second.out);
        EXPECT_NE(first.out, second.out);
        EXPECT_EQ(second.out->getNumberOfFrames(), frames);
        for (unsigned c = 0; c < channels; ++c)
            for (unsigned f = 0; f < frames; ++f)
                ASSERT_EQ(output.storage[c][f], 4.0f * input.storage[c][f]) << c << "/" << f;
    };
    runBlock(2, 64);
    runBlock(2, 64);
    runBlock(1, 256);
    ASSERT_TRUE(graph->stop().isSuccess());
    ASSERT_TRUE(graph->start().isSuccess());
    runBlock(2, 128);
}
