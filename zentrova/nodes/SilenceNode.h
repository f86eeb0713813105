#pragma once

#include <zentrova/graph/AudioSourceNode.h>
#include <zentrova/objects/NodeTypeInfo.h>

namespace zentrova {

// The built-in node "Zentrova.Silence": a source of zeros on its one output, in whatever format the
// graph gives it. No state.
class SilenceNode : public AudioSourceNode {
public:
    // The configuration is not read.
    explicit SilenceNode(const ZVAnyMap& config);
    ~SilenceNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Always true; sets nothing (a connected output has its format on entry).
    bool setBusFormats(AudioBusFormatList& outputFormats) override;
    bool produce(AudioBusList& outputs) noexcept override;
};

} // namespace zentrova
