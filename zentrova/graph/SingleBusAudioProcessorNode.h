#pragma once

#include <zentrova/graph/AudioProcessorNode.h>

namespace zentrova {

class AudioBus;
class AudioBusFormat;

// A processor with exactly one input and one output bus: the concrete node implements the two
// single-bus operations and this class maps the list forms onto bus 0 of each side. The list form of
// process is final: a running graph calls the bus form of these nodes directly.
class SingleBusAudioProcessorNode : public AudioProcessorNode {
public:
    SingleBusAudioProcessorNode();
    ~SingleBusAudioProcessorNode() override;

    bool setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) override;
    bool process(AudioBusList& inputs, AudioBusList& outputs) noexcept final;

    // Same contracts as the list forms, for bus 0.
    virtual bool setBusFormat(AudioBusFormat& inputFormat, AudioBusFormat& outputFormat) = 0;
    virtual bool process(AudioBus& input, AudioBus& output) noexcept = 0;

    // Whether every block's process() writes every sample of a connected output, whatever the
    // buffer held before. The graph may then hand the node, as its output, the caller's own buffer
    // where the copy into it would have followed.
    virtual bool writesWholeOutput() const noexcept { return false; }
};

} // namespace zentrova
