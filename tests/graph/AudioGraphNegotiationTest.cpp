// Format negotiation as blocks see it: the order the nodes are visited in, formats carried along
// connections, and the three kinds of failure with the texts that name the node at fault.
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/AudioGraphInputNode.h>
#include <zentrova/graph/AudioGraphOutputNode.h>

#include "../support/CapturingLogDestination.h"
#include "../support/TestProcessorNode.h"
#include "../support/TestSourceNode.h"
#include "GraphBlocks.h"
#include "GraphTestSetup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

class AudioGraphNegotiationTest : public ::testing::Test {
protected:
    // Declared above graph, so its constructor runs before the graph is built and its destructor
    // after the graph is gone.
    PreparedGraphTests prepared_;

    // A fixture node built by type, so that display names carry the type.
    template <typename T> T& add(const std::string& type, const std::string& id, const ZVAnyMap& configuration = {}) {
        const Result<std::string> added = graph.addNode(
            ZVAnyMap{ { "type", ZVAny(type) }, { "id", ZVAny(id) }, { "config", ZVAny(configuration) } });
        EXPECT_TRUE(added.isSuccess());
        // The cast is not checked at run time: T has to be the class that the type name creates.
        // The node is looked up in the graph by ID, and the caller gets only a reference to it.
        return static_cast<T&>(*graph.getAudioNodeByID(id));
    }
    void connect(AudioNode& source, AudioNode& destination, std::optional<uint32_t> sourceBus = std::nullopt,
                 std::optional<uint32_t> destinationBus = std::nullopt) {
        // A failed ASSERT leaves just this helper; the test that called it carries on.
        ASSERT_TRUE(graph.connect(source, sourceBus, destination, destinationBus).isSuccess());
    }
    // The result is dereferenced unchecked, so the node must already belong to the graph.
    uint32_t vertex(const Node& node) { return *graph.getVertex(node); }
    // Runs one block and answers the error line it logged, if any.
    std::string runBlock(CallerBlock* input, CallerBlock* output) {
        // The capture lives for this one call, so lines from start() or earlier blocks are not
        // seen. The block's own result is dropped; an empty string means that no error was logged,
        // and of several lines only the first is returned.
        CapturingLogDestination log(LogLevel::Error);
        graph.processBuffer(input ? &input->buffer : nullptr, output ? &output->buffer : nullptr);
        return log.lines().empty() ? "" : log.lines()[0].second;
    }
    void TearDown() override {
        // Stopping a graph that is not running is an error, and a test may end before it has
        // started its graph.
        if (graph.isRunning())
            graph.stop();
    }

    AudioGraph graph{ "g", ZVAnyMap() };
};

const std::string kPrefix = "[AudioGraph] Could not set audio formats for all nodes: ";

} // namespace

TEST_F(AudioGraphNegotiationTest, GeneratorTakesItsFormatFromTheProcessorTheOutputSet) {
    auto& generator = add<TestSourceNode>("Test.Source", "generator", ZVAnyMap{ { "behaviour", ZVAny("unset") } });
    auto& processor = add<TestProcessorNode>("Test.Processor", "processor");
    connect(generator, processor);
    connect(processor, graph.getOutputNode());
    ASSERT_TRUE(graph.start().isSuccess());
    CallerBlock output(2, 64, 44100);
    EXPECT_EQ(runBlock(nullptr, &output), "");
    // With no input buffer the output node is the only end with a format, so the visit runs
    // against the flow of samples. The caller's 44100 Hz, 2 channels and 64 frames pass from the
    // output to the processor and from there to the generator.
    EXPECT_EQ(graph.getNegotiationOrder(),
              (std::vector<uint32_t>{ vertex(graph.getOutputNode()), vertex(processor), vertex(generator) }));
    // Set on entry by the processor: a generator that sets nothing still agrees.
    EXPECT_EQ(generator.getNegotiatedFormats(), (std::vector<AudioBusFormat>{ AudioBusFormat(44100, 2, 64) }));
    EXPECT_EQ(generator.getProduceCalls(), 1u);
}

TEST_F(AudioGraphNegotiationTest, ProcessorRefusingDifferentRatesIsNamedWithBothSides) {
    auto& processor = add<TestProcessorNode>("Test.Processor", "p");
    connect(graph.getInputNode(), processor);
    connect(processor, graph.getOutputNode());
    ASSERT_TRUE(graph.start().isSuccess());
    // Each end takes its format from its own caller buffer, so the processor between them is given
    // 48000 on one side and 44100 on the other.
    CallerBlock input(1, 64, 48000), output(1, 64, 44100);
    output.fill(7.0f);
    EXPECT_EQ(runBlock(&input, &output),
              kPrefix + "Could not set audio format for node 'p (Test.Processor)': Could not set bus formats for "
                        "processor node: p (Test.Processor) input bus formats: [(sampleRate: 48000, "
                        "numberOfChannels: 1, numberOfFrames: 64)] output bus formats: [(sampleRate: 44100, "
                        "numberOfChannels: 1, numberOfFrames: 64)]");
    // The output was filled with 7 beforehand, so the zeros were written by the refused block.
    EXPECT_TRUE(output.allEqual(0.0f));
    EXPECT_EQ(processor.getProcessCalls(), 0u);
}

TEST_F(AudioGraphNegotiationTest, UnconnectedSecondInputMustBeSetByTheNodeItself) {
    for (const char* behaviour : { "unset", "accept" }) {
        // Each behaviour gets a graph of its own, so the second run starts without formats or
        // failures from the first.
        AudioGraph local("local", ZVAnyMap());
        const Result<std::string> added = local.addNode(ZVAnyMap{
            { "type", ZVAny("Test.Processor") }, { "id", ZVAny(std::string("mixer-") + behaviour) },
            { "config", ZVAny(ZVAnyMap{ { "numberOfInputs", ZVAny(2u) }, { "behaviour", ZVAny(behaviour) } }) } });
        ASSERT_TRUE(added.isSuccess());
        AudioNode& mixer = *local.getAudioNodeByID(added.value());
        // Naming bus 0 leaves input bus 1 without a connection, so no neighbour can give it a
        // format. With "unset" it stays empty and the block fails; with "accept" the block runs.
        ASSERT_TRUE(local.connect(local.getInputNode(), std::nullopt, mixer, 0u).isSuccess());
        ASSERT_TRUE(local.connect(mixer, std::nullopt, local.getOutputNode(), std::nullopt).isSuccess());
        ASSERT_TRUE(local.start().isSuccess());
        CallerBlock input(1, 32, 48000), output(1, 32, 48000);
        CapturingLogDestination log(LogLevel::Error);
        const bool ran = local.processBuffer(&input.buffer, &output.buffer);
        if (std::string(behaviour) == "unset") {
            EXPECT_FALSE(ran);
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_EQ(log.lines()[0].second, kPrefix + "Could not set audio format for node 'mixer-unset "
                                                       "(Test.Processor)': Node did not set input bus format.");
        } else {
            EXPECT_TRUE(ran);
            EXPECT_TRUE(log.lines().empty());
        }
        // TearDown stops only the fixture's graph, so this one is stopped by hand.
        local.stop();
    }
}

TEST_F(AudioGraphNegotiationTest, GraphWithoutBuiltInConnectionsNegotiatesNothing) {
    auto& source = add<TestSourceNode>("Test.Source", "source");
    auto& processor = add<TestProcessorNode>("Test.Processor", "processor");
    connect(source, processor);
    ASSERT_TRUE(graph.start().isSuccess());
    CallerBlock output(1, 32, 48000);
    // The two nodes are connected to each other but not to the input or output node, where
    // negotiation begins. The block succeeds all the same, with an empty order and without asking
    // the processor for formats.
    EXPECT_TRUE(graph.processBuffer(nullptr, &output.buffer));
    EXPECT_TRUE(graph.getNegotiationOrder().empty());
    EXPECT_EQ(processor.getSetBusFormatsCalls(), 0u);
}

TEST_F(AudioGraphNegotiationTest, EndsSetIndependentlyToDifferentFormatsAreAMismatch) {
    connect(graph.getInputNode(), graph.getOutputNode());
    ASSERT_TRUE(graph.start().isSuccess());
    // Rate and frames are equal; only the channel counts, 2 and 1, differ. No node lies between
    // the two ends to refuse them, so the graph itself finds the mismatch on the connection and
    // names its source node.
    CallerBlock input(2, 32, 48000), output(1, 32, 48000);
    EXPECT_EQ(runBlock(&input, &output),
              kPrefix + "Could not set audio format for node 'inputNode (Zentrova.GraphInput)': Source and "
                        "destination bus formats do not match for connection: inputNode (Zentrova.GraphInput) -> "
                        "outputNode (Zentrova.GraphOutput)");
}
