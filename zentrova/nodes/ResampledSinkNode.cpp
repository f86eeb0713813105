/*
 * Runs a wrapped sink at a sample rate other than that of the graph around it. consume pushes the
 * incoming block through the ring, which converts it, and then hands the sink every whole block
 * the ring gives back, so one call can run the sink not at all, once or several times.
 * setBusFormat checks beforehand that the format fits the ring and asks the sink about the inner
 * format. Both need a sink and a nonzero internal rate, which come from the configuration or the
 * setters.
 */
#include <zentrova/graph/FormatRefusal.h>
#include <zentrova/nodes/ResampledSinkNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/Logger.h>
#include <zentrova/graph/Node.h>
#include <zentrova/nodes/ConfigurationKeys.h>
#include <zentrova/nodes/WrappedNode.h>
#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

// The amount counted in held_ has to match the sizes innerBlock_ is built with. Members are built
// in the order the class declares them, so held_ must stay declared ahead of ring_ and
// innerBlock_.
ResampledSinkNode::ResampledSinkNode(const ZVAnyMap& config)
    : held_(ResamplingRing::storageBytes() +
                uint64_t(ResamplingRing::MAX_CHANNELS) * ResamplingRing::MAX_SAMPLES * sizeof(float),
            "A resampled sink's ring and block"),
      innerBlock_(ResamplingRing::MAX_CHANNELS, ResamplingRing::MAX_SAMPLES) {
    logUnknownKeys(config, {"node", "sampleRate"}, "[ResampledSinkNode] Unknown parameter: ");
    // The node first: a wrapped node that cannot be made leaves the rate unread.
    if (const ZVAny* value = config.find("node")) {
        std::unique_ptr<Node> node = createWrappedNode(*value, this, "ResampledSinkNode");
        if (!node)
            return;
        // The local pointer still owns the node during the cast, so a node of the wrong type is
        // destroyed by the return below and sink_ stays null.
        auto* sink = dynamic_cast<SingleBusAudioSinkNode*>(node.get());
        if (sink == nullptr) {
            Logger::error("[ResampledSinkNode] The node is not a SingleBusAudioSinkNode.");
            return;
        }
        owned_ = std::move(node);
        sink_ = sink;
    }
    if (const ZVAny* value = config.find("sampleRate"))
        internalSampleRate_ = ZVAny::convert<unsigned>(*value);
}

ResampledSinkNode::~ResampledSinkNode() = default;

NodeTypeInfo ResampledSinkNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "ResampledSink";
    info.displayName = "Resampled Sink";
    info.description =
        "Encapsulates a SingleBusAudioSinkNode and provides environment for it with specified sample rate.";
    info.categories = {NODE_CATEGORY_AUDIO_PROCESSING, NODE_CATEGORY_UTILITY};
    return info;
}

void ResampledSinkNode::setSinkNode(SingleBusAudioSinkNode* node) {
    // Needed for more than speed: if the node passed is the configured one, resetting owned_ would
    // destroy it while sink_ went on pointing to it.
    if (node == sink_)
        return;
    owned_.reset();
    sink_ = node;
}

void ResampledSinkNode::setInternalSampleRate(uint32_t rate) noexcept {
    if (rate == internalSampleRate_)
        return;
    ring_.resetConverter();
    internalSampleRate_ = rate;
}

bool ResampledSinkNode::setBusFormat(AudioBusFormat& input) {
    if (sink_ == nullptr)
        return FormatRefusal::refuse([] { return std::string("[ResampledSinkNode] SinkNode was not set."); });
    if (internalSampleRate_ == 0)
        return FormatRefusal::refuse(
            [] { return std::string("[ResampledSinkNode] Internal sample rate was not set."); });
    if (!input.isSet())
        return false;
    // The rates go in as from and to: here the outer rate is converted to the internal one.
    if (!ResamplingRing::fits(input.numberOfChannels, input.numberOfFrames, input.sampleRate,
                              internalSampleRate_)) {
        return FormatRefusal::refuse(
            [&] { return "[ResampledSinkNode] Bus format does not fit the internal buffers: " + input.toString(); });
    }
    // The frame count is not scaled. With 480 frames at 48000 outside and 16000 inside, the sink
    // is offered 480 frames at 16000, a block that takes about three outer blocks to fill. The
    // sink gets a local format, so nothing it changes there reaches the caller's.
    AudioBusFormat inner(internalSampleRate_, input.numberOfChannels, input.numberOfFrames);
    return sink_->setBusFormat(inner);
}

bool ResampledSinkNode::consume(AudioBus& input) noexcept {
    const AudioBuffer<float>* in = input.getBuffer();
    SingleBusAudioSinkNode* sink = sink_;
    const uint32_t internalRate = internalSampleRate_;
    if (in == nullptr || sink == nullptr || internalRate == 0)
        return false;
    const uint32_t channels = in->getNumberOfChannels();
    const uint32_t frames = in->getNumberOfFrames();
    // The inner block uses storage of fixed size, so the actual buffer is measured again here. The
    // product is formed in 64 bits, so a huge frame count cannot wrap round and pass.
    if (channels < 1 || channels > ResamplingRing::MAX_CHANNELS ||
        static_cast<uint64_t>(frames) * channels > ResamplingRing::MAX_SAMPLES)
        return false;

    ring_.push(*in, in->getSampleRate(), internalRate);
    // Each pass takes a whole block out of the ring, so the loop ends.
    for (;;) {
        // Every pass uses the storage of innerBlock_ again, so the sink's samples last only until
        // the next pull. With 480 frames at 24000 outside and 48000 inside, one input gives about
        // 960 frames and so about two passes.
        AudioBuffer<float> inner(channels, frames, false, internalRate, innerBlock_.getBuffers());
        if (!ring_.pull(inner))
            break;
        AudioBus innerBus(&inner);
        (void)sink->consume(innerBus);
    }
    return true;
}

} // namespace zentrova
