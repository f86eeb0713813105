/*
 * Produces a sine tone by passing each connected output buffer to a single generator, the same one
 * that the "frequency" and "amplitude" properties read and write. The type information supplies
 * the property entries used at registration.
 */
#include <zentrova/nodes/SineGeneratorNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/nodes/FloatProperty.h>
#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

SineGeneratorNode::SineGeneratorNode(const ZVAnyMap&) {
    // The callbacks capture this, so they are valid only while the node lives.
    registerFloatProperty(
        *this, "frequency", getNodeTypeInfo().getProperty("frequency"), [this] { return getFrequency(); },
        [this](float value) { setFrequency(value); });
    registerFloatProperty(
        *this, "amplitude", getNodeTypeInfo().getProperty("amplitude"), [this] { return getAmplitude(); },
        [this](float value) { setAmplitude(value); });
}

SineGeneratorNode::~SineGeneratorNode() = default;

NodeTypeInfo SineGeneratorNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "SineGenerator";
    info.displayName = "Sine Generator";
    info.description = "Generates a sine wave with the given frequency and amplitude.";
    info.categories = {NODE_CATEGORY_GENERATION};
    // The generator's initializer in the header also says 440, so a new default has to be changed
    // in both.
    info.properties = ZVAnyMap{
        {"frequency", floatPropertyEntry("The frequency of the sine wave in Hz.", 440.0f, 0.0f, 22000.0f)},
        {"amplitude",
         floatPropertyEntry("The amplitude of the sine wave in the range of [0, 1].", 1.0f, 0.0f, 1.0f)},
    };
    return info;
}

bool SineGeneratorNode::setBusFormat(AudioBusFormat&) {
    return true;
}

bool SineGeneratorNode::produce(AudioBus& output) noexcept {
    // Without a buffer the generator is not run, so the wave resumes later from the phase it had.
    if (AudioBuffer<float>* buffer = output.getBuffer())
        generator_.generate(*buffer);
    return true;
}

} // namespace zentrova
