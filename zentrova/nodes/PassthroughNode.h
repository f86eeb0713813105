#pragma once

#include <zentrova/graph/SingleBusAudioProcessorNode.h>
#include <zentrova/objects/NodeTypeInfo.h>

namespace zentrova {

// The built-in node "Zentrova.Passthrough": the output copies the input (silence when the input is
// not connected). No state.
class PassthroughNode : public SingleBusAudioProcessorNode {
public:
    // The configuration is not read.
    explicit PassthroughNode(const ZVAnyMap& config);
    ~PassthroughNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    bool process(AudioBus& input, AudioBus& output) noexcept override;
};

} // namespace zentrova
