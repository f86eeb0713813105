#pragma once

#include <zentrova/graph/AudioProcessorNode.h>
#include <zentrova/nodes/Invert.h>

namespace zentrova {

// Sign inversion for application code (not a registered type): output bus i is input bus i with
// every sample negated; an unconnected input gives silence (-0). No settings.
class InvertNode : public AudioProcessorNode {
public:
    // One input, one output.
    InvertNode();
    ~InvertNode() override;

    // Bus i of each side is matched with its partner; false when the lists differ in length, at
    // the first pair whose set formats differ, and for a pair with nothing known.
    bool setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) override;
    bool process(AudioBusList& inputs, AudioBusList& outputs) noexcept override;

private:
    Invert invert_;
};

} // namespace zentrova
