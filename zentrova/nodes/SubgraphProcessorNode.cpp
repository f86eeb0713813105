/*
 * Runs an inner graph as a single node by handing it this node's own buses. The constructor reads
 * the bus counts and builds the configured graph if there is one, negotiation passes the agreed
 * formats inward, and each block then goes either through the inner graph or straight from inputs
 * to outputs.
 */
#include <zentrova/nodes/SubgraphProcessorNode.h>

#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/core/Logger.h>
#include <zentrova/nodes/ConfigurationKeys.h>
#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

namespace {
constexpr const char* kClassName = "SubgraphProcessorNode";
}

// The base is constructed before inner_, which is why its bus counts can already be read back
// here.
SubgraphProcessorNode::SubgraphProcessorNode(const ZVAnyMap& config)
    : AudioProcessorNode(InnerGraph::readBusCount(config, "numberOfInputs", kClassName),
                         InnerGraph::readBusCount(config, "numberOfOutputs", kClassName)),
      inner_(kClassName, getNumberOfInputs(), getNumberOfOutputs()) {
    logUnknownKeys(config, {"graph", "numberOfInputs", "numberOfOutputs"},
                   std::string("[") + kClassName + "] Unknown parameter: ");
    // Without this key no graph is built, and blocks pass through until setAudioGraph supplies
    // one.
    if (const ZVAny* graph = config.find("graph"))
        inner_.create(*graph, this);
}

SubgraphProcessorNode::~SubgraphProcessorNode() = default;

NodeTypeInfo SubgraphProcessorNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "SubgraphProcessor";
    info.displayName = "Subgraph Processor";
    info.description = "Encapsulates multiple nodes into a ProcessorNode.";
    info.categories = {NODE_CATEGORY_AUDIO_PROCESSING, NODE_CATEGORY_UTILITY};
    return info;
}

bool SubgraphProcessorNode::setBusFormats(AudioBusFormatList& inputFormats,
                                          AudioBusFormatList& outputFormats) {
    // A mismatch returns before setFormats, so the inner graph keeps the formats it had.
    if (!AudioBusFormatList::matchBusFormats(inputFormats, outputFormats))
        return false;
    inner_.setFormats(&inputFormats, &outputFormats);
    return true;
}

void SubgraphProcessorNode::onGraphStart() {
    inner_.warnOfFallback("'" + getObjectID() + "'", "passes its input through unprocessed",
                          getNumberOfInputs(), getNumberOfOutputs());
}

bool SubgraphProcessorNode::process(AudioBusList& inputs, AudioBusList& outputs) noexcept {
    // Asked again for each block, since the graph can be absent or have other bus counts.
    if (inner_.runsWith(inputs.getNumberOfBuses(), outputs.getNumberOfBuses()))
        return inner_.process(inputs, outputs);
    // An output beyond the inputs is fed as by an unconnected bus: silence.
    outputs.copyFrom(inputs);
    // The outputs are filled even so: with one input and two outputs, output 0 holds the copy and
    // output 1 silence.
    return false;
}

} // namespace zentrova
