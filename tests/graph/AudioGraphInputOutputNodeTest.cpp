/*
 * Checks the two nodes at the edges of a graph: one copies the caller's buses into graph buffers,
 * the other copies graph buffers out to the caller. A test builds sample blocks, wraps them in bus
 * lists, hands the caller's list to the node and then calls produce or consume with the graph's
 * list. Blocks are filled beforehand with values that cannot be the expected result, so a sample
 * that was written can be told from one left alone. The cases cover buffer layout, unconnected or
 * missing buses, muting, and the kind of list the graph's buses come in.
 */
#include <zentrova/core/AudioBusArray.h>
#include <zentrova/core/AudioBusFormatVector.h>
#include <zentrova/core/AudioBusVector.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/AudioBusSpan.h>
#include <zentrova/graph/AudioGraphInputNode.h>
#include <zentrova/graph/AudioGraphOutputNode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace zentrova;

namespace {

// Planar float storage with its own view, as the graph's pooled buffers are.
struct PlanarBlock {
    // The default fill of -1 differs from silence and from the positive patterns used below, so
    // untouched samples stand out. The default rate of 0 likewise shows whether a node has written
    // a rate into the buffer.
    PlanarBlock(unsigned channels, unsigned frames, float fill = -1.0f, unsigned rate = 0)
        : storage(channels, std::vector<float>(frames, fill)), pointers(channels),
          buffer(channels, frames, false, rate, pointers.data()) {
        for (unsigned c = 0; c < channels; ++c)
            pointers[c] = storage[c].data();
    }
    std::vector<std::vector<float>> storage;
    std::vector<float*> pointers;
    // Must be declared after pointers, because its initialiser calls pointers.data() and members
    // are initialised in declaration order.
    AudioBuffer<float> buffer;
};

// One interleaved caller block, sample (c, f) = 100 c + f + 1.
struct InterleavedBlock {
    InterleavedBlock(unsigned channels, unsigned frames, unsigned rate = 44100)
        : storage(channels * frames), buffer(channels, frames, rate, storage.data()) {
        // Frames are the outer loop because the channels of one frame lie side by side: with 2
        // channels, sample (1, 3) is 104 and sits at index 3 * 2 + 1 = 7.
        for (unsigned f = 0; f < frames; ++f)
            for (unsigned c = 0; c < channels; ++c)
                storage[f * channels + c] = static_cast<float>(100 * c + f + 1);
    }
    std::vector<float> storage;
    AudioBuffer<float> buffer;
};

// Gives sample (c, f) the value offset + 100 c + f. Channels stay distinct for blocks of up to 100
// frames, and offset 1 gives the same samples as InterleavedBlock. The whole numbers used here are
// exact in float, so tests can compare with ==.
void fillOffsetPattern(AudioBuffer<float>& buffer, float offset) {
    for (unsigned c = 0; c < buffer.getNumberOfChannels(); ++c)
        for (unsigned f = 0; f < buffer.getNumberOfFrames(); ++f)
            buffer.setSample(c, f, offset + static_cast<float>(100 * c + f));
}

// Compares exactly, without a tolerance. A buffer with no channels or no frames counts as equal to
// any value.
bool allEqual(const AudioBuffer<float>& buffer, float value) {
    for (unsigned c = 0; c < buffer.getNumberOfChannels(); ++c)
        for (unsigned f = 0; f < buffer.getNumberOfFrames(); ++f)
            if (buffer.getSample(c, f) != value)
                return false;
    return true;
}

class GraphEdgeNodes : public ::testing::Test {
protected:
    void SetUp() override { ZentrovaSDK::markInitializedForTesting(); }
};

} // namespace

TEST_F(GraphEdgeNodes, DescribeThemselves) {
    AudioGraphInputNode input(2);
    AudioGraphOutputNode output(3);
    EXPECT_EQ(input.getType(), "Zentrova.GraphInput");
    EXPECT_EQ(output.getType(), "Zentrova.GraphOutput");
    EXPECT_EQ(input.getNumberOfInputs(), 0u);
    EXPECT_EQ(input.getNumberOfOutputs(), 2u);
    EXPECT_EQ(output.getNumberOfInputs(), 3u);
    EXPECT_EQ(output.getNumberOfOutputs(), 0u);

    const NodeTypeInfo in = AudioGraphInputNode::getNodeTypeInfo();
    EXPECT_EQ(in.getFQTypeName(), "Zentrova.GraphInput");
    EXPECT_EQ(in.displayName, "Graph Input");
    EXPECT_EQ(in.description, "Provides audio input from the parent audio graph.");
    const NodeTypeInfo out = AudioGraphOutputNode::getNodeTypeInfo();
    EXPECT_EQ(out.displayName, "Graph Output");
    EXPECT_EQ(out.description, "Routes audio output to the parent audio graph.");
    // Both type descriptions must agree on all of this: no categories, configuration or actions,
    // and a writable boolean isMuted that starts as false.
    for (const NodeTypeInfo* info : {&in, &out}) {
        EXPECT_TRUE(info->categories.empty());
        EXPECT_TRUE(info->configuration.empty());
        EXPECT_TRUE(info->actions.empty());
        const ZVAnyMap muted = info->getProperty("isMuted");
        EXPECT_EQ(muted.get<std::string>("type"), "boolean");
        EXPECT_FALSE(muted.get<bool>("readOnly"));
        EXPECT_FALSE(muted.get<bool>("default"));
        EXPECT_EQ(muted.get<std::string>("description"), "Enables or disables muting.");
    }
}

TEST_F(GraphEdgeNodes, IsMutedReadsBackWhatWasSet) {
    AudioGraphInputNode input(1);
    AudioGraphOutputNode output(1);
    // The casts to the common base let one loop drive both nodes through the generic property
    // calls instead of their own types.
    for (ZentrovaObject* node :
         {static_cast<ZentrovaObject*>(&input), static_cast<ZentrovaObject*>(&output)}) {
        EXPECT_FALSE(ZVAny::convert<bool>(node->getValue("isMuted").value()));
        ASSERT_TRUE(node->setValue("isMuted", ZVAny(true)).isSuccess());
        EXPECT_TRUE(ZVAny::convert<bool>(node->getValue("isMuted").value()));
        // The text "false" is accepted as a boolean.
        ASSERT_TRUE(node->setValue("isMuted", ZVAny("false")).isSuccess());
        EXPECT_FALSE(ZVAny::convert<bool>(node->getValue("isMuted").value()));
        // A text that is no boolean is reported by an exception, not by a failed result, and the
        // flag keeps the value it had before the call.
        EXPECT_THROW(node->setValue("isMuted", ZVAny("maybe")), std::bad_any_cast);
        EXPECT_FALSE(ZVAny::convert<bool>(node->getValue("isMuted").value()));
    }
}

struct NegotiationCase {
    std::vector<AudioBusFormat> formats;
    bool accepted;
};

TEST_F(GraphEdgeNodes, AcceptCallerFormatsWithEqualRatesAndFrames) {
    // Each format is rate, channels, frames. Channel counts may differ between buses, as 2 and 1
    // do in the second case, but 48000 beside 44100 is refused, and so are 0 frames. An empty list
    // is accepted even though the nodes have two buses.
    const NegotiationCase cases[] = {
        {{}, true},
        {{{48000, 2, 512}, {48000, 1, 512}}, true},
        {{{48000, 2, 512}, {44100, 2, 512}}, false},
        {{{48000, 2, 0}}, false},
    };
    AudioGraphInputNode input(2);
    AudioGraphOutputNode output(2);
    for (const auto& c : cases) {
        AudioBusFormatVector formats(c.formats);
        EXPECT_EQ(input.setBusFormats(formats), c.accepted) << formats.toString();
        EXPECT_EQ(output.setBusFormats(formats), c.accepted) << formats.toString();
    }
}

TEST_F(GraphEdgeNodes, InputNodeDeinterleavesStereoCallerInput) {
    AudioGraphInputNode input(1);
    InterleavedBlock caller(2, 16);
    AudioBusArray<1> callerBuses(caller.buffer);
    PlanarBlock graph(2, 16);
    AudioBusVector outputs(graph.buffer);

    // The list is passed by address and must be set before produce, which takes the caller's
    // samples from it.
    input.setGraphInAudioBuses(&callerBuses);
    ASSERT_TRUE(input.produce(outputs));
    for (unsigned c = 0; c < 2; ++c)
        for (unsigned f = 0; f < 16; ++f)
            ASSERT_EQ(graph.buffer.getSample(c, f), static_cast<float>(100 * c + f + 1)) << c << "," << f;
    // The graph block was created with rate 0, so 44100 here shows that produce carries the
    // caller's rate along with the samples.
    EXPECT_EQ(graph.buffer.getSampleRate(), 44100u);
}

TEST_F(GraphEdgeNodes, OutputNodeInterleavesIntoStereoCallerOutput) {
    AudioGraphOutputNode output(1);
    PlanarBlock graph(2, 16, 0.0f, 48000);
    fillOffsetPattern(graph.buffer, 1.0f);
    AudioBusVector inputs(graph.buffer);
    std::vector<float> callerStorage(2 * 16 + 8, -7.0f); // 8 guard samples past the block
    // The view covers 32 of the 40 floats; consume knows only the view's size, so the last 8 must
    // stay as they are.
    AudioBuffer<float> caller(2, 16, 44100, callerStorage.data());
    AudioBusArray<1> callerBuses(caller);

    output.setGraphOutAudioBuses(&callerBuses);
    ASSERT_TRUE(output.consume(inputs));
    for (unsigned f = 0; f < 16; ++f) {
        EXPECT_EQ(callerStorage[2 * f], static_cast<float>(f + 1));
        EXPECT_EQ(callerStorage[2 * f + 1], static_cast<float>(100 + f + 1));
    }
    // Index 32 is the first one past 2 * 16. The samples copied out run from 1 to 116, so a -7
    // that is gone means a write beyond the block.
    for (unsigned i = 32; i < callerStorage.size(); ++i)
        EXPECT_EQ(callerStorage[i], -7.0f);
    // The caller's buffer was created with 44100 and ends up with 48000: consume also writes the
    // graph's rate into it.
    EXPECT_EQ(caller.getSampleRate(), 48000u);
}

TEST_F(GraphEdgeNodes, InputNodeCopiesOnlyConnectedBuses) {
    AudioGraphInputNode input(2);
    PlanarBlock callerA(1, 8), callerB(1, 8);
    // The offsets 1 and 50 keep the caller buses apart: at frame 3 bus 0 holds 4 and bus 1 holds
    // 53, so reading the wrong bus would show.
    fillOffsetPattern(callerA.buffer, 1.0f);
    fillOffsetPattern(callerB.buffer, 50.0f);
    AudioBusArray<2> callerBuses;
    callerBuses.getBus(0).setBuffer(&callerA.buffer);
    callerBuses.getBus(1).setBuffer(&callerB.buffer);

    PlanarBlock graph0(1, 8);
    AudioBusVector outputs(2);
    outputs.getBus(0).setBuffer(&graph0.buffer); // bus 1 stays unconnected

    input.setGraphInAudioBuses(&callerBuses);
    input.produce(outputs);
    EXPECT_EQ(graph0.buffer.getSample(0, 3), 4.0f);
    // Caller bus 1 has samples but the graph has no buffer for them. The node skips the bus and
    // does not attach a buffer of its own accord.
    EXPECT_FALSE(outputs.getBus(1).isConnected());
}

TEST_F(GraphEdgeNodes, InputNodeZeroFillsWhatTheCallerDoesNotBring) {
    // Three connected outputs: caller bus 0 has a buffer, caller bus 1 has none, caller bus 2 is
    // missing from its list altogether.
    AudioGraphInputNode input(3);
    PlanarBlock caller0(1, 8);
    fillOffsetPattern(caller0.buffer, 1.0f);
    AudioBusArray<2> callerBuses;
    callerBuses.getBus(0).setBuffer(&caller0.buffer);

    PlanarBlock graph0(1, 8), graph1(1, 8), graph2(1, 8);
    AudioBusVector outputs(3);
    outputs.getBus(0).setBuffer(&graph0.buffer);
    outputs.getBus(1).setBuffer(&graph1.buffer);
    outputs.getBus(2).setBuffer(&graph2.buffer);

    input.setGraphInAudioBuses(&callerBuses);
    input.produce(outputs);
    EXPECT_EQ(graph0.buffer.getSample(0, 7), 8.0f);
    // These buffers held -1, so the zeros were written by produce. Skipping the bus instead would
    // pass old buffer contents on to the nodes behind it.
    EXPECT_TRUE(allEqual(graph1.buffer, 0.0f));
    EXPECT_TRUE(allEqual(graph2.buffer, 0.0f));

    // Now there is no caller list at all. Bus 0 is refilled with non-zero values first, so that
    // its silence can only come from this call.
    input.setGraphInAudioBuses(nullptr);
    fillOffsetPattern(graph0.buffer, 3.0f);
    input.produce(outputs);
    EXPECT_TRUE(allEqual(graph0.buffer, 0.0f));
}

TEST_F(GraphEdgeNodes, MutedInputNodeGivesSilenceUntilUnmuted) {
    AudioGraphInputNode input(1);
    PlanarBlock caller(2, 8);
    fillOffsetPattern(caller.buffer, 1.0f);
    AudioBusArray<1> callerBuses(caller.buffer);
    PlanarBlock graph(2, 8);
    AudioBusVector outputs(graph.buffer);
    input.setGraphInAudioBuses(&callerBuses);

    input.setValue("isMuted", ZVAny(true));
    input.produce(outputs);
    EXPECT_TRUE(allEqual(graph.buffer, 0.0f));

    input.setValue("isMuted", ZVAny(false));
    // The flag is looked at anew for each block: the same lists and buffers serve again without
    // being set a second time.
    input.produce(outputs);
    // The first block after unmuting carries the caller's exact sample, 1 + 100 + 2 = 103, so at
    // frame 2 no fade-in is at work.
    EXPECT_EQ(graph.buffer.getSample(1, 2), 103.0f);
}

TEST_F(GraphEdgeNodes, OutputNodeWritesOnlyCallerBusesOfConnectedInputs) {
    AudioGraphOutputNode output(2);
    PlanarBlock graph1(1, 8, 0.0f, 48000);
    fillOffsetPattern(graph1.buffer, 1.0f);
    AudioBusVector inputs(2);
    inputs.getBus(1).setBuffer(&graph1.buffer); // only bus 1 is connected

    PlanarBlock caller0(1, 8, -5.0f), caller1(1, 8, -5.0f);
    AudioBusArray<2> callerBuses;
    callerBuses.getBus(0).setBuffer(&caller0.buffer);
    callerBuses.getBus(1).setBuffer(&caller1.buffer);

    output.setGraphOutAudioBuses(&callerBuses);
    output.consume(inputs);
    // Unlike the input node, which fills a connected bus with zeros when the caller has nothing
    // for it, the output node does not touch the caller's bus when its own input is unconnected.
    // The -5 stays.
    EXPECT_TRUE(allEqual(caller0.buffer, -5.0f));
    EXPECT_EQ(caller1.buffer.getSample(0, 5), 6.0f);
}

TEST_F(GraphEdgeNodes, OutputNodeSkipsMissingCallerBusesAndBuffers) {
    AudioGraphOutputNode output(3);
    PlanarBlock graph0(1, 8, 0.0f, 48000), graph1(1, 8, 0.0f, 48000), graph2(1, 8, 0.0f, 48000);
    fillOffsetPattern(graph0.buffer, 1.0f);
    AudioBusVector inputs(3);
    inputs.getBus(0).setBuffer(&graph0.buffer);
    inputs.getBus(1).setBuffer(&graph1.buffer);
    inputs.getBus(2).setBuffer(&graph2.buffer);

    PlanarBlock caller0(1, 8, -5.0f);
    AudioBusArray<2> callerBuses; // bus 1 has no buffer, bus 2 does not exist
    callerBuses.getBus(0).setBuffer(&caller0.buffer);

    output.setGraphOutAudioBuses(&callerBuses);
    // Graph buses 1 and 2 have nowhere to go. Both are skipped without counting as a failure, and
    // bus 0 is still copied.
    EXPECT_TRUE(output.consume(inputs));
    EXPECT_EQ(caller0.buffer.getSample(0, 0), 1.0f);

    // A null list is allowed here too: nothing is written and the block still succeeds.
    output.setGraphOutAudioBuses(nullptr);
    EXPECT_TRUE(output.consume(inputs));
}

TEST_F(GraphEdgeNodes, MutedOutputNodeSilencesTheCallerAndLeavesTheGraphBuffer) {
    AudioGraphOutputNode output(1);
    PlanarBlock graph(2, 8, 0.0f, 48000);
    fillOffsetPattern(graph.buffer, 1.0f);
    AudioBusVector inputs(graph.buffer);
    std::vector<float> callerStorage(16, -7.0f);
    AudioBuffer<float> caller(2, 8, 48000, callerStorage.data());
    AudioBusArray<1> callerBuses(caller);
    output.setGraphOutAudioBuses(&callerBuses);

    output.setValue("isMuted", ZVAny(true));
    output.consume(inputs);
    // Muting writes zeros over the old -7 values. Just skipping the copy would leave the caller's
    // previous contents to be played.
    for (float sample : callerStorage)
        EXPECT_EQ(sample, 0.0f);
    // Still 1 + 100 + 7 = 108. Only the caller's side may be silenced, because the same graph
    // buffer can also feed other nodes in this block.
    EXPECT_EQ(graph.buffer.getSample(1, 7), 108.0f);
}

// Three graph buses on the given buffers, as the graph's own span list and as a plain vector.
struct ThreeGraphBuses {
    ThreeGraphBuses(AudioBuffer<float>& bus0, AudioBuffer<float>& bus1, AudioBuffer<float>& bus2) {
        // Both lists are wired to the same three buffers, so a difference in results can come only
        // from the way the list is handled.
        for (AudioBusList* list : {static_cast<AudioBusList*>(&span), static_cast<AudioBusList*>(&vector)}) {
            list->getBus(0).setBuffer(&bus0);
            list->getBus(1).setBuffer(&bus1);
            list->getBus(2).setBuffer(&bus2);
        }
    }
    std::vector<AudioBus> buses = std::vector<AudioBus>(3);
    std::vector<AudioBusFormat> formats = std::vector<AudioBusFormat>(3);
    // Built on the storage of buses and formats, so both must be declared above it and live as
    // long as it does.
    AudioBusSpan span{buses.data(), formats.data(), 3};
    AudioBusVector vector{3u};
};

// The graph hands the edge nodes its own bus lists by their exact type. Each caller shape (a bus with
// a buffer, one without, one missing, interleaved, muted) gives through that list exactly what the
// same buses give through any other list.
TEST_F(GraphEdgeNodes, TheGraphsOwnBusListsGetWhatAnyListGets) {
    struct Case {
        const char* name;
        bool muted;
        bool interleavedCaller;
        bool secondCallerBuffer;
    };
    constexpr Case cases[] = {
        {"planar", false, false, true},
        {"interleaved", false, true, true},
        {"second bus without buffer", false, false, false},
        {"muted", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlanarBlock planarCaller(2, 8, 0.0f, 48000);
        fillOffsetPattern(planarCaller.buffer, 1.0f);
        InterleavedBlock interleavedCaller(2, 8, 48000);
        PlanarBlock secondCaller(1, 8, 0.0f, 48000);
        fillOffsetPattern(secondCaller.buffer, 500.0f);
        AudioBusArray<2> callerBuses; // a third graph bus finds no caller bus
        // Either block holds the same samples, 1 + 100 c + f at 48000, so this choice changes the
        // memory layout and nothing else.
        callerBuses.getBus(0).setBuffer(c.interleavedCaller ? &interleavedCaller.buffer : &planarCaller.buffer);
        if (c.secondCallerBuffer)
            callerBuses.getBus(1).setBuffer(&secondCaller.buffer);

        // Input: the same three graph buses reached through a vector and through a span.
        const auto produced = [&](bool span) {
            // Node and graph blocks are new in each run, the blocks filled with -1, so no run can
            // pass by finding the other's results.
            AudioGraphInputNode input(3);
            input.setValue("isMuted", ZVAny(c.muted));
            PlanarBlock graph0(2, 8), graph1(1, 8), graph2(1, 8);
            ThreeGraphBuses lists(graph0.buffer, graph1.buffer, graph2.buffer);
            input.setGraphInAudioBuses(&callerBuses);
            // What differs is the type seen at the call: AudioBusSpan itself in one case, the
            // plain AudioBusList base in the other. The cast keeps the vector from being passed by
            // its own type.
            EXPECT_TRUE(span ? input.produce(lists.span) : input.produce(static_cast<AudioBusList&>(lists.vector)));
            return std::vector<std::vector<float>>{graph0.storage[0], graph0.storage[1], graph1.storage[0],
                                                   graph2.storage[0]};
        };
        // This comparison has to come before the output half, which overwrites the caller blocks
        // that produce reads here. It proves only that the two ways agree; the expected samples
        // themselves are checked in the tests above.
        EXPECT_EQ(produced(true), produced(false));

        // Output: the graph's buses copied out to the same caller buses either way.
        const auto consumed = [&](bool span) {
            AudioGraphOutputNode output(3);
            output.setValue("isMuted", ZVAny(c.muted));
            PlanarBlock graph0(2, 8, 0.0f, 48000), graph1(1, 8, 0.0f, 48000), graph2(1, 8, 0.0f, 48000);
            fillOffsetPattern(graph0.buffer, 7.0f);
            fillOffsetPattern(graph1.buffer, 70.0f);
            fillOffsetPattern(graph2.buffer, 700.0f);
            // Every caller block is reset, also one that this case does not attach, so each run
            // starts from the same -1 samples and a stray write shows up in the result.
            for (std::vector<float>* samples : {&planarCaller.storage[0], &planarCaller.storage[1],
                                                &interleavedCaller.storage, &secondCaller.storage[0]})
                std::fill(samples->begin(), samples->end(), -1.0f);
            ThreeGraphBuses lists(graph0.buffer, graph1.buffer, graph2.buffer);
            output.setGraphOutAudioBuses(&callerBuses);
            EXPECT_TRUE(span ? output.consume(lists.span)
                             : output.consume(static_cast<AudioBusList&>(lists.vector)));
            return std::vector<std::vector<float>>{planarCaller.storage[0], planarCaller.storage[1],
                                                   interleavedCaller.storage, secondCaller.storage[0]};
        };
        // The two calls may run in either order, as C++ does not fix the order of function
        // arguments. Each call resets all it writes to, so the order makes no difference.
        EXPECT_EQ(consumed(true), consumed(false));
    }
}
