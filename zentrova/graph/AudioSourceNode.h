#pragma once

#include <zentrova/graph/AudioNode.h>

namespace zentrova {

class AudioBusFormatList;
class AudioBusList;

// A node that produces audio on its output buses and has no inputs.
class AudioSourceNode : public AudioNode {
public:
    explicit AudioSourceNode(uint32_t numberOfOutputs);
    ~AudioSourceNode() override;

    // Audio thread, during format negotiation; called only when the node has output buses. One
    // format per output bus, in bus order; a format fixed by a connection is set on entry. Return
    // false to refuse; on true every format must be set, and a format that was set on entry must
    // not change. An exception counts as a refusal.
    virtual bool setBusFormats(AudioBusFormatList& outputFormats) = 0;

    // Audio thread, once per block. Every connected bus carries a pooled buffer of the negotiated
    // format to fill; an unconnected bus has no buffer and must not be touched. The result reports
    // success; the graph does not act on it.
    virtual bool produce(AudioBusList& outputs) noexcept = 0;
};

} // namespace zentrova
