#pragma once

#include <zentrova/graph/AudioProcessorNode.h>
#include <zentrova/objects/NodeTypeInfo.h>

namespace zentrova {

// The built-in node "Zentrova.Mixer": the output is the plain sample-wise sum of its n inputs
// ("numberOfInputs", default 4), with no scaling and no limiting; unconnected inputs are skipped.
// No state.
class MixerNode : public AudioProcessorNode {
public:
    // Reads "numberOfInputs" (default 4): a whole number from 0 to the graph's bus limit
    // (busCountFromConfig); any other value throws.
    explicit MixerNode(const ZVAnyMap& config);
    ~MixerNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // One format on every bus; false when two set formats differ or none is set.
    bool setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) override;
    // Silence when no input is connected. An input handed on as a scaled view is read through it.
    bool process(AudioBusList& inputs, AudioBusList& outputs) noexcept override;
    bool readsScaledViews() const noexcept override { return true; }
};

} // namespace zentrova
