/*
 * Provides a sink with one input bus whose callbacks succeed without using their arguments, so
 * audio that reaches it goes nowhere.
 */
#include <zentrova/nodes/DiscardNode.h>

#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

DiscardNode::DiscardNode(const ZVAnyMap&) : AudioSinkNode(1) {}

DiscardNode::~DiscardNode() = default;

NodeTypeInfo DiscardNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "Discard";
    info.displayName = "Discard";
    info.description =
        "Does no operation, use it for closing open ends in a graph, where you want no processing "
        "to happen.";
    info.categories = {NODE_CATEGORY_AUDIO_PROCESSING};
    return info;
}

bool DiscardNode::setBusFormats(AudioBusFormatList&) {
    return true;
}

// The buses are not even looked at, so an unconnected input is handled like one that carries
// audio.
bool DiscardNode::consume(AudioBusList&) noexcept {
    return true;
}

} // namespace zentrova
