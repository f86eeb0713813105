#pragma once

#include <zentrova/graph/AudioProcessorNode.h>
#include <zentrova/objects/NodeTypeInfo.h>

namespace zentrova {

// The built-in node "Zentrova.MonoBusMerger": channel 0 of input bus c becomes channel c of the
// single output, for n inputs ("numberOfInputs", default 2). An unconnected input, and an output
// channel without an input, carry silence. No state.
class MonoBusMergerNode : public AudioProcessorNode {
public:
    // Reads "numberOfInputs" (default 2): a whole number from 0 to the graph's bus limit
    // (busCountFromConfig); any other value throws.
    explicit MonoBusMergerNode(const ZVAnyMap& config);
    ~MonoBusMergerNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // Agreeing set inputs give the output their rate and frames with n channels; with no input
    // set, a set output makes every input mono at its rate and frames.
    bool setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) override;
    bool process(AudioBusList& inputs, AudioBusList& outputs) noexcept override;
};

} // namespace zentrova
