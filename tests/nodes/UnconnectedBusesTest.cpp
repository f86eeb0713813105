// Every node with each of its buses unconnected in turn (run under ASan): the node must not touch
// the missing buffer, an unconnected input must count as silence (the node gives what it gives for
// a connected silent input), and the other outputs must be unaffected by an unconnected one.
#include <zentrova/core/AudioBusFormatVector.h>
#include <zentrova/core/AudioBusVector.h>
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

#include <map>

#include "NodeTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// Used for the negotiated formats as well as the blocks, so each buffer is as long as the length
// agreed for its bus.
constexpr unsigned kBusFrames = 64;

// One row of the table: how to make a node and the buses it is tested with. The sizes of the two
// channel lists set the number of buses, and make is called afresh for each run, so it must give
// equally configured nodes every time.
struct NodeShape {
    const char* name;
    std::function<std::unique_ptr<AudioNode>()> make;
    std::vector<unsigned> inputChannels; // per input bus
    std::vector<unsigned> outputChannels;
    // What a sink leaves behind to compare (its published values, its events); empty for others.
    std::function<std::vector<double>(AudioNode&)> probe = {};
};

// Flattens the tapped buffer channel by channel, so two results match only if shape and samples
// agree. A null buffer gives an empty list. The cast to a reference throws if the row pairs this
// probe with another node type.
std::vector<double> tappedSamples(AudioNode& node) {
    std::vector<double> samples;
    if (const AudioBuffer<float>* tapped = dynamic_cast<TapAudioNode&>(node).getTappedBuffer())
        for (unsigned c = 0; c < tapped->getNumberOfChannels(); ++c)
            for (unsigned f = 0; f < tapped->getNumberOfFrames(); ++f)
                samples.push_back(tapped->getSample(c, f));
    return samples;
}

// The order of the readings is fixed, since the two lists are compared element by element.
std::vector<double> meterReadings(AudioNode& node) {
    auto& meter = dynamic_cast<VUMeterNode&>(node);
    return {meter.getLevel(), meter.getLevelDBFS(), meter.getPeak(), meter.getPeakDBFS()};
}

std::vector<double> clippingCode(AudioNode& node) {
    return {static_cast<double>(dynamic_cast<ClippingDetectorNode&>(node).getClipping())};
}

// Ticks per timer, counted by a listener each timer gets when it is made.
std::map<const AudioNode*, int> timerTicks;

std::unique_ptr<AudioNode> countingTimer() {
    auto node = std::make_unique<TimerNode>(ZVAnyMap{{"interval", ZVAny(1)}, {"startDelay", ZVAny(2)}});
    const AudioNode* key = node.get();
    // Resets the entry because the map outlives the nodes: a new timer may get the address of a
    // destroyed one and would otherwise start with its count.
    timerTicks[key] = 0;
    // Captures the raw pointer by value, as the unique_ptr is moved out to the caller on return.
    // It serves only as a map key and is not dereferenced.
    node->addEventListener("tick", [key](const std::string&, const ZVAny&) { ++timerTicks[key]; });
    return node;
}

// Looks up the entry that countingTimer made for this node's address, so it belongs only with that
// maker.
std::vector<double> tickCount(AudioNode& node) {
    return {static_cast<double>(timerTicks[&node])};
}

// Builds the table the test walks through. Nodes that need a setting beyond their configuration
// get a small maker that applies it before returning, so the node under test and its reference
// start out the same.
std::vector<NodeShape> shapes() {
    const auto panned = [] {
        auto node = std::make_unique<StereoPannerNode>(ZVAnyMap{});
        node->setPan(-0.5f);
        return node;
    };
    const auto muted = [] {
        auto node = std::make_unique<MuteNode>(ZVAnyMap{});
        node->setIsMuted(true);
        return node;
    };
    const auto partlyMuted = [] {
        // Only bus 1 is muted, so muted and open buses are checked side by side in one node.
        auto node = std::make_unique<AdvancedMuteNode>(ZVAnyMap{{"numberOfBuses", ZVAny(3)}});
        node->setIsMuted(1, true);
        return node;
    };
    const auto crossfader = [] {
        auto node = std::make_unique<CrossfaderNode>();
        node->setCrossfadeRatio(0.3);
        return node;
    };
    // Where a configuration sets a bus count, the channel lists must repeat it: numberOfOutputs 3
    // goes with {1, 1, 1}. A row without outputs needs a probe to have results compared; Discard
    // has neither, so its runs only show that the missing buffer is left alone.
    return {
        {"Mixer", makerOf<MixerNode>(), {2, 2, 2, 2}, {2}},
        {"StereoPanner", panned, {2}, {2}},
        {"Passthrough", makerOf<PassthroughNode>(), {2}, {2}},
        {"Discard", makerOf<DiscardNode>(), {2}, {}},
        {"Silence", makerOf<SilenceNode>(), {}, {2}},
        {"Mute", makerOf<MuteNode>(), {2}, {2}},
        {"Mute (muted)", muted, {2}, {2}},
        {"AdvancedMute", partlyMuted, {2, 2, 2}, {2, 2, 2}},
        {"Crossfader", crossfader, {2, 2}, {2}},
        {"Invert", [] { return std::make_unique<InvertNode>(); }, {2}, {2}},
        {"Offset", [] { return std::make_unique<OffsetNode>(0.25f); }, {2}, {2}},
        {"TapAudio", [] { return std::make_unique<TapAudioNode>(); }, {2}, {}, tappedSamples},
        {"VUMeter", makerOf<VUMeterNode>(), {1}, {}, meterReadings},
        {"ClippingDetector", makerOf<ClippingDetectorNode>(), {2}, {}, clippingCode},
        {"Timer", countingTimer, {1}, {}, tickCount},
        {"BusSelect", makerOf<BusSelectNode>(), {2, 2}, {2}},
        {"BusSwitch", makerOf<BusSwitchNode>(), {2}, {2, 2}},
        {"BusSplitter", makerOf<BusSplitterNode>(), {2}, {2, 2, 2, 2}},
        {"ChannelSplitter",
         makerOf<ChannelSplitterNode>(ZVAnyMap{{"numberOfOutputs", ZVAny(3)}}),
         {3},
         {1, 1, 1}},
        {"MonoBusMerger", makerOf<MonoBusMergerNode>(ZVAnyMap{{"numberOfInputs", ZVAny(3)}}), {1, 1, 1}, {3}},
        {"StereoBusMerger", makerOf<StereoBusMergerNode>(), {2, 2}, {4}},
        {"MonoToMultiChannel", makerOf<MonoToMultiChannelNode>(), {1}, {2}},
        {"MultiChannelToMono", makerOf<MultiChannelToMonoNode>(), {2}, {1}},
    };
}

// Buses over owned blocks; `missing` (an index over inputs then outputs) stays unconnected, or is
// connected to a silent block when `silentInstead` is set.
struct BusesRig {
    // Inputs come first in the numbering: for the Crossfader, 0 and 1 are its inputs and 2 is its
    // output. With silentInstead every bus is connected, and only a missing input is changed, to
    // zeros; a missing output is then connected like the others.
    BusesRig(const NodeShape& shape, size_t missing, bool silentInstead)
        : inputs(static_cast<unsigned>(shape.inputChannels.size())),
          outputs(static_cast<unsigned>(shape.outputChannels.size())) {
        for (size_t i = 0; i < shape.inputChannels.size(); ++i) {
            blocks.push_back(std::make_unique<Block>(shape.inputChannels[i], kBusFrames));
            Block& b = *blocks.back();
            // Gives inputs and channels distinct levels, so a mix-up shows in the output: the
            // second input's channel 1 holds 0.1 x 2 + 0.01 x 1 = 0.21.
            for (unsigned c = 0; c < b.channels(); ++c)
                b.fillChannel(c, 0.1f * static_cast<float>(i + 1) + 0.01f * static_cast<float>(c));
            if (i == missing && silentInstead)
                b.fill(0.0f);
            // The bus itself still exists when it is left out; it merely gets no buffer.
            if (i != missing || silentInstead)
                inputs.getBus(static_cast<unsigned>(i)).setBuffer(&b.buffer);
        }
        for (size_t o = 0; o < shape.outputChannels.size(); ++o) {
            // A block is made even for an output left unconnected, which keeps outputBlocks[o] in
            // step with output bus o.
            blocks.push_back(std::make_unique<Block>(shape.outputChannels[o], kBusFrames, 48000, 9.0f));
            outputBlocks.push_back(blocks.back().get());
            const size_t index = shape.inputChannels.size() + o;
            if (index != missing || silentInstead)
                outputs.getBus(static_cast<unsigned>(o)).setBuffer(&blocks.back()->buffer);
        }
    }

    // Announces the full shape, including the bus that has no buffer, so the node learns of the
    // gap only when it runs. Sources receive just the output formats and sinks just the input
    // formats; a node of none of the three kinds leaves settled false and is reported.
    void negotiate(AudioNode& node, const NodeShape& shape) {
        std::vector<AudioBusFormat> in, out;
        for (unsigned c : shape.inputChannels)
            in.emplace_back(48000, c, kBusFrames);
        for (unsigned c : shape.outputChannels)
            out.emplace_back(48000, c, kBusFrames);
        AudioBusFormatVector inFormats(in), outFormats(out);
        bool settled = false;
        if (auto* p = dynamic_cast<AudioProcessorNode*>(&node))
            settled = p->setBusFormats(inFormats, outFormats);
        else if (auto* so = dynamic_cast<AudioSourceNode*>(&node))
            settled = so->setBusFormats(outFormats);
        else if (auto* si = dynamic_cast<AudioSinkNode*>(&node))
            settled = si->setBusFormats(inFormats);
        EXPECT_TRUE(settled) << shape.name << ": the table's shape must be one the node accepts";
    }

    // Picks the call by the same order of casts as negotiate, which must come first so that the
    // node knows its formats.
    void run(AudioNode& node) {
        if (auto* p = dynamic_cast<AudioProcessorNode*>(&node))
            p->process(inputs, outputs);
        else if (auto* so = dynamic_cast<AudioSourceNode*>(&node))
            so->produce(outputs);
        else if (auto* si = dynamic_cast<AudioSinkNode*>(&node))
            si->consume(inputs);
    }

    // Owns the memory the buses point to. Holding each block by pointer keeps its address fixed
    // while the vector grows, and being declared before the buses means the blocks are destroyed
    // after them.
    std::vector<std::unique_ptr<Block>> blocks;
    std::vector<Block*> outputBlocks;
    AudioBusVector inputs;
    AudioBusVector outputs;
};

} // namespace

// Runs two equally made nodes side by side for each bus of each shape, one with that bus
// unconnected and one with every bus connected. When the bus is an input, the reference hears
// silence there, so equal results mean a missing input counts as silence; when it is an output,
// equal results mean the remaining outputs did not depend on it.
TEST(UnconnectedBuses, EachBusLeftOutInTurnReadsAsSilenceAndIsNeverTouched) {
    prepareNodeTests();
    for (const NodeShape& shape : shapes()) {
        const size_t buses = shape.inputChannels.size() + shape.outputChannels.size();
        for (size_t missing = 0; missing < buses; ++missing) {
            SCOPED_TRACE(std::string(shape.name) + " without bus " + std::to_string(missing));
            const auto node = shape.make();
            const auto reference = shape.make();
            BusesRig rig(shape, missing, false);
            BusesRig silent(shape, missing, true);
            rig.negotiate(*node, shape);
            silent.negotiate(*reference, shape);
            // The second block also covers state a node carries over from the first one run with
            // the bus missing.
            for (int block = 0; block < 2; ++block) {
                rig.run(*node);
                silent.run(*reference);
            }
            // The missing output is skipped because its block was never handed to the node, while
            // the reference wrote to its own. The others must match exactly, with no tolerance.
            for (size_t o = 0; o < shape.outputChannels.size(); ++o) {
                if (shape.inputChannels.size() + o == missing)
                    continue;
                EXPECT_EQ(rig.outputBlocks[o]->storage, silent.outputBlocks[o]->storage) << "output " << o;
            }
            // Read after both blocks have run, so it compares what is left at the end. An empty
            // function means the row has no probe.
            if (shape.probe) {
                EXPECT_EQ(shape.probe(*node), shape.probe(*reference));
            }
        }
    }
}
