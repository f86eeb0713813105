#pragma once

#include <zentrova/graph/AudioSourceNode.h>

namespace zentrova {

class AudioBus;
class AudioBusFormat;

// A source with exactly one output bus: the concrete node implements the two single-bus operations
// and this class maps the list forms onto bus 0.
class SingleBusAudioSourceNode : public AudioSourceNode {
public:
    SingleBusAudioSourceNode();
    ~SingleBusAudioSourceNode() override;

    bool setBusFormats(AudioBusFormatList& outputFormats) override;
    bool produce(AudioBusList& outputs) noexcept override;

    // Same contracts as the list forms, for bus 0.
    virtual bool setBusFormat(AudioBusFormat& outputFormat) = 0;
    virtual bool produce(AudioBus& output) noexcept = 0;
};

} // namespace zentrova
