#pragma once

#include <zentrova/graph/AudioNode.h>

namespace zentrova {

class AudioBusFormatList;
class AudioBusList;

// A node that takes audio from its input buses and has no outputs.
class AudioSinkNode : public AudioNode {
public:
    explicit AudioSinkNode(uint32_t numberOfInputs);
    ~AudioSinkNode() override;

    // Audio thread, during format negotiation; called only when the node has input buses. The
    // contract of AudioSourceNode::setBusFormats holds for the input formats.
    virtual bool setBusFormats(AudioBusFormatList& inputFormats) = 0;

    // Audio thread, once per block. A connected bus carries the buffer of the output that feeds it;
    // an unconnected bus has no buffer and must not be touched.
    virtual bool consume(AudioBusList& inputs) noexcept = 0;
};

} // namespace zentrova
