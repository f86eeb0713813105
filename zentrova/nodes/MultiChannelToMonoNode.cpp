/*
 * Mixes a block down into output channel 0; the scaling flag is the only state, an atomic that may
 * change while process runs, and setBusFormat settles the formats beforehand.
 */
#include <zentrova/nodes/MultiChannelToMonoNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/nodes/ChannelOps.h>
#include <zentrova/nodes/FormatRules.h>
#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

MultiChannelToMonoNode::MultiChannelToMonoNode(const ZVAnyMap&) {}

MultiChannelToMonoNode::~MultiChannelToMonoNode() = default;

NodeTypeInfo MultiChannelToMonoNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "MultiChannelToMono";
    info.displayName = "Multi-Channel to Mono";
    info.description = "Converts a multi-channel audio bus to a mono audio bus by mixing all input channels.";
    info.categories = {NODE_CATEGORY_AUDIO_PROCESSING, NODE_CATEGORY_MIXING};
    return info;
}

void MultiChannelToMonoNode::setNormalize(bool normalize) noexcept {
    normalize_.store(normalize, std::memory_order_relaxed);
}

bool MultiChannelToMonoNode::getNormalize() const noexcept {
    return normalize_.load(std::memory_order_relaxed);
}

// An output that is already set is accepted only if mono, and the input is then asked to be
// stereo; otherwise a 6-channel input, say, gives a 1-channel output.
bool MultiChannelToMonoNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    if (output.isSet()) {
        if (output.numberOfChannels != 1)
            return false;
        return formats::assign(input, formats::withChannels(output, 2));
    }
    if (!input.isSet())
        return false;
    output = formats::withChannels(input, 1);
    return true;
}

bool MultiChannelToMonoNode::process(AudioBus& input, AudioBus& output) noexcept {
    AudioBuffer<float>* out = output.getBuffer();
    if (out == nullptr)
        return true;
    const AudioBuffer<float>* in = input.getBuffer();
    if (in == nullptr) {
        out->clear();
        return true;
    }
    // Four channels that each hold 0.5 in a frame give 0.5 with the flag on and 2.0 with it off.
    channels::mixToMono(*in, *out, 0, normalize_.load(std::memory_order_relaxed));
    // Negotiation settles on a mono output, so this runs only for wider buffers passed directly.
    // It follows the mix because clearing first would destroy input channels if both buses shared
    // a buffer.
    for (unsigned c = 1; c < out->getNumberOfChannels(); ++c)
        channels::clear(*out, c);
    return true;
}

} // namespace zentrova
