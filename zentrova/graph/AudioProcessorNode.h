#pragma once

#include <zentrova/graph/AudioNode.h>

namespace zentrova {

class AudioBusFormatList;
class AudioBusList;

// A node that turns its input buses into its output buses.
class AudioProcessorNode : public AudioNode {
public:
    AudioProcessorNode(uint32_t numberOfInputs, uint32_t numberOfOutputs);
    ~AudioProcessorNode() override;

    // Audio thread, during format negotiation; always called, with both lists. The contract of
    // AudioSourceNode::setBusFormats holds for both sides. Processors commonly fill the unset side
    // from the set one and refuse when both are set and differ.
    virtual bool setBusFormats(AudioBusFormatList& inputFormats, AudioBusFormatList& outputFormats) = 0;

    // Audio thread, once per block. A connected input bus carries the very buffer of the output that
    // feeds it (shared with every other reader of that output in this block); a connected output bus
    // carries a pooled buffer to fill; unconnected buses have no buffer and must not be touched.
    virtual bool process(AudioBusList& inputs, AudioBusList& outputs) noexcept = 0;

    // Whether every output carries input 0's samples unchanged (in input 0's format). The graph may
    // then give the connected outputs the very buffer of a connected input 0, read-only like every
    // input, instead of buffers of their own to copy into; process() then finds an output's
    // buffer to be the input's and must leave it as it is. When every connected output carries
    // the input's buffer, process() has nothing to do and the graph does not call it.
    virtual bool outputsRepeatInput() const noexcept { return false; }

    // Whether output 0 may be handed on as input 0's samples times one factor (see ScaledView)
    // instead of written. Where every reader of output 0 takes scaled views, the graph gives the
    // output bus a view and keeps input 0's buffer unchanged until those readers have run; each
    // block, process() then either names input 0's buffer and the factor in the view, or clears the
    // view's source and writes the output as usual.
    virtual bool outputMayScaleInput() const noexcept { return false; }

    // Whether process() reads an input bus that carries a scaled view through that view when the
    // view names a source (and the bus's buffer otherwise).
    virtual bool readsScaledViews() const noexcept { return false; }
};

} // namespace zentrova
