// Every type the built-in node factory registers: built from an empty configuration, described by
// its own type information under the name of its row, and running its steady-state blocks inside
// a graph without a single heap allocation.
#include <zentrova/builtin/ZentrovaNodeFactory.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/graph/Node.h>
#include <zentrova/nodes/VoiceActivityDetectorNode.h>

#include "../support/AllocationCounter.h"
#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

ZVAnyMap objectState(Node& node) {
    return ZVAny::convert<ZVAnyMap>(node.callAction("getState", {}).value());
}

// Graph configurations that run a node of each audio type in its steady state, fed from a stereo
// caller input and writing to a stereo caller output where it has buses for them.
ZVAnyMap steadyGraph(const std::string& type) {
    const std::string fq = "Zentrova." + type;
    ZVAnyVector nodes{nodeEntry(fq, "n")};
    ZVAnyVector connections;
    auto link = [&](const char* from, unsigned fromBus, const char* to, unsigned toBus) {
        connections.push_back(connection(from, fromBus, to, toBus));
    };
    if (type == "ChannelSplitter") {
        nodes.push_back(nodeEntry("Zentrova.MonoBusMerger", "m"));
        link("inputNode", 0, "n", 0);
        link("n", 0, "m", 0);
        link("n", 1, "m", 1);
        link("m", 0, "outputNode", 0);
    } else if (type == "MonoBusMerger" || type == "MonoToMultiChannel") {
        nodes.push_back(nodeEntry("Zentrova.ChannelSplitter", "s"));
        link("inputNode", 0, "s", 0);
        link("s", 0, "n", 0);
        if (type == "MonoBusMerger")
            link("s", 1, "n", 1);
        link("n", 0, "outputNode", 0);
    } else if (type == "MultiChannelToMono") {
        nodes.push_back(nodeEntry("Zentrova.MonoToMultiChannel", "u"));
        link("inputNode", 0, "n", 0);
        link("n", 0, "u", 0);
        link("u", 0, "outputNode", 0);
    } else if (type == "VUMeter") {
        nodes.push_back(nodeEntry("Zentrova.MultiChannelToMono", "d"));
        link("inputNode", 0, "d", 0);
        link("d", 0, "n", 0);
    } else if (type == "StereoBusMerger") {
        nodes[0] = nodeEntry(fq, "n", {{"numberOfInputs", ZVAny(1)}});
        link("inputNode", 0, "n", 0);
        link("n", 0, "outputNode", 0);
    } else if (type == "PipeSink" || type == "PipeSource") {
        // A sink and a source of one pipe, so that blocks really travel through it.
        const ZVAny pipeID(ZVAnyMap{{"pipeID", ZVAny("steady-pipe")}});
        nodes = {
            ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.PipeSink")}, {"id", ZVAny("k")}, {"properties", pipeID}}),
            ZVAny(ZVAnyMap{
                {"type", ZVAny("Zentrova.PipeSource")}, {"id", ZVAny("n")}, {"properties", pipeID}})};
        link("inputNode", 0, "k", 0);
        link("n", 0, "outputNode", 0);
    } else if (type == "Resampler") {
        // Down to 24 kHz and back, on a mono leg of the stereo graph.
        nodes = {
            nodeEntry("Zentrova.MultiChannelToMono", "m"),
            nodeEntry(fq, "n", {{"inputSampleRate", ZVAny(48000u)}, {"outputSampleRate", ZVAny(24000u)}}),
            nodeEntry(fq, "r", {{"inputSampleRate", ZVAny(24000u)}, {"outputSampleRate", ZVAny(48000u)}}),
            nodeEntry("Zentrova.MonoToMultiChannel", "u")};
        link("inputNode", 0, "m", 0);
        link("m", 0, "n", 0);
        link("n", 0, "r", 0);
        link("r", 0, "u", 0);
        link("u", 0, "outputNode", 0);
    } else if (type == "ResampledSource" || type == "ResampledSink") {
        // A wrapped node at 16 kHz: a tone for the source, a pipe for the sink.
        const char* wrapped = type == "ResampledSource" ? "Zentrova.SineGenerator" : "Zentrova.PipeSink";
        nodes[0] = nodeEntry(
            fq, "n", {{"sampleRate", ZVAny(16000u)}, {"node", ZVAny(ZVAnyMap{{"type", ZVAny(wrapped)}})}});
        if (type == "ResampledSource")
            link("n", 0, "outputNode", 0);
        else
            link("inputNode", 0, "n", 0);
    } else if (type.rfind("Subgraph", 0) == 0) {
        // An inner graph with one Gain, fed by its input (or a tone) and feeding its output (or a pipe).
        const bool source = type == "SubgraphSource", sink = type == "SubgraphSink";
        ZVAnyVector inner{nodeEntry("Zentrova.Gain", "g")};
        if (source)
            inner.push_back(nodeEntry("Zentrova.SineGenerator", "t"));
        if (sink)
            inner.push_back(nodeEntry("Zentrova.PipeSink", "k"));
        const ZVAnyVector innerLinks{connection(source ? "t" : "inputNode", 0, "g", 0),
                                     connection("g", 0, sink ? "k" : "outputNode", 0)};
        const ZVAnyMap graph{
            {"config", ZVAny(ZVAnyMap{{"nodes", ZVAny(inner)}, {"connections", ZVAny(innerLinks)}})}};
        nodes[0] = nodeEntry(fq, "n", {{"graph", ZVAny(graph)}});
        if (!source)
            link("inputNode", 0, "n", 0);
        if (!sink)
            link("n", 0, "outputNode", 0);
    } else {
        // Sources feed the output, sinks are fed by the input, processors sit between them.
        ZentrovaNodeFactory factory;
        const std::unique_ptr<Node> probe = factory.createNode(type, ZVAnyMap{});
        if (probe->getNumberOfInputs() > 0)
            link("inputNode", 0, "n", 0);
        if (probe->getNumberOfOutputs() > 0)
            link("n", 0, "outputNode", 0);
    }
    return ZVAnyMap{
        {"maxNumberOfChannels", ZVAny(8u)}, {"nodes", ZVAny(nodes)}, {"connections", ZVAny(connections)}};
}

// The network nodes open sockets on the shared port pool's fixed ports (and connect to a fixed
// one) as soon as they exist: tests/network/audio builds and runs them under a resource lock.
// The routing, layout, mixing, signal, mute and metering types (and the gain); the other nodes'
// own tests hold them to the same rule in graphs that suit their formats.
const char* const kSteadyTypes[] = {"MultiChannelToMono",
                                    "BusSelect",
                                    "BusSwitch",
                                    "ChannelSplitter",
                                    "ClippingDetector",
                                    "Discard",
                                    "Mixer",
                                    "MonoBusMerger",
                                    "MonoToMultiChannel",
                                    "Mute",
                                    "Passthrough",
                                    "Silence",
                                    "BusSplitter",
                                    "Timer",
                                    "StereoBusMerger",
                                    "StereoPanner",
                                    "Gain",
                                    "VUMeter"};

} // namespace

TEST(RegisteredNodeTypes, AllFortyTwoTypesAreRegisteredInTheirFixedOrder) {
    prepareNodeTests();
    // The order tools list the types in; written out here rather than read from the factory's
    // table, so that a row dropped, renamed, moved or left without its class shows.
    const std::vector<std::string> expected{
        "MultiChannelToMono", "BusSelect",       "BusSwitch",          "ChannelSplitter",
        "ClippingDetector",   "Counter",         "Discard",            "MusicDucking",
        "Mixer",              "MonoBusMerger",   "MonoToMultiChannel", "Mute",
        "NoiseGate",          "Passthrough",     "DiagnosticRecorder", "ResampledSource",
        "ResampledSink",      "Resampler",       "Silence",            "BusSplitter",
        "Timer",              "StereoBusMerger", "StereoPanner",       "SubgraphSource",
        "SubgraphSink",       "SubgraphProcessor", "VAD",              "WhiteNoiseGenerator",
        "SineGenerator",      "Synth",           "Gain",               "PipeSink",
        "PipeSource",         "WebSocketClient", "WebSocketServer",    "AudioPlayer",
        "Recorder",           "Timeline",        "SynchronizedAudioPlayer", "TimelineQuantizedTrigger",
        "VUMeter",            "StreamPlayer",
    };
    ASSERT_EQ(expected.size(), 42u);
    EXPECT_EQ(ZentrovaNodeFactory::getBuiltInNodeTypeNames(), expected);
    ZentrovaNodeFactory factory;
    EXPECT_EQ(factory.getNumberOfNodeTypes(), expected.size());
    for (const std::string& type : expected)
        EXPECT_TRUE(factory.hasNodeType(type)) << type << " is not registered";
    std::vector<std::string> published;
    for (const NodeTypeInfo& info : factory.getNodeTypes())
        if (info.nodeNamespace == "Zentrova" && factory.hasNodeType(info.type))
            published.push_back(info.type);
    EXPECT_EQ(published, expected) << "published in registration order";
}

TEST(RegisteredNodeTypes, EveryTypeBuildsFromAnEmptyConfigurationUnderItsOwnName) {
    prepareNodeTests();
    ZentrovaNodeFactory factory;
    size_t built = 0;
    for (const std::string& type : ZentrovaNodeFactory::getBuiltInNodeTypeNames()) {
        ASSERT_TRUE(factory.hasNodeType(type)) << type;
        if (opensSockets(type))
            continue;
        SCOPED_TRACE(type);
        std::unique_ptr<Node> node = factory.createNode(type, ZVAnyMap{});
        ASSERT_NE(node, nullptr);
        ++built;
        // The state lists every member the constructor registered; each came from the type
        // information, which must therefore describe it.
        const ZVAnyMap state = objectState(*node);
        EXPECT_TRUE(state.hasKey("properties"));
    }
    for (const NodeTypeInfo& info : factory.getNodeTypes()) {
        if (info.nodeNamespace != "Zentrova" || !factory.hasNodeType(info.type))
            continue;
        EXPECT_FALSE(info.displayName.empty()) << info.type;
        EXPECT_FALSE(info.description.empty()) << info.type;
        EXPECT_FALSE(info.categories.empty()) << info.type;
    }
    EXPECT_EQ(built, 40u) << "every type but the two that open sockets";
}

TEST(RegisteredNodeTypes, SteadyBlocksAllocateNothing) {
    prepareNodeTests();
    ZentrovaNodeFactory factory;
    for (const std::string type : kSteadyTypes) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(factory.hasNodeType(type));
        AudioGraph graph("steady-" + type, steadyGraph(type));
        ASSERT_TRUE(graph.start().isSuccess());
        Block input(2, 256), output(2, 256);
        input.fill(0.25f);
        // Only the buses the graph uses.
        AudioBuffer<float>* in = graph.isInputNodeConnected() ? &input.buffer : nullptr;
        AudioBuffer<float>* out = graph.isOutputNodeConnected() ? &output.buffer : nullptr;
        ASSERT_TRUE(graph.processBuffer(in, out));
        for (int b = 0; b < 20; ++b)
            graph.processBuffer(in, out);
        uint64_t allocations = 0;
        {
            AllocationCounter counter;
            for (int b = 0; b < 200; ++b)
                graph.processBuffer(in, out);
            allocations = counter.getAllocationCount();
        }
        EXPECT_EQ(allocations, 0u);
        ASSERT_TRUE(graph.stop().isSuccess());
    }
}

// Types whose constructors read configuration keys (or whose setValue answers names) that their
// type information leaves out on purpose: the sections are published empty, so clients that fill a
// form from type information, and schema checkers, meet what the descriptions of these types say.
// What they take is registered beside them for strict reading (see NodeKeysTest).
TEST(RegisteredNodeTypes, TypesThatReadMoreThanTheyPublishKeepTheirSectionsEmpty) {
    prepareNodeTests();
    ZentrovaNodeFactory factory;
    const std::map<std::string, std::vector<std::string>> emptySections{
        {"Mixer", {"configuration", "properties", "actions", "events"}},
        {"MonoBusMerger", {"configuration", "properties", "actions", "events"}},
        {"StereoBusMerger", {"configuration", "properties", "actions", "events"}},
        {"BusSplitter", {"configuration", "properties", "actions", "events"}},
        {"ChannelSplitter", {"configuration", "properties", "actions", "events"}},
        {"SubgraphSource", {"configuration", "properties", "actions", "events"}},
        {"SubgraphSink", {"configuration", "properties", "actions", "events"}},
        {"SubgraphProcessor", {"configuration", "properties", "actions", "events"}},
        {"ResampledSource", {"configuration", "properties", "actions", "events"}},
        {"ResampledSink", {"configuration", "properties", "actions", "events"}},
        {"Resampler", {"configuration", "properties", "actions", "events"}},
        {"Timer", {"configuration"}},
        {"VUMeter", {"configuration"}},
        {"VAD", {"configuration", "actions", "events"}},
        {"Timeline", {"configuration", "properties", "actions", "events"}},
        {"SynchronizedAudioPlayer", {"configuration", "properties", "actions", "events"}},
        {"TimelineQuantizedTrigger", {"configuration", "properties", "actions", "events"}},
    };
    size_t seen = 0;
    for (const NodeTypeInfo& info : factory.getNodeTypes()) {
        const auto expected = emptySections.find(info.type);
        if (info.nodeNamespace != "Zentrova" || expected == emptySections.end())
            continue;
        ++seen;
        for (const std::string& section : expected->second) {
            const ZVAnyMap& published = section == "configuration" ? info.configuration
                                        : section == "properties"  ? info.properties
                                        : section == "actions"     ? info.actions
                                                                   : info.events;
            EXPECT_TRUE(published.empty()) << info.type << " publishes its " << section;
        }
    }
    EXPECT_EQ(seen, emptySections.size());

    // The VAD's property defaults say what a node built from nothing holds: the detector's own
    // values (a 1.2 s hangover).
    const NodeTypeInfo vad = VoiceActivityDetectorNode::getNodeTypeInfo();
    EXPECT_EQ(vad.getProperty("hangoverDuration").get<float>("default"), 1.2f);
    EXPECT_EQ(vad.getProperty("gainTriggerThreshold").get<float>("default"), 0.2f);
    EXPECT_EQ(vad.getProperty("triggerDuration").get<float>("default"), 0.0f);
    std::unique_ptr<Node> built = factory.createNode("VAD", ZVAnyMap{});
    EXPECT_FLOAT_EQ(ZVAny::convert<float>(built->getValue("hangoverDuration").value()), 1.2f);
}
