// A started graph in its steady state allocates nothing per block: after the first block (which
// negotiates, and on a fixed-rate graph builds the FIFOs) and after a renegotiation has settled,
// directly and through the fixed-rate resampler; also a caller whose formats change on every block.
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/AudioGraphInputNode.h>
#include <zentrova/graph/AudioGraphOutputNode.h>

#include "../support/AllocationCounter.h"
#include "../support/TestProcessorNode.h"
#include "../support/TestSinkNode.h"
#include "../support/TestSourceNode.h"
#include "GraphBlocks.h"
#include "GraphTestSetup.h"

#include <gtest/gtest.h>

using namespace zentrova;
using namespace zentrova::test;

namespace {

uint64_t allocationsOver(AudioGraph& graph, CallerBlock* input, CallerBlock& output, int blocks) {
    AllocationCounter counter;
    for (int b = 0; b < blocks; ++b)
        graph.processBuffer(input != nullptr ? &input->buffer : nullptr, &output.buffer);
    return counter.getAllocationCount();
}

} // namespace

TEST(AudioGraphAllocations, SteadyBlocksAllocateNothingDirectOrAtAFixedRate) {
    prepareGraphTests();
    for (bool fixedRate : { false, true }) {
        TestProcessorNode gain;
        TestSinkNode tap;
        TestSourceNode generator;
        TestProcessorNode mixer(2, 1);
        gain.setObjectID("gain");
        tap.setObjectID("tap");
        generator.setObjectID("generator");
        mixer.setObjectID("mixer");
        ZVAnyMap configuration;
        if (fixedRate) {
            configuration.set("sampleRate", ZVAny(48000u));
            configuration.set("bufferSize", ZVAny(256u));
        }
        AudioGraph graph("alloc", configuration);
        for (Node* node : std::initializer_list<Node*>{ &gain, &tap, &generator, &mixer })
            ASSERT_TRUE(graph.addNode(*node, false).isSuccess());
        ASSERT_TRUE(graph.connect(graph.getInputNode(), std::nullopt, gain, std::nullopt).isSuccess());
        ASSERT_TRUE(graph.connect(gain, 0u, mixer, 0u).isSuccess());
        ASSERT_TRUE(graph.connect(generator, 0u, mixer, 1u).isSuccess());
        ASSERT_TRUE(graph.connect(gain, 0u, tap, 0u).isSuccess());
        ASSERT_TRUE(graph.connect(mixer, std::nullopt, graph.getOutputNode(), std::nullopt).isSuccess());
        ASSERT_TRUE(graph.start().isSuccess());

        CallerBlock input(2, 441, 44100), output(2, 441, 44100);
        input.fill(0.25f);
        EXPECT_TRUE(graph.processBuffer(&input.buffer, &output.buffer));
        allocationsOver(graph, &input, output, 20);
        EXPECT_EQ(allocationsOver(graph, &input, output, 200), 0u) << "fixed rate " << fixedRate;

        // A new caller shape renegotiates (or rebuilds a FIFO) once; then it is quiet again.
        CallerBlock mono(1, 512, 48000), monoOut(1, 512, 48000);
        graph.processBuffer(&mono.buffer, &monoOut.buffer);
        allocationsOver(graph, &mono, monoOut, 20);
        EXPECT_EQ(allocationsOver(graph, &mono, monoOut, 200), 0u) << "fixed rate " << fixedRate;
        EXPECT_GT(gain.getProcessCalls(), 400u);
        ASSERT_TRUE(graph.stop().isSuccess());
    }
}

TEST(AudioGraphAllocations, RenegotiatingOnEveryBlockAllocatesNothingEither) {
    prepareGraphTests();
    TestSourceNode generator;
    generator.setObjectID("generator");
    AudioGraph graph("alloc-every-block", ZVAnyMap());
    ASSERT_TRUE(graph.addNode(generator, false).isSuccess());
    ASSERT_TRUE(graph.connect(generator, std::nullopt, graph.getOutputNode(), std::nullopt).isSuccess());
    ASSERT_TRUE(graph.start().isSuccess());
    // A caller whose output alternates between two block lengths changes its formats on every
    // block, and each block negotiates again. (The input bus it also hands does not count: the
    // input node has no connection.)
    CallerBlock input(1, 128, 48000), output(1, 128, 48000), shorterInput(1, 64, 48000), shorter(1, 64, 48000);
    const auto alternating = [&](int blocks) {
        AllocationCounter counter;
        for (int b = 0; b < blocks; ++b) {
            const bool even = b % 2 == 0;
            graph.processBuffer(even ? &shorterInput.buffer : &input.buffer, even ? &shorter.buffer : &output.buffer);
        }
        return counter.getAllocationCount();
    };
    graph.processBuffer(&input.buffer, &output.buffer);
    alternating(6);
    const uint32_t before = generator.getSetBusFormatsCalls();
    EXPECT_EQ(alternating(100), 0u);
    EXPECT_EQ(generator.getSetBusFormatsCalls(), before + 100);
    // Steady again: no further negotiation, however many input buses the caller hands.
    allocationsOver(graph, &input, output, 3);
    const uint32_t settled = generator.getSetBusFormatsCalls();
    EXPECT_EQ(allocationsOver(graph, &input, output, 50), 0u);
    EXPECT_EQ(generator.getSetBusFormatsCalls(), settled);
    ASSERT_TRUE(graph.stop().isSuccess());
}

// A negotiation that keeps failing is tried again on every block: only a streak's first failure,
// which is logged, builds the failure's text; the retries allocate nothing.
TEST(AudioGraphAllocations, ANegotiationThatKeepsFailingBuildsNoTextBetweenItsLoggedOccurrences) {
    prepareGraphTests();
    TestProcessorNode gain;
    TestSinkNode refusing(1, FormatBehaviour::Refuse);
    gain.setObjectID("gain");
    refusing.setObjectID("refusing");
    AudioGraph graph("alloc-refused", ZVAnyMap());
    ASSERT_TRUE(graph.addNode(gain, false).isSuccess());
    ASSERT_TRUE(graph.addNode(refusing, false).isSuccess());
    ASSERT_TRUE(graph.connect(graph.getInputNode(), std::nullopt, gain, std::nullopt).isSuccess());
    ASSERT_TRUE(graph.connect(gain, std::nullopt, refusing, std::nullopt).isSuccess());
    ASSERT_TRUE(graph.start().isSuccess());
    CallerBlock input(1, 128, 48000), output(1, 128, 48000);
    input.fill(0.25f);
    EXPECT_FALSE(graph.processBuffer(&input.buffer, &output.buffer)); // logged
    const uint32_t before = refusing.getSetBusFormatsCalls();
    EXPECT_EQ(allocationsOver(graph, &input, output, 100), 0u);
    EXPECT_EQ(refusing.getSetBusFormatsCalls(), before + 100) << "the streak tries again on every block";
    ASSERT_TRUE(graph.stop().isSuccess());
}
