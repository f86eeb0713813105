/*
 * Runs a wrapped source at a sample rate other than that of the graph around it, on demand.
 * produce calls the source until the ring holds enough converted samples for one outer block, then
 * takes that block out and leaves the rest for the next call. setBusFormat has to succeed first in
 * the sense that it tests the fit and lets the source answer for the inner format. Compared with a
 * resampled sink the conversion runs the other way, from the internal rate to the outer one.
 */
#include <zentrova/graph/FormatRefusal.h>
#include <zentrova/nodes/ResampledSourceNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/Logger.h>
#include <zentrova/graph/Node.h>
#include <zentrova/nodes/ConfigurationKeys.h>
#include <zentrova/nodes/WrappedNode.h>
#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

ResampledSourceNode::ResampledSourceNode(const ZVAnyMap& config)
    : held_(ResamplingRing::storageBytes() +
                uint64_t(ResamplingRing::MAX_CHANNELS) * ResamplingRing::MAX_SAMPLES * sizeof(float),
            "A resampled source's ring and block"),
      innerBlock_(ResamplingRing::MAX_CHANNELS, ResamplingRing::MAX_SAMPLES) {
    logUnknownKeys(config, {"node", "sampleRate"}, "[ResampledSourceNode] Unknown parameter: ");
    // The node first: a wrapped node that cannot be made leaves the rate unread.
    if (const ZVAny* value = config.find("node")) {
        std::unique_ptr<Node> node = createWrappedNode(*value, this, "ResampledSourceNode");
        // A failure here or at the cast below leaves source_ null and the rate at 0, so
        // negotiation refuses until both setters have been used.
        if (!node)
            return;
        // Two pointers to the same node are kept: owned_ destroys it, source_ is the one audio
        // calls go through.
        auto* source = dynamic_cast<SingleBusAudioSourceNode*>(node.get());
        if (source == nullptr) {
            Logger::error("[ResampledSourceNode] The node is not a SingleBusAudioSourceNode.");
            return;
        }
        owned_ = std::move(node);
        source_ = source;
    }
    if (const ZVAny* value = config.find("sampleRate"))
        internalSampleRate_ = ZVAny::convert<unsigned>(*value);
}

ResampledSourceNode::~ResampledSourceNode() = default;

NodeTypeInfo ResampledSourceNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "ResampledSource";
    info.displayName = "Resampled Source";
    info.description =
        "Encapsulates a SingleBusAudioSourceNode and provides environment for it with specified sample rate.";
    info.categories = {NODE_CATEGORY_AUDIO_PROCESSING, NODE_CATEGORY_UTILITY};
    return info;
}

void ResampledSourceNode::setSourceNode(SingleBusAudioSourceNode* node) {
    // Without this return, passing the configured node again would destroy it through owned_ and
    // leave source_ dangling.
    if (node == source_)
        return;
    // Destroys a node made from the configuration. A node set by the application is never put into
    // owned_, so it is not destroyed here.
    owned_.reset();
    source_ = node;
}

void ResampledSourceNode::setInternalSampleRate(uint32_t rate) noexcept {
    if (rate == internalSampleRate_)
        return;
    ring_.resetConverter();
    internalSampleRate_ = rate;
}

bool ResampledSourceNode::setBusFormat(AudioBusFormat& output) {
    if (source_ == nullptr)
        return FormatRefusal::refuse([] { return std::string("[ResampledSourceNode] SourceNode was not set."); });
    if (internalSampleRate_ == 0)
        return FormatRefusal::refuse(
            [] { return std::string("[ResampledSourceNode] Internal sample rate was not set."); });
    if (!output.isSet())
        return false;
    if (!ResamplingRing::fits(output.numberOfChannels, output.numberOfFrames, internalSampleRate_,
                              output.sampleRate)) {
        return FormatRefusal::refuse(
            [&] { return "[ResampledSourceNode] Bus format does not fit the internal buffers: " + output.toString(); });
    }
    // The source keeps the outer frame count. With 480 frames at 48000 outside and 16000 inside,
    // one inner block of 480 frames becomes about 1440 and serves about three outer blocks.
    AudioBusFormat inner(internalSampleRate_, output.numberOfChannels, output.numberOfFrames);
    return source_->setBusFormat(inner);
}

bool ResampledSourceNode::produce(AudioBus& output) noexcept {
    AudioBuffer<float>* out = output.getBuffer();
    if (out == nullptr)
        return false;
    // Cleared up front so that the failure returns before the final pull leave silence.
    out->clear();
    SingleBusAudioSourceNode* source = source_;
    const uint32_t internalRate = internalSampleRate_;
    const uint32_t outerRate = out->getSampleRate();
    const uint32_t channels = out->getNumberOfChannels();
    const uint32_t frames = out->getNumberOfFrames();
    // The fit is tested again on the buffer in hand, because the inner block below is laid over
    // storage of fixed size.
    if (source == nullptr || internalRate == 0 ||
        !ResamplingRing::fits(channels, frames, internalRate, outerRate))
        return false;

    // A wrapped node whose blocks convert to nothing (a ratio the converter refuses) must not keep
    // the audio thread here: the pulls one block needs are bounded by the ratio.
    const uint32_t maxPulls = (internalRate + outerRate - 1) / outerRate + 2;
    // Counts samples over all channels, to match getSamplesHeld: 480 stereo frames make 960.
    const uint32_t wanted = frames * channels;
    // When enough samples are left over from the last call, the source is not run at all.
    for (uint32_t pulls = 0; ring_.getSamplesHeld() < wanted; ++pulls) {
        // With 96000 inside and 48000 outside the bound is 143999 / 48000 + 2, which is 2 + 2 = 4
        // in integers. Tested before the pull, it allows four blocks and gives up ahead of a
        // fifth.
        if (pulls == maxPulls)
            return false;
        AudioBuffer<float> inner(channels, frames, false, internalRate, innerBlock_.getBuffers());
        AudioBus innerBus(&inner);
        // Blocks pushed in earlier passes stay in the ring after a failure and count towards the
        // next call.
        if (!source->produce(innerBus))
            return false;
        ring_.push(inner, internalRate, outerRate);
    }
    return ring_.pull(*out);
}

} // namespace zentrova
