#pragma once

#include <zentrova/graph/AudioSinkNode.h>

namespace zentrova {

class AudioBus;
class AudioBusFormat;

// A sink with exactly one input bus: the concrete node implements the two single-bus operations and
// this class maps the list forms onto bus 0.
class SingleBusAudioSinkNode : public AudioSinkNode {
public:
    SingleBusAudioSinkNode();
    ~SingleBusAudioSinkNode() override;

    bool setBusFormats(AudioBusFormatList& inputFormats) override;
    bool consume(AudioBusList& inputs) noexcept override;

    // Same contracts as the list forms, for bus 0.
    virtual bool setBusFormat(AudioBusFormat& inputFormat) = 0;
    virtual bool consume(AudioBus& input) noexcept = 0;
};

} // namespace zentrova
