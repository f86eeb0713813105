#include <zentrova/nodes/SubgraphSinkNode.h>

#include <zentrova/core/AudioBusArray.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/core/Logger.h>
#include <zentrova/nodes/BusIndex.h>
#include <zentrova/nodes/FormatRules.h>
#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

namespace {
constexpr const char* kClassName = "SubgraphSinkNode";
}

SubgraphSinkNode::SubgraphSinkNode(const ZVAnyMap& config)
    : AudioSinkNode(InnerGraph::readBusCount(config, "numberOfInputs", kClassName)),
      inner_(kClassName, getNumberOfInputs(), 0) {
    for (const auto& [key, value] : config) {
        if (key == "graph")
            inner_.create(value, this);
        else if (key != "numberOfInputs")
            Logger::error(std::string("[") + kClassName + "] Unknown parameter: " + key);
    }
}

SubgraphSinkNode::~SubgraphSinkNode() = default;

NodeTypeInfo SubgraphSinkNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "SubgraphSink";
    info.displayName = "Subgraph Sink";
    info.description = "Encapsulates multiple nodes into a SinkNode.";
    info.categories = {NODE_CATEGORY_AUDIO_PROCESSING, NODE_CATEGORY_UTILITY};
    info.configuration = ZVAnyMap{
        {"numberOfInputs", ZVAny(busCountConfiguration("The number of input audio buses of the node and its inner graph.", 1))},
        {"graph", ZVAny(ZVAnyMap{
                      {CONFIGURATION_FIELD_TYPE, ZVAny(CONFIGURATION_TYPE_OBJECT)},
                      {CONFIGURATION_FIELD_DESCRIPTION, ZVAny("The inner graph, described as a graph is.")},
                  })},
    };
    return info;
}

bool SubgraphSinkNode::setBusFormats(AudioBusFormatList& inputFormats) {
    if (!formats::fillUnset(inputFormats))
        return false;
    inner_.setFormats(&inputFormats, nullptr);
    return true;
}

bool SubgraphSinkNode::consume(AudioBusList& inputs) noexcept {
    if (!inner_.runsWith(inputs.getNumberOfBuses(), -1))
        return false;
    AudioBusArray<0> noOutputs;
    return inner_.process(inputs, noOutputs);
}

} // namespace zentrova
