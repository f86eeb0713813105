/*
 * Runs a whole inner graph as one source node that takes no inputs and lets the inner graph render
 * straight into its output buses. Negotiation completes the output formats and hands them down
 * before produce asks for blocks.
 */
#include <zentrova/nodes/SubgraphSourceNode.h>

#include <zentrova/core/AudioBusArray.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/core/Logger.h>
#include <zentrova/nodes/ConfigurationKeys.h>
#include <zentrova/nodes/FormatRules.h>
#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

namespace {
constexpr const char* kSourceClassName = "SubgraphSourceNode";
}

// The base class is initialized before inner_, so getNumberOfOutputs() already gives the
// configured count when the inner graph is sized.
SubgraphSourceNode::SubgraphSourceNode(const ZVAnyMap& config)
    : AudioSourceNode(InnerGraph::readBusCount(config, "numberOfOutputs", kSourceClassName)),
      inner_(kSourceClassName, 0, getNumberOfOutputs()) {
    logUnknownKeys(config, {"graph", "numberOfOutputs"}, std::string("[") + kSourceClassName + "] Unknown parameter: ");
    if (const ZVAny* graph = config.find("graph"))
        inner_.create(*graph, this);
}

SubgraphSourceNode::~SubgraphSourceNode() = default;

NodeTypeInfo SubgraphSourceNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "SubgraphSource";
    info.displayName = "Subgraph Source";
    info.description = "Encapsulates multiple nodes into a SourceNode.";
    info.categories = {NODE_CATEGORY_AUDIO_PROCESSING, NODE_CATEGORY_UTILITY};
    return info;
}

bool SubgraphSourceNode::setBusFormats(AudioBusFormatList& outputFormats) {
    if (!formats::fillUnset(outputFormats))
        return false;
    inner_.setFormats(nullptr, &outputFormats);
    return true;
}

bool SubgraphSourceNode::produce(AudioBusList& outputs) noexcept {
    if (inner_.runsWith(-1, outputs.getNumberOfBuses())) {
        AudioBusArray<0> noInputs;
        return inner_.process(noInputs, outputs);
    }
    // No inner graph writes the buses on this path, so they are cleared here; otherwise whatever
    // the buffers held before would stay in them.
    outputs.clear();
    return false;
}

} // namespace zentrova
