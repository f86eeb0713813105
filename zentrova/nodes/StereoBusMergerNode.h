#pragma once

#include <zentrova/graph/AudioProcessorNode.h>
#include <zentrova/objects/NodeTypeInfo.h>

namespace zentrova {

// The built-in node "Zentrova.StereoBusMerger": input bus i becomes channels 2i and 2i + 1 of the
// single output, for n inputs ("numberOfInputs", default 2). A mono input is duplicated into both
// of its channels, a wider one gives its first two; an unconnected input, and output channels
// without an input, carry silence. No state.
class StereoBusMergerNode : public AudioProcessorNode {
public:
    // Reads "numberOfInputs" (default 2): a whole number from 0 to the graph's bus limit
    // (busCountFromConfig); any other value throws.
    explicit StereoBusMergerNode(const ZVAnyMap& config);
    ~StereoBusMergerNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // As MonoBusMergerNode with 2n output channels and stereo inputs.
    bool setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) override;
    bool process(AudioBusList& inputs, AudioBusList& outputs) noexcept override;
};

} // namespace zentrova
