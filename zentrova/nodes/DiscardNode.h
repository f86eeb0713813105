#pragma once

#include <zentrova/graph/AudioSinkNode.h>
#include <zentrova/objects/NodeTypeInfo.h>

namespace zentrova {

// The built-in node "Zentrova.Discard": a sink that ignores its one input; it closes an open end of
// a graph where no processing should happen. Accepts any format. No state.
class DiscardNode : public AudioSinkNode {
public:
    // The configuration is not read.
    explicit DiscardNode(const ZVAnyMap& config);
    ~DiscardNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Always true; sets nothing.
    bool setBusFormats(AudioBusFormatList& inputFormats) override;
    bool consume(AudioBusList& inputs) noexcept override;
};

} // namespace zentrova
