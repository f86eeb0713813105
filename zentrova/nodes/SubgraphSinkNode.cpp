/*
 * Runs a whole inner graph as one sink node. The constructor sizes the node from the configuration
 * and builds the inner graph when a "graph" entry is present. Negotiation completes the input
 * formats and hands them down, and consume then passes each block to the inner graph, answering
 * false when no inner graph with a fitting bus count is running.
 */
#include <zentrova/nodes/SubgraphSinkNode.h>

#include <zentrova/core/AudioBusArray.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/core/Logger.h>
#include <zentrova/nodes/ConfigurationKeys.h>
#include <zentrova/nodes/FormatRules.h>
#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

namespace {
constexpr const char* kSinkClassName = "SubgraphSinkNode";
}

SubgraphSinkNode::SubgraphSinkNode(const ZVAnyMap& config)
    : AudioSinkNode(InnerGraph::readBusCount(config, "numberOfInputs", kSinkClassName)),
      inner_(kSinkClassName, getNumberOfInputs(), 0) {
    logUnknownKeys(config, {"graph", "numberOfInputs"}, std::string("[") + kSinkClassName + "] Unknown parameter: ");
    if (const ZVAny* graph = config.find("graph"))
        inner_.create(*graph, this);
}

SubgraphSinkNode::~SubgraphSinkNode() = default;

NodeTypeInfo SubgraphSinkNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "SubgraphSink";
    info.displayName = "Subgraph Sink";
    info.description = "Encapsulates multiple nodes into a SinkNode.";
    info.categories = {NODE_CATEGORY_AUDIO_PROCESSING, NODE_CATEGORY_UTILITY};
    return info;
}

bool SubgraphSinkNode::setBusFormats(AudioBusFormatList& inputFormats) {
    if (!formats::fillUnset(inputFormats))
        return false;
    inner_.setFormats(&inputFormats, nullptr);
    return true;
}

bool SubgraphSinkNode::consume(AudioBusList& inputs) noexcept {
    // This node has no outputs to match, so -1 goes where the source node passes its bus count.
    if (!inner_.runsWith(inputs.getNumberOfBuses(), -1))
        return false;
    AudioBusArray<0> noOutputs;
    return inner_.process(inputs, noOutputs);
}

} // namespace zentrova
