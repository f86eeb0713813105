// Subgraph nodes: an inner graph run as a processor, source or sink of an outer graph run by a
// manual engine; the fallbacks when there is no inner graph or its buses do not match; creation
// failures; and the inner graph's life in the object store.
#include <zentrova/nodes/SubgraphProcessorNode.h>
#include <zentrova/nodes/SubgraphSinkNode.h>
#include <zentrova/nodes/SubgraphSourceNode.h>

#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/GraphDescriptionCheck.h>
#include <zentrova/graph/NodeFactoryRegistry.h>

#include "../support/CapturingLogDestination.h"
#include "../support/TestSinkNode.h"
#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// Tests subgraph nodes in two ways. Some tests put the node into an outer graph and drive it block
// by block through a ManualRig, reading the result from the rig's output; others build the node
// alone with the factory and call its process, produce or consume directly, where the returned
// bool tells a processed block from a fallback. The helpers below write the inner graph
// descriptions for both. Object IDs differ from test to test, since tests look up inner nodes in a
// shared store by ID. One last test runs no audio and only checks descriptions.
class SubgraphNodeTest : public ::testing::Test {
protected:
    void SetUp() override { prepareNodeTests(); }
};

// An inner graph description: `nodes` and `connections` with the graph's own settings.
ZVAnyMap innerGraph(const std::string& id, ZVAnyVector nodes, ZVAnyVector connections,
                    ZVAnyMap settings = {}) {
    // `settings` is taken by value, so the entries are added to a copy and the caller's map stays
    // as it was. The result has the shape {id, config: {nodes, connections, other settings}},
    // which the subgraph nodes take under their "graph" key.
    settings.set("nodes", ZVAny(std::move(nodes)));
    settings.set("connections", ZVAny(std::move(connections)));
    return ZVAnyMap{{"id", ZVAny(id)}, {"config", ZVAny(settings)}};
}

ZVAny gainEntry(const std::string& id, float gain) {
    return ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.Gain")},
                          {"id", ZVAny(id)},
                          {"properties", ZVAny(ZVAnyMap{{"gain", ZVAny(gain)}})}});
}

// input -> gain -> output, inside a graph of the given ID.
ZVAnyMap innerGain(const std::string& graphID, const std::string& gainID, float gain) {
    // "inputNode" and "outputNode" are the ends of the inner graph, here with one bus each. Tests
    // rely on this 1-in, 1-out shape both to match a node and, with other bus counts on the node,
    // to mismatch it on purpose.
    return innerGraph(graphID, {gainEntry(gainID, gain)},
                      {connection("inputNode", 0, gainID, 0), connection(gainID, 0, "outputNode", 0)});
}

// The node built by the node factory from a description, owned by the test.
template <typename NodeClass>
std::unique_ptr<NodeClass> buildNode(const std::string& type, const ZVAnyMap& config) {
    Result<ZentrovaObject*> created =
        NodeFactoryRegistry::createNode(ZVAnyMap{{"type", ZVAny(type)}, {"config", ZVAny(config)}}, nullptr);
    // A failed creation becomes an exception that carries the factory's message, so tests can
    // expect the throw and compare its text.
    if (created.isError())
        throw std::runtime_error(created.error().message);
    // `NodeClass` has to fit `type`: for another class the dynamic_cast gives null and the test
    // would hold an empty pointer.
    return std::unique_ptr<NodeClass>(dynamic_cast<NodeClass*>(created.value()));
}

} // namespace

// The two channels get different values, 0.8 and -0.25, so swapped or merged channels would show.
// With the gain of 0.5 they must come out as 0.4 and -0.125, in three blocks running, each with
// freshly written input.
TEST_F(SubgraphNodeTest, AProcessorRunsTheOuterBlockThroughItsInnerGain) {
    ManualRig rig("sub-proc-engine",
                  graphOf("sub-proc-outer",
                          {nodeEntry("Zentrova.SubgraphProcessor", "sub",
                                     {{"graph", ZVAny(innerGain("sub-proc-inner", "sub-proc-gain", 0.5f))}})},
                          {connection("inputNode", 0, "sub", 0), connection("sub", 0, "outputNode", 0)}),
                  2, 128);
    for (int block = 0; block < 3; ++block) {
        rig.input.fillChannel(0, 0.8f);
        rig.input.fillChannel(1, -0.25f);
        ASSERT_TRUE(rig.process());
        EXPECT_TRUE(rig.output.channelEquals(0, 0.8f * 0.5f));
        EXPECT_TRUE(rig.output.channelEquals(1, -0.25f * 0.5f));
    }
}

TEST_F(SubgraphNodeTest, AnInnerNodesPropertySetByURIChangesTheOutput) {
    ManualRig rig(
        "sub-uri-engine",
        graphOf("sub-uri-outer",
                {nodeEntry("Zentrova.SubgraphProcessor", "sub-uri",
                           {{"graph", ZVAny(innerGain("sub-uri-inner", "sub-uri-gain", 1.0f))}})},
                {connection("inputNode", 0, "sub-uri", 0), connection("sub-uri", 0, "outputNode", 0)}),
        1, 64);
    // First a block at gain 1, where 0.5 comes out as 0.5. It proves that the later change comes
    // from the property and not from the starting state.
    rig.input.fill(0.5f);
    ASSERT_TRUE(rig.process());
    EXPECT_TRUE(rig.output.allEqual(0.5f));

    // The inner gain hangs below the subgraph node, which hangs below the outer graph.
    Node& gain = storedNode<Node>("sub-uri-gain");
    const std::string uri = gain.getURI();
    EXPECT_NE(uri.find("sub-uri.sub-uri-inner.sub-uri-gain"), std::string::npos) << uri;
    // The ramp length is set to 0 before the gain, so that the new gain is not approached
    // gradually over the following blocks.
    ASSERT_TRUE(Zentrova::setValue(uri, "rampDurationMs", ZVAny(0)).isSuccess());
    ASSERT_TRUE(Zentrova::setValue(uri, "gain", ZVAny(0.25f)).isSuccess());
    // Two blocks run before the output is read, and only the state after the second counts: 0.5 *
    // 0.25 = 0.125.
    rig.process();
    rig.process();
    EXPECT_TRUE(rig.output.allEqual(0.5f * 0.25f));
}

TEST_F(SubgraphNodeTest, AProcessorWhoseBusesDoNotMatchTheInnerGraphPassesItsInputsThrough) {
    // Two inputs and three outputs around an inner graph of one input and one output.
    auto node = buildNode<SubgraphProcessorNode>(
        "Zentrova.SubgraphProcessor",
        {{"numberOfInputs", ZVAny(2u)},
         {"numberOfOutputs", ZVAny(3u)},
         {"graph", ZVAny(innerGain("sub-mismatch-inner", "sub-mismatch-gain", 0.5f))}});
    Block a(1, 32), b(1, 32), out0(1, 32), out1(1, 32), out2(1, 32);
    a.fill(0.3f);
    b.fill(-0.6f);
    // The outputs start at 9, a value that no input holds, so an output the node failed to write
    // would be noticed.
    out0.fill(9.0f);
    out1.fill(9.0f);
    out2.fill(9.0f);
    AudioBusVector inputs = busesOver({&a, &b});
    AudioBusVector outputs = busesOver({&out0, &out1, &out2});
    // False means that the inner graph did not process the block, yet the outputs are still
    // written: input i goes to output i without the gain of 0.5. Output 0 therefore gets 0.3 and
    // not 0.15.
    EXPECT_FALSE(node->process(inputs, outputs));
    EXPECT_TRUE(out0.allEqual(0.3f));
    EXPECT_TRUE(out1.allEqual(-0.6f));
    // No input of its index: silence, not what the buffer held.
    EXPECT_TRUE(out2.allEqual(0.0f));
    EXPECT_TRUE(a.allEqual(0.3f));
}

TEST_F(SubgraphNodeTest, WithoutAGraphASourceIsSilentAndASinkLeavesItsInputForOtherReaders) {
    // An empty configuration is valid for all three node types: creation succeeds and only the
    // block calls report false.
    auto source = buildNode<SubgraphSourceNode>("Zentrova.SubgraphSource", {});
    auto sink = buildNode<SubgraphSinkNode>("Zentrova.SubgraphSink", {});
    auto processor = buildNode<SubgraphProcessorNode>("Zentrova.SubgraphProcessor", {});
    Block out(2, 16), in(2, 16), copy(2, 16);
    out.fill(7.0f);
    in.fill(0.75f);
    AudioBusVector outputs = busesOver({&out});
    AudioBusVector inputs = busesOver({&in});
    // The source has to overwrite the 7 in its buffer with zeros even though it reports false,
    // since a reader would otherwise play what was left there.
    EXPECT_FALSE(source->produce(outputs));
    EXPECT_TRUE(out.allEqual(0.0f));
    EXPECT_FALSE(sink->consume(inputs));
    EXPECT_TRUE(in.allEqual(0.75f));
    AudioBusVector copies = busesOver({&copy});
    // The processor passes its input on instead of going silent, so 0.75 must arrive in `copy`.
    EXPECT_FALSE(processor->process(inputs, copies));
    EXPECT_TRUE(copy.allEqual(0.75f));
}

TEST_F(SubgraphNodeTest, ASinkWithoutAGraphInAnOuterGraphLeavesTheInputToTheOtherReader) {
    // The caller's input feeds both the sink and the output; whatever order they run in, the output
    // carries the input.
    ManualRig rig(
        "sub-sink-engine",
        graphOf("sub-sink-outer", {nodeEntry("Zentrova.SubgraphSink", "sub-sink")},
                {connection("inputNode", 0, "sub-sink", 0), connection("inputNode", 0, "outputNode", 0)}),
        2, 64);
    // If the idle sink cleared the shared input, the output would be zero whenever the sink ran
    // first. Reading 0.4 shows that it leaves those samples alone.
    rig.input.fill(0.4f);
    ASSERT_TRUE(rig.process());
    EXPECT_TRUE(rig.output.allEqual(0.4f));
}

TEST_F(SubgraphNodeTest, ASourceWithOneOfTwoOutputsConnectedNegotiatesAndPlays) {
    // The inner graph: a constant source on its first output; the outer graph uses only that one.
    const ZVAnyMap inner = innerGraph("sub-two-inner", {constantSource("sub-two-tone", 0.2f, 1, 64)},
                                      {connection("sub-two-tone", 0, "outputNode", 0)},
                                      ZVAnyMap{{"numberOfOutputs", ZVAny(2u)}});
    // The node and its inner graph both declare two outputs, so their bus counts agree and the
    // fallback for a mismatch is not taken. Output 1 is left without a connection on both sides,
    // and this must not stop output 0 from playing 0.2.
    ManualRig rig("sub-two-engine",
                  graphOf("sub-two-outer",
                          {nodeEntry("Zentrova.SubgraphSource", "sub-two",
                                     {{"numberOfOutputs", ZVAny(2u)}, {"graph", ZVAny(inner)}})},
                          {connection("sub-two", 0, "outputNode", 0)}),
                  1, 64);
    for (int block = 0; block < 2; ++block) {
        ASSERT_TRUE(rig.process(false));
        EXPECT_TRUE(rig.output.allEqual(0.2f)) << rig.output.storage[0][0];
    }
}

TEST_F(SubgraphNodeTest, ASinkRunsItsInnerGraphOnTheOuterInput) {
    // The inner graph hands the outer input to a recording sink.
    const ZVAnyMap inner = innerGraph("sub-rec-inner", {nodeEntry("Test.Sink", "sub-rec-sink")},
                                      {connection("inputNode", 0, "sub-rec-sink", 0)});
    ManualRig rig("sub-rec-engine",
                  graphOf("sub-rec-outer",
                          {nodeEntry("Zentrova.SubgraphSink", "sub-rec", {{"graph", ZVAny(inner)}})},
                          {connection("inputNode", 0, "sub-rec", 0)}),
                  1, 64);
    rig.input.fill(0.125f);
    ASSERT_TRUE(rig.process());
    // The recording sink was created inside the inner graph, so the test has no pointer to it and
    // fetches it from the store by its ID.
    auto& sink = storedNode<TestSinkNode>("sub-rec-sink");
    // One outer block must run the inner graph exactly once. Frame 63 is the last of the 64, so
    // finding 0.125 there shows that the block arrived up to its end.
    EXPECT_EQ(sink.getConsumeCalls(), 1u);
    EXPECT_EQ(sink.getSample(0, 0, 63), 0.125f);
}

TEST_F(SubgraphNodeTest, GraphsThatCannotBeBuiltFailTheNodesCreation) {
    CapturingLogDestination log;
    // Not a map at all.
    EXPECT_THROW(buildNode<SubgraphProcessorNode>("Zentrova.SubgraphProcessor", {{"graph", ZVAny(3)}}),
                 std::runtime_error);
    // A map whose configuration is not a map.
    try {
        buildNode<SubgraphSourceNode>("Zentrova.SubgraphSource",
                                      {{"graph", ZVAny(ZVAnyMap{{"configuration", ZVAny(5)}})}});
        // Reached only when no exception was thrown. Without it the test would pass silently if
        // the node were built after all.
        FAIL() << "the source was built";
    } catch (const std::runtime_error& e) {
        // The text is the factory's error message, carried over unchanged by buildNode. The same
        // failure must also appear in the log, under the node's class name.
        EXPECT_STREQ(e.what(), "Could not create graph in SubgraphSourceNode.");
    }
    EXPECT_TRUE(log.contains("[SubgraphSourceNode] Could not create graph."));
    // More buses than the host's limit allows.
    const ResourceLimits::Settings before = ResourceLimits::get();
    // The limits are shared by the whole process, so the test changes a copy and keeps `before` to
    // put them back.
    ResourceLimits::Settings limits = before;
    limits.maxBusesPerNode = 64;
    ResourceLimits::set(limits);
    // 100000 inputs against a limit of 64. The expectation does not end the test when it fails, so
    // the old limits are restored below in either case.
    EXPECT_THROW(buildNode<SubgraphSinkNode>("Zentrova.SubgraphSink", {{"numberOfInputs", ZVAny(100000u)}}),
                 std::runtime_error);
    ResourceLimits::set(before);
}

TEST_F(SubgraphNodeTest, UnknownKeysAreLoggedAndTheBusCountsAreNot) {
    CapturingLogDestination log;
    auto sink = buildNode<SubgraphSinkNode>("Zentrova.SubgraphSink",
                                            {{"numberOfInputs", ZVAny(2u)}, {"colour", ZVAny("blue")}});
    // The known key must be applied, not merely accepted without a log line.
    EXPECT_EQ(sink->getNumberOfInputs(), 2u);
    EXPECT_TRUE(log.contains("[SubgraphSinkNode] Unknown parameter: colour"));
    // This has to come before the source is built: the source logs the same words for the same
    // key, and the capture keeps the lines of both nodes.
    EXPECT_FALSE(log.contains("Unknown parameter: numberOfInputs"));
    // A source has no inputs: the key is not its own.
    auto source = buildNode<SubgraphSourceNode>("Zentrova.SubgraphSource", {{"numberOfInputs", ZVAny(2u)}});
    EXPECT_TRUE(log.contains("[SubgraphSourceNode] Unknown parameter: numberOfInputs"));
}

TEST_F(SubgraphNodeTest, AnInnerGraphThatIsNotRunningTakesTheFallback) {
    auto node = buildNode<SubgraphProcessorNode>(
        "Zentrova.SubgraphProcessor",
        {{"graph", ZVAny(innerGain("sub-stopped-inner", "sub-stopped-gain", 0.5f))}});
    Block in(1, 8), out(1, 8);
    in.fill(0.5f);
    AudioBusVector inputs = busesOver({&in});
    AudioBusVector outputs = busesOver({&out});
    // A freshly built node has its inner graph running already: 0.5 * 0.5 gives 0.25 and true.
    EXPECT_TRUE(node->process(inputs, outputs));
    EXPECT_TRUE(out.allEqual(0.25f));
    // Stopping only the inner graph leaves the node usable. The next block returns false and
    // carries the plain input, so `out` moves from 0.25 to 0.5.
    ASSERT_TRUE(node->getAudioGraph()->stop().isSuccess());
    EXPECT_FALSE(node->process(inputs, outputs));
    EXPECT_TRUE(out.allEqual(0.5f));
}

TEST_F(SubgraphNodeTest, DestroyingTheNodeTakesItsInnerGraphAndNodesOutOfTheStore) {
    auto node = buildNode<SubgraphProcessorNode>(
        "Zentrova.SubgraphProcessor", {{"graph", ZVAny(innerGain("sub-life-inner", "sub-life-gain", 1.0f))}});
    // Both the inner graph and the node inside it are registered under their own IDs as soon as
    // the outer node exists. Checking this first gives the later absence its meaning.
    ASSERT_TRUE(isStored("sub-life-inner"));
    ASSERT_TRUE(isStored("sub-life-gain"));
    ASSERT_NE(node->getAudioGraph(), nullptr);
    EXPECT_TRUE(node->getAudioGraph()->isRunning());
    // The inner graph names the subgraph node as its parent, which is what places it below that
    // node in the URI path.
    EXPECT_EQ(node->getAudioGraph()->getParentObject(), node.get());
    node.reset();
    EXPECT_FALSE(isStored("sub-life-inner"));
    EXPECT_FALSE(isStored("sub-life-gain"));
}

TEST_F(SubgraphNodeTest, AGraphSetByTheApplicationStaysTheApplications) {
    // Built without a graph, so the one that the node runs below can only be the one handed over
    // by setAudioGraph.
    auto node = buildNode<SubgraphProcessorNode>("Zentrova.SubgraphProcessor", {});
    AudioGraph graph(2, 256, 0, 256);
    graph.setObjectID("sub-app-graph");
    ASSERT_TRUE(
        graph.connect(ZVAnyMap{{"sourceNode", ZVAny("inputNode")}, {"destinationNode", ZVAny("outputNode")}})
            .isSuccess());
    // The test starts the graph itself before handing it over, and stops it itself at the end.
    ASSERT_TRUE(graph.start().isSuccess());
    node->setAudioGraph(&graph);
    Block in(1, 16), out(1, 16);
    in.fill(0.6f);
    AudioBusVector inputs = busesOver({&in});
    AudioBusVector outputs = busesOver({&out});
    EXPECT_TRUE(node->process(inputs, outputs));
    EXPECT_TRUE(out.allEqual(0.6f));
    // The node must go first, because it still refers to `graph`, a local that is declared later
    // and would be destroyed before it. Afterwards the graph has to be running still, and stopping
    // it must succeed: the node neither stopped nor destroyed it.
    node.reset();
    EXPECT_TRUE(graph.isRunning());
    EXPECT_TRUE(graph.stop().isSuccess());
}

// A subgraph that works says nothing; one whose blocks pass its input through unprocessed says so
// once, naming the node and the bus counts on both sides.
TEST_F(SubgraphNodeTest, AValidSubgraphWarnsOfNothingAndOneThatPassesItsInputThroughWarnsOnce) {
    // The capture covers both halves of the test, so the first half must leave it empty for the
    // count of one at the end to hold.
    CapturingLogDestination log(LogLevel::Warning);
    {
        // The rig has a scope of its own so that its teardown is over before the log is checked; a
        // warning on the way down would count too.
        ManualRig rig("sub-quiet-engine",
                      graphOf("sub-quiet-outer",
                              {nodeEntry("Zentrova.SubgraphProcessor", "quiet",
                                         {{"graph", ZVAny(innerGain("sub-quiet-inner", "sub-quiet-gain", 0.5f))}})},
                              {connection("inputNode", 0, "quiet", 0), connection("quiet", 0, "outputNode", 0)}),
                      1, 64);
        rig.input.fill(0.5f);
        ASSERT_TRUE(rig.process());
        EXPECT_TRUE(rig.output.allEqual(0.25f));
    }
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front().second;

    // Only the input count differs, 2 on the node against 1 in its graph, and that is enough for
    // the whole node to pass its input through. The output then shows 0.5, where the inner gain
    // would have made it 0.25.
    ManualRig rig("sub-through-engine",
                  graphOf("sub-through-outer",
                          {nodeEntry("Zentrova.SubgraphProcessor", "through",
                                     {{"numberOfInputs", ZVAny(2u)},
                                      {"graph", ZVAny(innerGain("sub-through-inner", "sub-through-gain", 0.5f))}})},
                          {connection("inputNode", 0, "through", 0), connection("through", 0, "outputNode", 0)}),
                  1, 64);
    rig.input.fill(0.5f);
    for (int block = 0; block < 3; ++block) {
        rig.process();
        EXPECT_TRUE(rig.output.allEqual(0.5f)) << "passed through";
    }
    // Three blocks were passed through but only one line may be logged: the warning is given once
    // and not for each block.
    ASSERT_EQ(log.lines().size(), 1u) << log.lines().back().second;
    EXPECT_EQ(log.lines().front().second, "[SubgraphProcessorNode] Node 'through' passes its input through "
                                          "unprocessed: it has 2 input and 1 output buses, its graph 1 and 1.");
}

// An output bus of an inner graph that no connection reaches is told as one of the graph around it
// is: the node's output gets silence there.
TEST_F(SubgraphNodeTest, AnInnerOutputWithoutAConnectionIsWarnedOfAsTheOuterGraphsAre) {
    const ZVAnyMap inner = innerGraph("sub-idle-inner", {gainEntry("sub-idle-gain", 0.5f)},
                                      {connection("inputNode", 0, "sub-idle-gain", 0),
                                       connection("sub-idle-gain", 0, "outputNode", 0)},
                                      {{"numberOfOutputs", ZVAny(2u)}});
    // Output 1 of the node is unconnected in the outer graph as well, yet just the one warning
    // about the inner bus is expected.
    const ZVAnyMap outer = graphOf(
        "sub-idle-outer",
        {nodeEntry("Zentrova.SubgraphProcessor", "idle", {{"numberOfOutputs", ZVAny(2u)}, {"graph", ZVAny(inner)}})},
        {connection("inputNode", 0, "idle", 0), connection("idle", 0, "outputNode", 0)});
    std::vector<std::string> warnings;
    // The check works on the description alone, without building a node. It returns nullopt when
    // it finds no error, while warnings go into the vector, so a description can be accepted and
    // still be warned about.
    EXPECT_EQ(GraphDescriptionCheck::check(outer, &warnings), std::nullopt);
    EXPECT_EQ(warnings, std::vector<std::string>{"Node 'idle' (Zentrova.SubgraphProcessor), in its graph: output "
                                                 "bus 1 receives no connection: the node's output 1 gets silence"});

    // Every inner output fed: nothing to say.
    warnings.clear();
    // Node and inner graph have one output each here, and the inner one is fed by the gain, so no
    // bus is left to fall silent.
    const ZVAnyMap fed = graphOf(
        "sub-fed-outer",
        {nodeEntry("Zentrova.SubgraphProcessor", "fed", {{"graph", ZVAny(innerGain("sub-fed-inner", "sub-fed-gain", 1))}})},
        {connection("inputNode", 0, "fed", 0), connection("fed", 0, "outputNode", 0)});
    EXPECT_EQ(GraphDescriptionCheck::check(fed, &warnings), std::nullopt);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}
