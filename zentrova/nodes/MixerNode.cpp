#include <zentrova/nodes/MixerNode.h>

#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/nodes/BusIndex.h>
#include <zentrova/nodes/ChannelOps.h>
#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

MixerNode::MixerNode(const ZVAnyMap& config)
    : AudioProcessorNode(busCountFromConfig(config, "numberOfInputs", 4, "MixerNode"), 1) {}

MixerNode::~MixerNode() = default;

NodeTypeInfo MixerNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "Mixer";
    info.displayName = "Mixer";
    info.description = "Mixes multiple audio buses into a single audio bus.";
    info.categories = {NODE_CATEGORY_AUDIO_PROCESSING, NODE_CATEGORY_MIXING};
    return info;
}

bool MixerNode::setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) {
    return AudioBusFormatList::matchBusFormats(inputFormats, outputFormats);
}

bool MixerNode::process(AudioBusList& inputs, AudioBusList& outputs) noexcept {
    AudioBuffer<float>* out = outputs.getNumberOfBuses() > 0 ? outputs.getBus(0).getBuffer() : nullptr;
    if (out == nullptr)
        return true;
    // The first connected input is copied, the others added: one pass per input, and no pass to
    // zero the output first.
    bool first = true;
    for (unsigned i = 0; i < inputs.getNumberOfBuses(); ++i) {
        const AudioBuffer<float>* in = inputs.getBus(i).getBuffer();
        if (in == nullptr)
            continue;
        for (unsigned c = 0; c < out->getNumberOfChannels(); ++c) {
            if (c >= in->getNumberOfChannels()) {
                if (first)
                    channels::clear(*out, c);
            } else if (first) {
                channels::copy(*in, c, *out, c);
            } else {
                channels::add(*in, c, *out, c);
            }
        }
        first = false;
    }
    if (first)
        out->clear();
    return true;
}

} // namespace zentrova
