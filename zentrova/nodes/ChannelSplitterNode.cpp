/*
 * Spreads the channels of one input bus over separate outputs, channel 0 to output 0 and so on,
 * using channels::copy. Outputs without a matching channel, or without any connected input, are
 * cleared in the same loop. setBusFormats derives mono outputs from a known input, or works back
 * from the first set output to an input wide enough to feed them all.
 */
#include <zentrova/nodes/ChannelSplitterNode.h>

#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/nodes/BusIndex.h>
#include <zentrova/nodes/ChannelOps.h>
#include <zentrova/nodes/FormatRules.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <algorithm>

namespace zentrova {

ChannelSplitterNode::ChannelSplitterNode(const ZVAnyMap& config)
    : AudioProcessorNode(1, busCountFromConfig(config, "numberOfOutputs", 2, "ChannelSplitterNode")) {}

ChannelSplitterNode::~ChannelSplitterNode() = default;

NodeTypeInfo ChannelSplitterNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "ChannelSplitter";
    info.displayName = "Channel Splitter";
    info.description = "Splits a multi channel audio bus to multiple mono audio buses.";
    info.categories = {NODE_CATEGORY_AUDIO_PROCESSING, NODE_CATEGORY_MIXING};
    return info;
}

bool ChannelSplitterNode::setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) {
    if (inputFormats.getNumberOfBuses() == 0)
        return false;
    AudioBusFormat& input = inputFormats.getBusFormat(0);
    const unsigned outputCount = outputFormats.getNumberOfBuses();
    if (input.isSet()) {
        const AudioBusFormat mono = formats::withChannels(input, 1);
        for (unsigned o = 0; o < outputCount; ++o)
            if (!formats::assign(outputFormats.getBusFormat(o), mono))
                return false;
        return true;
    }
    // Searches for the first set output instead of relying on bus 0, which may be unset. Reaching
    // the end means neither side is known.
    unsigned first = 0;
    while (first < outputCount && !outputFormats.getBusFormat(first).isSet())
        ++first;
    if (first == outputCount)
        return false;
    const AudioBusFormat reference = outputFormats.getBusFormat(first);
    // A set output with more than one channel is refused, since each output carries one input
    // channel.
    if (reference.numberOfChannels != 1)
        return false;
    for (unsigned o = 0; o < outputCount; ++o)
        if (!formats::assign(outputFormats.getBusFormat(o), reference))
            return false;
    // The input gets one channel per output but at least two: 6 outputs ask for 6 channels, and 1
    // output asks for 2.
    input = formats::withChannels(reference, std::max(2u, outputCount));
    return true;
}

bool ChannelSplitterNode::process(AudioBusList& inputs, AudioBusList& outputs) noexcept {
    const AudioBuffer<float>* in = inputs.getNumberOfBuses() > 0 ? inputs.getBus(0).getBuffer() : nullptr;
    // A missing buffer counts as zero channels, which sends every connected output to the clearing
    // branch and keeps in from being dereferenced.
    const unsigned inputChannels = in != nullptr ? in->getNumberOfChannels() : 0;
    for (unsigned o = 0; o < outputs.getNumberOfBuses(); ++o) {
        AudioBuffer<float>* out = outputs.getBus(o).getBuffer();
        if (out == nullptr)
            continue;
        if (o < inputChannels) {
            channels::copy(*in, o, *out, 0);
            // The output buffer may be wider than mono; its extra channels are cleared so they do
            // not carry old samples.
            for (unsigned c = 1; c < out->getNumberOfChannels(); ++c)
                channels::clear(*out, c);
        } else {
            // A buffer from the pool still holds whatever an earlier block left in it.
            out->clear();
        }
    }
    return true;
}

} // namespace zentrova
