/*
 * Publishes a clipping code for each consumed block. The audio thread runs the detector over
 * channel 0 and stores the result in one relaxed atomic, which getClipping loads without touching
 * the detector or the buffer.
 */
#include <zentrova/nodes/ClippingDetectorNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

ClippingDetectorNode::ClippingDetectorNode(const ZVAnyMap&) {}

ClippingDetectorNode::~ClippingDetectorNode() = default;

NodeTypeInfo ClippingDetectorNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "ClippingDetector";
    info.displayName = "Clipping Detector";
    info.description =
        "Analyzes the audio and returns whether it was clipping in the last buffer. Accepts mono buffers.";
    info.categories = {NODE_CATEGORY_AUDIO_PROCESSING};
    return info;
}

int ClippingDetectorNode::getClipping() const noexcept {
    return clipping_.load(std::memory_order_relaxed);
}

bool ClippingDetectorNode::setBusFormat(AudioBusFormat& input) {
    detector_.setSampleRate(input.sampleRate);
    return true;
}

bool ClippingDetectorNode::consume(AudioBus& input) noexcept {
    int code = ClippingDetector::NO_CLIPPING;
    if (const AudioBuffer<float>* in = input.getBuffer()) {
        // Interleaved data holds channel 0 in every n-th float, so a stereo buffer is read with
        // stride 2.
        const unsigned stride = in->getIsInterleaved() ? in->getNumberOfChannels() : 1u;
        code = detector_.detectClipping(in->getReadPointer(0), in->getNumberOfFrames(), stride);
    }
    // Stored without a buffer too, so the code of an earlier block does not outlast the
    // connection.
    clipping_.store(code, std::memory_order_relaxed);
    return true;
}

} // namespace zentrova
