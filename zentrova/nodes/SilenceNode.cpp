/*
 * Clears the output buses it is handed for each block and accepts their formats untouched, so
 * nothing carries over from one block to the next.
 */
#include <zentrova/nodes/SilenceNode.h>

#include <zentrova/core/AudioBusList.h>
#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

// The base class is told of one output and no inputs are involved.
SilenceNode::SilenceNode(const ZVAnyMap&) : AudioSourceNode(1) {}

SilenceNode::~SilenceNode() = default;

NodeTypeInfo SilenceNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "Silence";
    info.displayName = "Silence";
    info.description = "Puts out silence to all channels.";
    info.categories = {NODE_CATEGORY_GENERATION};
    return info;
}

bool SilenceNode::setBusFormats(AudioBusFormatList&) {
    return true;
}

bool SilenceNode::produce(AudioBusList& outputs) noexcept {
    outputs.clear();
    return true;
}

} // namespace zentrova
