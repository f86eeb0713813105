#pragma once

#include <zentrova/platform/sim/avfaudio/AVAudioNode.h>

namespace zentrova::sim {

// A mixer: any number of input buses summed into one output, each input adapted to the output's
// channel count (mono fills every channel). Output volume 1.0.
class AVAudioMixerNode : public AVAudioNode {
public:
    static std::shared_ptr<AVAudioMixerNode> make() { return std::make_shared<AVAudioMixerNode>(); }

    // One more than the buses connected so far (there is always a free one).
    uint32_t numberOfInputs() const override;
    AVAudioNodeBus nextAvailableInputBus() const override;
    const char* className() const override { return "AVAudioMixerNode"; }

    OSStatus renderOutput(const AVAudioRenderCycle& cycle, uint32_t frames, AudioBufferList* output) noexcept override;
};

} // namespace zentrova::sim
