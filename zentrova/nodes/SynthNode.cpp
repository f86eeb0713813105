/*
 * Renders a sine into the output buffer and then scales it in place by an envelope. The
 * constructor exposes six float properties that forward to the same accessors application code
 * uses. Each block takes its shape and rate from the buffer itself, while the oscillator and the
 * envelope carry their state from one block to the next.
 */
#include <zentrova/nodes/SynthNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/nodes/FloatProperty.h>
#include <zentrova/nodes/NodeLimits.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <algorithm>

namespace zentrova {

SynthNode::SynthNode(const ZVAnyMap&)
    : heldEnvelope_(uint64_t(NODE_MAX_NUMBER_OF_FRAMES) * sizeof(float), "A synth's envelope"),
      envelopeBuffer_(1, NODE_MAX_NUMBER_OF_FRAMES) {
    // Each property is registered with its entry from the type information, so the names below
    // must match the keys in getNodeTypeInfo.
    const auto entry = [](const char* name) { return getNodeTypeInfo().getProperty(name); };
    registerFloatProperty(
        *this, "frequency", entry("frequency"), [this] { return getFrequency(); },
        [this](float value) { setFrequency(value); });
    registerFloatProperty(
        *this, "attack", entry("attack"), [this] { return getAttackSeconds(); },
        [this](float value) { setAttackSeconds(value); });
    registerFloatProperty(
        *this, "decay", entry("decay"), [this] { return getDecaySeconds(); },
        [this](float value) { setDecaySeconds(value); });
    registerFloatProperty(
        *this, "release", entry("release"), [this] { return getReleaseSeconds(); },
        [this](float value) { setReleaseSeconds(value); });
    registerFloatProperty(
        *this, "peakLevel", entry("peakLevel"), [this] { return getPeakLevel(); },
        [this](float value) { setPeakLevel(value); });
    registerFloatProperty(
        *this, "sustain", entry("sustain"), [this] { return getSustainLevel(); },
        [this](float value) { setSustainLevel(value); });
}

SynthNode::~SynthNode() = default;

NodeTypeInfo SynthNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "Synth";
    info.displayName = "Synth";
    info.description = "Generates a sine wave modulated by an ADSR envelope.";
    info.categories = {NODE_CATEGORY_GENERATION, NODE_CATEGORY_MUSIC};
    // The first number of each entry equals the value the member initializers start with, such as
    // 440 Hz; change both together to keep them equal.
    info.properties = ZVAnyMap{
        {"frequency", floatPropertyEntry("The frequency of the generated sine wave in Hz.", 440.0f, 10.0f, 2000.0f)},
        {"attack",
         floatPropertyEntry("The attack time of the generated envelope in seconds.", 0.0f, 0.0f, 2.0f)},
        {"decay", floatPropertyEntry("The decay time of the generated envelope in seconds.", 0.0f, 0.0f, 2.0f)},
        {"release",
         floatPropertyEntry("The release time of the generated envelope in seconds.", 0.0f, 0.0f, 2.0f)},
        {"peakLevel",
         floatPropertyEntry("The peak level of the generated envelope (the level reached by attack) in the range of "
                            "0.0..1.0.",
                            1.0f, 0.0f, 1.0f)},
        {"sustain",
         floatPropertyEntry("The sustain level of the generated envelope in the range of 0.0..1.0.", 1.0f, 0.0f,
                            1.0f)},
    };
    return info;
}

// Nothing is stored, because produce reads channels, frames and rate from each buffer.
bool SynthNode::setBusFormat(AudioBusFormat&) {
    return true;
}

bool SynthNode::produce(AudioBus& output) noexcept {
    AudioBuffer<float>* buffer = output.getBuffer();
    // Returning before the generators run keeps the phase and the envelope where they are while
    // the output is unconnected.
    if (buffer == nullptr)
        return true;
    const unsigned channels = buffer->getNumberOfChannels();
    const unsigned frames = buffer->getNumberOfFrames();
    const unsigned rate = buffer->getSampleRate();
    // The sine has to fill the whole buffer first, since the loop below multiplies what is already
    // there.
    generator_.generate(*buffer);

    // The envelope's state machine runs piece by piece exactly as over one long block: each call
    // continues the phase the previous one left.
    float* envelope = envelopeBuffer_.getBuffer();
    const unsigned capacity = envelopeBuffer_.getMaxNumberOfFrames();
    for (unsigned first = 0; first < frames;) {
        // With a capacity of 4096, for example, a block of 10000 frames is handled as 4096, 4096
        // and 1808.
        const unsigned count = std::min(capacity, frames - first);
        envelope_.generate(envelope, count, rate);
        if (buffer->getIsInterleaved()) {
            // Interleaved frames lie side by side: in stereo, frame 3 is samples 6 and 7, and both
            // get envelope[3]. The casts widen the index before it is multiplied.
            float* samples = buffer->getWritePointer(0) + static_cast<size_t>(first) * channels;
            for (unsigned f = 0; f < count; ++f)
                for (unsigned c = 0; c < channels; ++c)
                    samples[static_cast<size_t>(f) * channels + c] *= envelope[f];
        } else {
            // The envelope was generated once for this piece, so every channel reuses the same
            // values and its state advances once per frame, not once per channel.
            for (unsigned c = 0; c < channels; ++c) {
                float* samples = buffer->getWritePointer(c) + first;
                for (unsigned f = 0; f < count; ++f)
                    samples[f] *= envelope[f];
            }
        }
        first += count;
    }
    return true;
}

} // namespace zentrova
