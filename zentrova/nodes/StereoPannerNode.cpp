/*
 * Balances a stereo signal by scaling one side and leaving the other at full gain. setPan stores
 * the position in an atomic, which process turns into two channel gains for the block; format
 * negotiation holds both sides to two channels beforehand.
 */
#include <zentrova/nodes/StereoPannerNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/nodes/ChannelOps.h>
#include <zentrova/nodes/FormatRules.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <cmath>

namespace zentrova {

StereoPannerNode::StereoPannerNode(const ZVAnyMap&) {}

StereoPannerNode::~StereoPannerNode() = default;

NodeTypeInfo StereoPannerNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "StereoPanner";
    info.displayName = "Stereo Panner";
    info.description =
        "A simple stereo panner node that pans a stereo signal between left and right channels.";
    info.categories = {NODE_CATEGORY_AUDIO_PROCESSING, NODE_CATEGORY_MIXING};
    return info;
}

void StereoPannerNode::setPan(float pan) noexcept {
    // Both gains come from the pan by plain arithmetic, so a NaN stored here would spread into the
    // samples.
    if (std::isfinite(pan))
        pan_.store(pan, std::memory_order_relaxed);
}

float StereoPannerNode::getPan() const noexcept {
    return pan_.load(std::memory_order_relaxed);
}

bool StereoPannerNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    // A side that is not set yet passes this check and is left to settle.
    if ((input.isSet() && input.numberOfChannels != 2) || (output.isSet() && output.numberOfChannels != 2))
        return false;
    return formats::settle(input, output);
}

bool StereoPannerNode::process(AudioBus& input, AudioBus& output) noexcept {
    AudioBuffer<float>* out = output.getBuffer();
    if (out == nullptr)
        return true;
    const AudioBuffer<float>* in = input.getBuffer();
    if (in == nullptr || in->getNumberOfChannels() < 2 || out->getNumberOfChannels() < 2) {
        out->clear();
        return true;
    }
    // Loaded once so that both gains belong to the same position even if setPan runs during the
    // block.
    const float pan = pan_.load(std::memory_order_relaxed);
    // A pan of 0.25 gives left 0.75 and right 1; -0.5 gives left 1 and right 0.5; 0 leaves both at
    // 1.
    const float left = pan < 0.0f ? 1.0f : 1.0f - pan;
    const float right = pan > 0.0f ? 1.0f : 1.0f + pan;
    channels::copyScaled(*in, 0, *out, 0, left);
    channels::copyScaled(*in, 1, *out, 1, right);
    for (unsigned c = 2; c < out->getNumberOfChannels(); ++c)
        channels::clear(*out, c);
    return true;
}

} // namespace zentrova
