/*
 * Fans one input bus out to every output by calling channels::copyBus per output, skipping those
 * that already share the input's buffer. Format negotiation treats the input and all outputs as
 * one group that must agree. The node keeps no state between blocks.
 */
#include <zentrova/nodes/BusSplitterNode.h>

#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/nodes/BusIndex.h>
#include <zentrova/nodes/ChannelOps.h>
#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

BusSplitterNode::BusSplitterNode(const ZVAnyMap& config)
    : AudioProcessorNode(1, busCountFromConfig(config, "numberOfOutputs", 4, "BusSplitterNode")) {}

BusSplitterNode::~BusSplitterNode() = default;

NodeTypeInfo BusSplitterNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "BusSplitter";
    info.displayName = "Bus Splitter";
    info.description = "Splits a single audio bus into multiple audio buses.";
    info.categories = {NODE_CATEGORY_AUDIO_PROCESSING, NODE_CATEGORY_MIXING};
    return info;
}

bool BusSplitterNode::setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) {
    return AudioBusFormatList::matchBusFormats(inputFormats, outputFormats);
}

bool BusSplitterNode::process(AudioBusList& inputs, AudioBusList& outputs) noexcept {
    const AudioBus unconnected;
    // With an empty input list the local bus stands in for the missing input, so the loop needs no
    // special case and copyBus zero-fills the outputs.
    const AudioBus& input = inputs.getNumberOfBuses() > 0 ? inputs.getBus(0) : unconnected;
    for (unsigned o = 0; o < outputs.getNumberOfBuses(); ++o) {
        const AudioBus& output = outputs.getBus(o);
        // A shared buffer already holds the right samples. copyBus would also return early for it,
        // so this test must stay consistent with that one.
        if (output.getBuffer() != nullptr && output.getBuffer() == input.getBuffer())
            continue;
        channels::copyBus(input, output);
    }
    return true;
}

} // namespace zentrova
