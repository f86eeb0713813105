/*
 * Lays stereo input buses side by side in one wide output bus. The number of inputs is fixed from
 * the configuration at construction, a shared helper settles the formats with two channels per
 * input, and process then fills the output. It walks the output's channels rather than the inputs,
 * so each one is either copied or cleared and keeps no stale samples.
 */
#include <zentrova/nodes/StereoBusMergerNode.h>

#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/nodes/BusIndex.h>
#include <zentrova/nodes/ChannelOps.h>
#include <zentrova/nodes/FormatRules.h>
#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

StereoBusMergerNode::StereoBusMergerNode(const ZVAnyMap& config)
    : AudioProcessorNode(busCountFromConfig(config, "numberOfInputs", 2, "StereoBusMergerNode"), 1) {}

StereoBusMergerNode::~StereoBusMergerNode() = default;

NodeTypeInfo StereoBusMergerNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "StereoBusMerger";
    info.displayName = "Stereo Bus Merger";
    info.description = "Converts n stereo audio buses into a single audio bus with n*2 channels.";
    info.categories = {NODE_CATEGORY_AUDIO_PROCESSING, NODE_CATEGORY_MIXING};
    return info;
}

bool StereoBusMergerNode::setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) {
    return formats::mergeBuses(inputFormats, outputFormats, 2);
}

bool StereoBusMergerNode::process(AudioBusList& inputs, AudioBusList& outputs) noexcept {
    // A missing or unconnected output leaves nothing to write, which still counts as success.
    AudioBuffer<float>* out = outputs.getNumberOfBuses() > 0 ? outputs.getBus(0).getBuffer() : nullptr;
    if (out == nullptr)
        return true;
    // Negotiation accepts inputs of any width once they agree: a mono input feeds both channels of
    // its pair (it would otherwise be read past its only channel), a wider one its first two.
    for (unsigned c = 0; c < out->getNumberOfChannels(); ++c) {
        // Output channel 5 takes channel 1 (5 % 2) of input 2 (5 / 2); with just two inputs there
        // is no such bus, so the channel count stays 0 and the output channel is cleared.
        const unsigned i = c / 2;
        const AudioBuffer<float>* in = i < inputs.getNumberOfBuses() ? inputs.getBus(i).getBuffer() : nullptr;
        const unsigned inputChannels = in != nullptr ? in->getNumberOfChannels() : 0;
        if (inputChannels == 0)
            channels::clear(*out, c);
        else
            channels::copy(*in, inputChannels == 1 ? 0 : c % 2, *out, c);
    }
    return true;
}

} // namespace zentrova
