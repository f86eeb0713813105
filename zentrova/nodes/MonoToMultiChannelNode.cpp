/*
 * Spreads one input channel over an output of any width: setBusFormat settles the two formats, and
 * process then works only from the buffers it is handed, keeping nothing between blocks.
 */
#include <zentrova/nodes/MonoToMultiChannelNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/nodes/ChannelOps.h>
#include <zentrova/nodes/FormatRules.h>
#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

MonoToMultiChannelNode::MonoToMultiChannelNode(const ZVAnyMap&) {}

MonoToMultiChannelNode::~MonoToMultiChannelNode() = default;

NodeTypeInfo MonoToMultiChannelNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "MonoToMultiChannel";
    info.displayName = "Mono to Multi-Channel";
    info.description =
        "Converts a mono audio bus to a multi-channel audio bus by copying the mono signal to all "
        "output channels.";
    info.categories = {NODE_CATEGORY_AUDIO_PROCESSING, NODE_CATEGORY_MIXING};
    return info;
}

// The output is looked at first, so a width already set there wins: a 6-channel output asks for a
// 1-channel input, while a mono input with an unset output yields 2 channels. A stereo input with
// an unset output returns false.
bool MonoToMultiChannelNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    if (output.isSet())
        return formats::assign(input, formats::withChannels(output, 1));
    if (!input.isSet() || input.numberOfChannels != 1)
        return false;
    output = formats::withChannels(input, 2);
    return true;
}

bool MonoToMultiChannelNode::process(AudioBus& input, AudioBus& output) noexcept {
    AudioBuffer<float>* out = output.getBuffer();
    if (out == nullptr)
        return true;
    const AudioBuffer<float>* in = input.getBuffer();
    // A missing or channel-less input has no channel 0 to copy, so the output is silenced.
    if (in == nullptr || in->getNumberOfChannels() == 0) {
        out->clear();
        return true;
    }
    // Channel 0 last: the output may be the input's own buffer.
    for (unsigned c = out->getNumberOfChannels(); c-- > 0;)
        channels::copy(*in, 0, *out, c);
    return true;
}

} // namespace zentrova
