/*
 * Gathers one channel from each input bus into a single output bus, where input bus i becomes
 * output channel i. Negotiation settles the formats first, yet process checks counts and buffers
 * itself on each block.
 */
#include <zentrova/nodes/MonoBusMergerNode.h>

#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/nodes/BusIndex.h>
#include <zentrova/nodes/ChannelOps.h>
#include <zentrova/nodes/FormatRules.h>
#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

MonoBusMergerNode::MonoBusMergerNode(const ZVAnyMap& config)
    : AudioProcessorNode(busCountFromConfig(config, "numberOfInputs", 2, "MonoBusMergerNode"), 1) {}

MonoBusMergerNode::~MonoBusMergerNode() = default;

NodeTypeInfo MonoBusMergerNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "MonoBusMerger";
    info.displayName = "Mono Bus Merger";
    info.description = "Converts n mono audio buses into a single audio bus with n channels.";
    info.categories = {NODE_CATEGORY_AUDIO_PROCESSING, NODE_CATEGORY_MIXING};
    return info;
}

bool MonoBusMergerNode::setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) {
    return formats::mergeBuses(inputFormats, outputFormats, 1);
}

bool MonoBusMergerNode::process(AudioBusList& inputs, AudioBusList& outputs) noexcept {
    AudioBuffer<float>* out = outputs.getNumberOfBuses() > 0 ? outputs.getBus(0).getBuffer() : nullptr;
    // With nowhere to write, the block still counts as processed.
    if (out == nullptr)
        return true;
    for (unsigned c = 0; c < out->getNumberOfChannels(); ++c) {
        // The output's channel count drives the loop: with three channels and two inputs, channels
        // 0 and 1 are copied and channel 2 is cleared. Inputs beyond the last channel are not
        // read.
        const AudioBuffer<float>* in = c < inputs.getNumberOfBuses() ? inputs.getBus(c).getBuffer() : nullptr;
        // Only channel 0 of an input is used.
        if (in != nullptr && in->getNumberOfChannels() > 0)
            channels::copy(*in, 0, *out, c);
        else
            channels::clear(*out, c);
    }
    return true;
}

} // namespace zentrova
