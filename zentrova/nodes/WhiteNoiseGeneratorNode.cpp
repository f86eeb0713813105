/*
 * Adapts a noise generator to the node interface. The generator is default-constructed with the
 * node, so each node draws its own seed, and produce has it write straight into the bus's buffer.
 */
#include <zentrova/nodes/WhiteNoiseGeneratorNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

WhiteNoiseGeneratorNode::WhiteNoiseGeneratorNode(const ZVAnyMap&) {}

WhiteNoiseGeneratorNode::~WhiteNoiseGeneratorNode() = default;

NodeTypeInfo WhiteNoiseGeneratorNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "WhiteNoiseGenerator";
    info.displayName = "White Noise Generator";
    info.description = "Generates white noise.";
    info.categories = {NODE_CATEGORY_GENERATION};
    return info;
}

// No format is refused, and none is stored: produce works from the buffer it is handed on each
// call.
bool WhiteNoiseGeneratorNode::setBusFormat(AudioBusFormat&) {
    return true;
}

bool WhiteNoiseGeneratorNode::produce(AudioBus& output) noexcept {
    if (AudioBuffer<float>* buffer = output.getBuffer())
        generator_.generate(*buffer);
    return true;
}

} // namespace zentrova
