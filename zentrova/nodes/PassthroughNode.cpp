/*
 * Forwards the input bus to the output unchanged and keeps nothing between blocks; shared helpers
 * settle the formats and do the copying.
 */
#include <zentrova/nodes/PassthroughNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/nodes/ChannelOps.h>
#include <zentrova/nodes/FormatRules.h>
#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

PassthroughNode::PassthroughNode(const ZVAnyMap&) {}

PassthroughNode::~PassthroughNode() = default;

// Leaves the properties unset, in step with the constructor, which registers none.
NodeTypeInfo PassthroughNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "Passthrough";
    info.displayName = "Passthrough";
    info.description = "Passes an audio signal through.";
    info.categories = {NODE_CATEGORY_AUDIO_PROCESSING, NODE_CATEGORY_UTILITY};
    return info;
}

bool PassthroughNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    return formats::settle(input, output);
}

// Answers true whatever is connected, so a missing input is not reported as a failure.
bool PassthroughNode::process(AudioBus& input, AudioBus& output) noexcept {
    channels::copyBus(input, output);
    return true;
}

} // namespace zentrova
