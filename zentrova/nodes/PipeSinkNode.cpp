/*
 * Gives the graph an exit into a pipe that the registry owns and this node merely uses. The
 * constructor obtains the pipe and the destructor hands it back, so the pointer stays the same in
 * between. Negotiation and audio blocks go straight to the pipe, whereas a new "pipeID" goes
 * through the registry, which has to keep its table in step with the name.
 */
#include <zentrova/graph/FormatRefusal.h>
#include <zentrova/nodes/PipeSinkNode.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/Logger.h>
#include <zentrova/nodes/NodeLimits.h>
#include <zentrova/nodes/Pipe.h>
#include <zentrova/nodes/PipeRegistry.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <string>

namespace zentrova {

namespace {

ZVAnyMap pipeIDEntry() {
    return ZVAnyMap{
        {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_STRING)},
        {PROPERTY_FIELD_DESCRIPTION, ZVAny("The ID of the pipe to use.")},
        {PROPERTY_FIELD_READ_ONLY, ZVAny(false)},
    };
}

} // namespace

PipeSinkNode::PipeSinkNode(const ZVAnyMap&) : pipe_(PipeRegistry::getInstance().createSinkPipe()) {
    try {
        registerProperty(
            "pipeID", getNodeTypeInfo().getProperty("pipeID"),
            ZVAny(ZVAnyGetterWithResult([this]() -> Result<ZVAny> { return ZVAny(pipe_->getName()); })),
            ZVAny(ZVAnySetterWithResult([this](const ZVAny& value) -> Result<void> {
                const std::string id = ZVAny::convert<std::string>(value);
                // Sources with an empty ID never look a pipe up, so such a pipe could not be reached.
                if (id.empty())
                    return Error{"Pipe ID must not be empty."};
                // Renamed and Unchanged both count as success, so setting the present ID again is
                // no error.
                if (PipeRegistry::getInstance().rename(*pipe_, id) == PipeRegistry::Rename::Taken)
                    return Error{"Pipe ID '" + id + "' is already in use."};
                return {};
            })));
    } catch (...) {
        // C++ does not run the destructor of an object whose constructor throws, so the pipe taken
        // in the initializer list would stay registered without a sink if it were not released
        // here.
        PipeRegistry::getInstance().releaseSinkPipe(pipe_);
        throw;
    }
}

PipeSinkNode::~PipeSinkNode() {
    PipeRegistry::getInstance().releaseSinkPipe(pipe_);
}

NodeTypeInfo PipeSinkNode::getNodeTypeInfo() {
    NodeTypeInfo info;
    info.nodeNamespace = ZENTROVA_NODE_NAMESPACE;
    info.type = "PipeSink";
    info.displayName = "Pipe Sink";
    info.description = "Sends audio data to a Pipe. A pipe can be used to avoid cycles in the audio graph.";
    info.categories = {NODE_CATEGORY_UTILITY};
    info.properties = ZVAnyMap{{"pipeID", ZVAny(pipeIDEntry())}};
    return info;
}

bool PipeSinkNode::setBusFormat(AudioBusFormat& input) {
    // Tested before the pipe sees the format, so a refusal here leaves the pipe as it was. A count
    // equal to the maximum passes.
    if (input.numberOfFrames > NODE_MAX_NUMBER_OF_FRAMES)
        return FormatRefusal::refuse([&] {
            return "[PipeSinkNode] Number of frames " + std::to_string(input.numberOfFrames) +
                   " exceeds the maximum of " + std::to_string(NODE_MAX_NUMBER_OF_FRAMES) + ".";
        });
    return pipe_->setBusFormat(input);
}

bool PipeSinkNode::consume(AudioBus& input) noexcept {
    return pipe_->consume(input);
}

} // namespace zentrova
