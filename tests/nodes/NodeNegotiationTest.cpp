// One table of format negotiations across the routing, layout, mixing and signal nodes: what each
// node answers and the formats it leaves, starting from the formats known on entry.
#include <zentrova/core/AudioBusFormatVector.h>
#include <zentrova/graph/AudioProcessorNode.h>
#include <zentrova/graph/AudioSinkNode.h>
#include <zentrova/graph/AudioSourceNode.h>
#include <zentrova/nodes/BusSelectNode.h>
#include <zentrova/nodes/BusSplitterNode.h>
#include <zentrova/nodes/BusSwitchNode.h>
#include <zentrova/nodes/ChannelSplitterNode.h>
#include <zentrova/nodes/MonoBusMergerNode.h>
#include <zentrova/nodes/MonoToMultiChannelNode.h>
#include <zentrova/nodes/MultiChannelToMonoNode.h>
#include <zentrova/nodes/StereoBusMergerNode.h>
#include <zentrova/nodes/AdvancedMuteNode.h>
#include <zentrova/nodes/CrossfaderNode.h>
#include <zentrova/nodes/DiscardNode.h>
#include <zentrova/nodes/InvertNode.h>
#include <zentrova/nodes/MixerNode.h>
#include <zentrova/nodes/MuteNode.h>
#include <zentrova/nodes/OffsetNode.h>
#include <zentrova/nodes/PassthroughNode.h>
#include <zentrova/nodes/SilenceNode.h>
#include <zentrova/nodes/StereoPannerNode.h>
#include <zentrova/nodes/TapAudioNode.h>
#include <zentrova/nodes/ClippingDetectorNode.h>
#include <zentrova/nodes/TimerNode.h>
#include <zentrova/nodes/VUMeterNode.h>

#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

using Formats = std::vector<AudioBusFormat>;

// As an entry format this marks a bus the node has to work out. As an expected format it shows
// that the node left the bus alone.
const AudioBusFormat U{};                // unset
// The fields are sample rate, channels and frames per block. S, M and Q share rate and block size,
// so a case that mixes them can only disagree on width. The widths also add up: two M make one S,
// and two S make one Q, which the merger and splitter cases rely on.
const AudioBusFormat S{48000, 2, 512};   // stereo
const AudioBusFormat M{48000, 1, 512};   // its mono form
const AudioBusFormat Q{48000, 4, 512};   // four channels
// Differs from S in the rate alone, so a refusal of S beside S44 cannot come from the channel
// count.
const AudioBusFormat S44{44100, 2, 512}; // stereo at another rate

// The tables fill this struct by position, so the order of the fields is part of every row. A new
// field belongs at the end with a default value, as settles has, or the existing rows would shift
// or stop compiling.
struct NegotiationCase {
    const char* name;
    // Holds a way to make the node rather than the node itself: the rows are copied out of a
    // braced list into the vector, which a unique_ptr member would not allow. It also delays
    // construction until runCases reaches the row.
    std::function<std::unique_ptr<AudioNode>()> make;
    // Needs one entry for each input bus of the made node, unset ones included, and is empty for a
    // source. runCases asserts the count. The same holds for outputs, which is empty for a sink.
    Formats inputs; // on entry
    Formats outputs;
    bool answer;
    // A refusal may come after some formats were already written. "BusSelect: set output differs"
    // enters with {S, U} and {S44}, answers false, and still leaves {S, S} on its inputs.
    Formats inputsAfter; // checked whatever the answer
    Formats outputsAfter;
    // A true answer settles every format, except where a source or sink takes whatever it is given.
    bool settles = true;
};

// Configuration with a single bus count. The parameter turns the plain int literals of the rows
// into unsigned before the value is wrapped.
ZVAnyMap count(const char* key, unsigned n) {
    return ZVAnyMap{{key, ZVAny(n)}};
}

// Rows for nodes that route whole buses or change the channel layout. In the layout nodes one side
// is computed from the other: three mono inputs at 48000 Hz and 256 frames give an output of
// {48000, 3, 256}, and an output of {44100, 3, 128} gives each of the three inputs {44100, 1,
// 128}.
std::vector<NegotiationCase> routingAndLayoutCases() {
    // The formats left by a refusal are fixed per node, so a change in the order of its checks
    // shows here. BusSwitch with input S and outputs {U, S44} fills the first output before it
    // refuses, while BusSplitter with input S and outputs {U, M, U, U} fills none. ChannelSplitter
    // asks for at least two input channels: four outputs lead from M to Q, but a single output
    // leads to S, not M.
    return {
        // BusSelect
        {"BusSelect: input 0 known", makerOf<BusSelectNode>(), {S, U}, {U}, true, {S, S}, {S}},
        {"BusSelect: inputs differ", makerOf<BusSelectNode>(), {S, M}, {U}, false, {S, M}, {U}},
        {"BusSelect: only the output known", makerOf<BusSelectNode>(), {U, U}, {S}, true, {S, S}, {S}},
        {"BusSelect: nothing known", makerOf<BusSelectNode>(), {U, U}, {U}, false, {U, U}, {U}},
        {"BusSelect: set output differs", makerOf<BusSelectNode>(), {S, U}, {S44}, false, {S, S}, {S44}},
        // BusSwitch
        {"BusSwitch: input known", makerOf<BusSwitchNode>(), {S}, {U, U}, true, {S}, {S, S}},
        {"BusSwitch: one output known", makerOf<BusSwitchNode>(), {U}, {U, S}, true, {S}, {S, S}},
        {"BusSwitch: outputs differ", makerOf<BusSwitchNode>(), {U}, {S, M}, false, {U}, {S, M}},
        {"BusSwitch: nothing known", makerOf<BusSwitchNode>(), {U}, {U, U}, false, {U}, {U, U}},
        {"BusSwitch: set output differs", makerOf<BusSwitchNode>(), {S}, {U, S44}, false, {S}, {S, S44}},
        // BusSplitter (4 outputs by default)
        {"BusSplitter: input known", makerOf<BusSplitterNode>(), {S}, {U, U, U, U}, true, {S}, {S, S, S, S}},
        {"BusSplitter: one output known",
         makerOf<BusSplitterNode>(),
         {U},
         {U, U, S, U},
         true,
         {S},
         {S, S, S, S}},
        {"BusSplitter: outputs differ",
         makerOf<BusSplitterNode>(),
         {S},
         {U, M, U, U},
         false,
         {S},
         {U, M, U, U}},
        {"BusSplitter: nothing known",
         makerOf<BusSplitterNode>(),
         {U},
         {U, U, U, U},
         false,
         {U},
         {U, U, U, U}},
        // ChannelSplitter
        {"ChannelSplitter: stereo input", makerOf<ChannelSplitterNode>(), {S}, {U, U}, true, {S}, {M, M}},
        {"ChannelSplitter: stereo output refused",
         makerOf<ChannelSplitterNode>(),
         {U},
         {S, U},
         false,
         {U},
         {S, U}},
        {"ChannelSplitter: 4 outputs from a mono output",
         makerOf<ChannelSplitterNode>(count("numberOfOutputs", 4)),
         {U},
         {U, M, U, U},
         true,
         {Q},
         {M, M, M, M}},
        {"ChannelSplitter: 1 output asks for stereo",
         makerOf<ChannelSplitterNode>(count("numberOfOutputs", 1)),
         {U},
         {M},
         true,
         {S},
         {M}},
        {"ChannelSplitter: known input fills unconnected outputs",
         makerOf<ChannelSplitterNode>(count("numberOfOutputs", 3)),
         {Q},
         {U, U, U},
         true,
         {Q},
         {M, M, M}},
        {"ChannelSplitter: set output not mono of input",
         makerOf<ChannelSplitterNode>(),
         {S},
         {U, S},
         false,
         {S},
         {M, S}},
        {"ChannelSplitter: nothing known", makerOf<ChannelSplitterNode>(), {U}, {U, U}, false, {U}, {U, U}},
        // MonoBusMerger
        {"MonoBusMerger: three mono inputs",
         makerOf<MonoBusMergerNode>(count("numberOfInputs", 3)),
         {{48000, 1, 256}, {48000, 1, 256}, {48000, 1, 256}},
         {U},
         true,
         {{48000, 1, 256}, {48000, 1, 256}, {48000, 1, 256}},
         {{48000, 3, 256}}},
        {"MonoBusMerger: from the output",
         makerOf<MonoBusMergerNode>(count("numberOfInputs", 3)),
         {U, U, U},
         {{44100, 3, 128}},
         true,
         {{44100, 1, 128}, {44100, 1, 128}, {44100, 1, 128}},
         {{44100, 3, 128}}},
        {"MonoBusMerger: unconnected inputs follow the set one",
         makerOf<MonoBusMergerNode>(count("numberOfInputs", 3)),
         {U, M, U},
         {U},
         true,
         {M, M, M},
         {{48000, 3, 512}}},
        {"MonoBusMerger: inputs differ",
         makerOf<MonoBusMergerNode>(),
         {M, {44100, 1, 512}},
         {S},
         false,
         {M, {44100, 1, 512}},
         {S}},
        {"MonoBusMerger: nothing known", makerOf<MonoBusMergerNode>(), {U, U}, {U}, false, {U, U}, {U}},
        // StereoBusMerger
        {"StereoBusMerger: two stereo inputs",
         makerOf<StereoBusMergerNode>(),
         {S, S},
         {U},
         true,
         {S, S},
         {Q}},
        {"StereoBusMerger: from the output", makerOf<StereoBusMergerNode>(), {U, U}, {Q}, true, {S, S}, {Q}},
        {"StereoBusMerger: set output of another width",
         makerOf<StereoBusMergerNode>(),
         {S, U},
         {S},
         false,
         {S, S},
         {S}},
        // MonoToMultiChannel
        {"MonoToMultiChannel: mono input makes stereo",
         makerOf<MonoToMultiChannelNode>(),
         {M},
         {U},
         true,
         {M},
         {S}},
        {"MonoToMultiChannel: stereo input refused",
         makerOf<MonoToMultiChannelNode>(),
         {S},
         {U},
         false,
         {S},
         {U}},
        {"MonoToMultiChannel: any output width", makerOf<MonoToMultiChannelNode>(), {U}, {Q}, true, {M}, {Q}},
        {"MonoToMultiChannel: set input not mono",
         makerOf<MonoToMultiChannelNode>(),
         {S},
         {S},
         false,
         {S},
         {S}},
        {"MonoToMultiChannel: nothing known", makerOf<MonoToMultiChannelNode>(), {U}, {U}, false, {U}, {U}},
        // MultiChannelToMono
        {"MultiChannelToMono: mono output refuses 4 channels",
         makerOf<MultiChannelToMonoNode>(),
         {Q},
         {M},
         false,
         {Q},
         {M}},
        {"MultiChannelToMono: mono output asks for stereo",
         makerOf<MultiChannelToMonoNode>(),
         {U},
         {M},
         true,
         {S},
         {M}},
        {"MultiChannelToMono: any input width", makerOf<MultiChannelToMonoNode>(), {Q}, {U}, true, {Q}, {M}},
        {"MultiChannelToMono: stereo output refused",
         makerOf<MultiChannelToMonoNode>(),
         {S},
         {S},
         false,
         {S},
         {S}},
        {"MultiChannelToMono: nothing known", makerOf<MultiChannelToMonoNode>(), {U}, {U}, false, {U}, {U}},
    };
}

// Counterpart of makerOf for nodes made without arguments; makerOf hands over a configuration map
// even when it is empty.
template <typename NodeClass> std::function<std::unique_ptr<AudioNode>()> makeBare() {
    // The lambda returns a pointer to the concrete class, which std::function converts to one to
    // AudioNode, so NodeClass has to derive from it.
    return [] { return std::make_unique<NodeClass>(); };
}

// Rows for nodes that mostly keep one format on all their buses, and for sinks and sources that
// have only one side to settle.
std::vector<NegotiationCase> mixingSignalAndMuteCases() {
    // OffsetNode is made from a float here, which neither maker helper passes. The amount plays no
    // part in what the rows compare.
    const auto offset = [] { return std::make_unique<OffsetNode>(0.1f); };
    // Rows that end in false for settles answer true while a bus stays unset, such as Discard
    // given U; VUMeter given U refuses instead, so it needs no such mark. Rows with an empty side
    // and the default settles, such as TapAudio or AdvancedMute with no buses, also require an
    // empty format list to count as set.
    return {
        // Mixer (4 inputs by default)
        {"Mixer: one input known", makerOf<MixerNode>(), {U, S, U, U}, {U}, true, {S, S, S, S}, {S}},
        {"Mixer: from the output", makerOf<MixerNode>(), {U, U, U, U}, {S}, true, {S, S, S, S}, {S}},
        {"Mixer: inputs differ", makerOf<MixerNode>(), {S, U, S44, U}, {U}, false, {S, U, S44, U}, {U}},
        {"Mixer: nothing known", makerOf<MixerNode>(), {U, U, U, U}, {U}, false, {U, U, U, U}, {U}},
        // StereoPanner
        {"StereoPanner: stereo input", makerOf<StereoPannerNode>(), {S}, {U}, true, {S}, {S}},
        {"StereoPanner: stereo output", makerOf<StereoPannerNode>(), {U}, {S}, true, {S}, {S}},
        {"StereoPanner: mono input refused", makerOf<StereoPannerNode>(), {M}, {U}, false, {M}, {U}},
        {"StereoPanner: mono output refused", makerOf<StereoPannerNode>(), {U}, {M}, false, {U}, {M}},
        {"StereoPanner: sides differ", makerOf<StereoPannerNode>(), {S}, {S44}, false, {S}, {S44}},
        {"StereoPanner: nothing known", makerOf<StereoPannerNode>(), {U}, {U}, false, {U}, {U}},
        // Passthrough, Offset, Mute: one format on both sides
        {"Passthrough: input known", makerOf<PassthroughNode>(), {Q}, {U}, true, {Q}, {Q}},
        {"Passthrough: sides differ", makerOf<PassthroughNode>(), {S}, {S44}, false, {S}, {S44}},
        {"Passthrough: nothing known", makerOf<PassthroughNode>(), {U}, {U}, false, {U}, {U}},
        {"Offset: output known", offset, {U}, {M}, true, {M}, {M}},
        {"Offset: sides differ", offset, {M}, {S}, false, {M}, {S}},
        {"Mute: input known", makerOf<MuteNode>(), {S}, {U}, true, {S}, {S}},
        {"Mute: sides differ", makerOf<MuteNode>(), {S}, {M}, false, {S}, {M}},
        {"Mute: nothing known", makerOf<MuteNode>(), {U}, {U}, false, {U}, {U}},
        // Silence and Discard take what they are given
        {"Silence: sets nothing", makerOf<SilenceNode>(), {}, {U}, true, {}, {U}, false},
        {"Silence: keeps a set output", makerOf<SilenceNode>(), {}, {Q}, true, {}, {Q}},
        {"Discard: sets nothing", makerOf<DiscardNode>(), {U}, {}, true, {U}, {}, false},
        {"TapAudio: any format", makeBare<TapAudioNode>(), {Q}, {}, true, {Q}, {}},
        {"VUMeter: mono", makerOf<VUMeterNode>(), {M}, {}, true, {M}, {}},
        {"VUMeter: stereo refused", makerOf<VUMeterNode>(), {S}, {}, false, {S}, {}},
        {"VUMeter: nothing known", makerOf<VUMeterNode>(), {U}, {}, false, {U}, {}},
        {"Timer: any format", makerOf<TimerNode>(), {Q}, {}, true, {Q}, {}},
        {"Timer: sets nothing", makerOf<TimerNode>(), {U}, {}, true, {U}, {}, false},
        {"ClippingDetector: any format", makerOf<ClippingDetectorNode>(), {S}, {}, true, {S}, {}},
        {"ClippingDetector: sets nothing", makerOf<ClippingDetectorNode>(), {U}, {}, true, {U}, {}, false},
        // Crossfader
        {"Crossfader: one input known", makeBare<CrossfaderNode>(), {U, S}, {U}, true, {S, S}, {S}},
        {"Crossfader: inputs differ", makeBare<CrossfaderNode>(), {S, M}, {U}, false, {S, M}, {U}},
        {"Crossfader: nothing known", makeBare<CrossfaderNode>(), {U, U}, {U}, false, {U, U}, {U}},
        // Invert
        {"Invert: output known", makeBare<InvertNode>(), {U}, {S}, true, {S}, {S}},
        {"Invert: sides differ", makeBare<InvertNode>(), {S}, {M}, false, {S}, {M}},
        {"Invert: nothing known", makeBare<InvertNode>(), {U}, {U}, false, {U}, {U}},
        // AdvancedMute (4 pairs by default): unconnected pairs take the first set format
        {"AdvancedMute: unconnected pairs are filled",
         makerOf<AdvancedMuteNode>(),
         {U, S, U, U},
         {U, U, U, S},
         true,
         {S, S, S, S},
         {S, S, S, S}},
        {"AdvancedMute: a pair disagrees",
         makerOf<AdvancedMuteNode>(),
         {S, U, U, U},
         {M, U, U, U},
         false,
         {S, U, U, U},
         {M, U, U, U}},
        {"AdvancedMute: nothing known",
         makerOf<AdvancedMuteNode>(),
         {U, U, U, U},
         {U, U, U, U},
         false,
         {U, U, U, U},
         {U, U, U, U}},
        {"AdvancedMute: no buses",
         makerOf<AdvancedMuteNode>(count("numberOfBuses", 0)),
         {},
         {},
         true,
         {},
         {}},
    };
}

// Calls setBusFormats through the class that declares the matching signature, since processors
// take both lists, sources only outputs and sinks only inputs. The node writes into the caller's
// lists. For a source or sink the list of the missing side is not passed on and stays as it was
// built.
bool negotiate(AudioNode& node, AudioBusFormatVector& inputs, AudioBusFormatVector& outputs) {
    if (auto* processor = dynamic_cast<AudioProcessorNode*>(&node))
        return processor->setBusFormats(inputs, outputs);
    if (auto* source = dynamic_cast<AudioSourceNode*>(&node))
        return source->setBusFormats(outputs);
    if (auto* sink = dynamic_cast<AudioSinkNode*>(&node))
        return sink->setBusFormats(inputs);
    // Records the failure without leaving the function, so a value must still be returned. The
    // caller then goes on to compare the untouched lists.
    ADD_FAILURE() << "not an audio node";
    return false;
}

// Copies the list into a plain vector, so that one comparison covers the number of buses, their
// order and each format.
Formats toVector(const AudioBusFormatVector& list) {
    Formats formats;
    for (unsigned i = 0; i < list.getNumberOfBuses(); ++i)
        formats.push_back(list.getBusFormat(i));
    return formats;
}

// Text for failure messages, with the formats in bus order. An empty list gives an empty string.
std::string describe(const Formats& formats) {
    std::string text;
    for (const AudioBusFormat& f : formats)
        text += f.toString() + " ";
    return text;
}

// Runs each row on its own node: check the bus counts, negotiate, then compare the answer and both
// lists.
void runCases(const std::vector<NegotiationCase>& cases) {
    for (const NegotiationCase& c : cases) {
        // Puts the row's name on every failure raised until the end of this iteration, including
        // those from negotiate.
        SCOPED_TRACE(c.name);
        // A fresh node per row keeps formats accepted in one negotiation from affecting the next.
        const std::unique_ptr<AudioNode> node = c.make();
        // A row of the wrong length would make the later comparisons meaningless, so this check is
        // fatal. It returns from runCases, and the remaining rows of the table are not run.
        ASSERT_EQ(node->getNumberOfInputs(), c.inputs.size());
        ASSERT_EQ(node->getNumberOfOutputs(), c.outputs.size());
        // The node changes these copies, which leaves the row's entry formats as they were.
        AudioBusFormatVector inputs(c.inputs), outputs(c.outputs);
        // Has to come before the list comparisons, which read what this call wrote. As it is not
        // fatal, a wrong answer still lets the formats be shown.
        EXPECT_EQ(negotiate(*node, inputs, outputs), c.answer);
        // The description is only built when the comparison fails.
        EXPECT_EQ(toVector(inputs), c.inputsAfter) << describe(toVector(inputs));
        EXPECT_EQ(toVector(outputs), c.outputsAfter) << describe(toVector(outputs));
        // A node that answers true has settled every format of both lists.
        if (c.answer && c.settles) {
            // Not covered by the comparisons above: a row that expects true but lists U among its
            // resulting formats would match the node and pass them, and fails here.
            EXPECT_TRUE(inputs.isSet());
            EXPECT_TRUE(outputs.isSet());
        }
    }
}

} // namespace

// Kept apart from the second table, so that a fatal bus count mismatch in one does not stop the
// other.
TEST(NodeNegotiation, RoutingAndChannelLayoutNodes) {
    // Comes first because runCases constructs the nodes, and they need a started SDK. Each test
    // calls it, so either can be run alone.
    prepareNodeTests();
    runCases(routingAndLayoutCases());
}

TEST(NodeNegotiation, MixingSignalMuteAndMeteringNodes) {
    prepareNodeTests();
    runCases(mixingSignalAndMuteCases());
}
