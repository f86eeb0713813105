#include <zentrova/nodes/SubgraphProcessorNode.h>

#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/core/Logger.h>
#include <zentrova/nodes/BusIndex.h>
#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

namespace {
constexpr const char* kClassName = "SubgraphProcessorNode";
}

SubgraphProcessorNode::SubgraphProcessorNode(const ZVAnyMap& config)
    : AudioProcessorNode(InnerGraph::readBusCount(config, "numberOfInputs", kClassName),
                         InnerGraph::readBusCount(config, "numberOfOutputs", kClassName)),
      inner_(kClassName, getNumberOfInputs(), getNumberOfOutputs()) {
    for (const auto& [key, value] : config) {
        if (key == "graph")
            inner_.create(value, this);
        else if (key != "numberOfInputs" && key != "numberOfOutputs")
            Logger::error(std::string("[") + kClassName + "] Unknown parameter: " + key);
    }
}

SubgraphProcessorNode::~SubgraphProcessorNode() = default;

NodeTypeInfo SubgraphProcessorNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "SubgraphProcessor";
    info.displayName = "Subgraph Processor";
    info.description = "Encapsulates multiple nodes into a ProcessorNode.";
    info.categories = {NODE_CATEGORY_AUDIO_PROCESSING, NODE_CATEGORY_UTILITY};
    info.configuration = ZVAnyMap{
        {"numberOfInputs", ZVAny(busCountConfiguration("The number of input audio buses of the node and its inner graph.", 1))},
        {"numberOfOutputs", ZVAny(busCountConfiguration("The number of output audio buses of the node and its inner graph.", 1))},
        {"graph", ZVAny(ZVAnyMap{
                      {CONFIGURATION_FIELD_TYPE, ZVAny(CONFIGURATION_TYPE_OBJECT)},
                      {CONFIGURATION_FIELD_DESCRIPTION, ZVAny("The inner graph, described as a graph is.")},
                  })},
    };
    return info;
}

bool SubgraphProcessorNode::setBusFormats(AudioBusFormatList& inputFormats,
                                          AudioBusFormatList& outputFormats) {
    if (!AudioBusFormatList::matchBusFormats(inputFormats, outputFormats))
        return false;
    inner_.setFormats(&inputFormats, &outputFormats);
    return true;
}

bool SubgraphProcessorNode::process(AudioBusList& inputs, AudioBusList& outputs) noexcept {
    if (inner_.runsWith(inputs.getNumberOfBuses(), outputs.getNumberOfBuses()))
        return inner_.process(inputs, outputs);
    // An output beyond the inputs is fed as by an unconnected bus: silence.
    outputs.copyFrom(inputs);
    return false;
}

} // namespace zentrova
