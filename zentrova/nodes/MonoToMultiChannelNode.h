#pragma once

#include <zentrova/graph/SingleBusAudioProcessorNode.h>
#include <zentrova/objects/NodeTypeInfo.h>

namespace zentrova {

// The built-in node "Zentrova.MonoToMultiChannel": every output channel carries the mono input.
// No state.
class MonoToMultiChannelNode : public SingleBusAudioProcessorNode {
public:
    // The configuration is not read.
    explicit MonoToMultiChannelNode(const ZVAnyMap& config);
    ~MonoToMultiChannelNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // A known output (any width) makes the input its mono form; otherwise a known mono input makes
    // the output stereo.
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    bool process(AudioBus& input, AudioBus& output) noexcept override;
};

} // namespace zentrova
