#pragma once

#include <zentrova/graph/AudioProcessorNode.h>
#include <zentrova/objects/NodeTypeInfo.h>

namespace zentrova {

// The built-in node "Zentrova.BusSplitter": copies its single input to each of its n outputs
// ("numberOfOutputs", default 4). No state; audio thread after construction.
class BusSplitterNode : public AudioProcessorNode {
public:
    // Reads "numberOfOutputs" (default 4): a whole number from 0 to the graph's bus limit
    // (busCountFromConfig); any other value throws.
    explicit BusSplitterNode(const ZVAnyMap& config);
    ~BusSplitterNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // One format on every bus; false when two set formats differ or none is set.
    bool setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) override;
    // Every connected output copies the input (silence when the input is not connected); an
    // output that carries the input's own buffer already holds it.
    bool process(AudioBusList& inputs, AudioBusList& outputs) noexcept override;
    // True: the graph hands the outputs the input's buffer where it can, and nothing is copied.
    bool outputsRepeatInput() const noexcept override { return true; }
};

} // namespace zentrova
