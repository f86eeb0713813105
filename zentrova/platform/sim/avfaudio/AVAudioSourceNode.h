#pragma once

#include <zentrova/platform/sim/avfaudio/AVAudioNode.h>

#include <functional>

namespace zentrova::sim {

// A node whose samples come from a render block the host supplies.
//
// Assumed platform behaviour: the block gets a silence flag (cleared before the call), the time
// stamp, the frame count and the output list (one buffer with memory per channel of the output
// format) and answers a status; a non-zero status silences the node for that cycle. The block runs
// on the render thread.
class AVAudioSourceNode : public AVAudioNode {
public:
    using RenderBlock = std::function<OSStatus(bool* isSilence, const AudioTimeStamp* timestamp,
                                               AVAudioFrameCount frameCount, AudioBufferList* outputData)>;

    // initWithRenderBlock: (the device's format) and initWithFormat:renderBlock:.
    static std::shared_ptr<AVAudioSourceNode> make(RenderBlock block, std::shared_ptr<AVAudioFormat> format = nullptr);

    uint32_t numberOfInputs() const override { return 0; }
    std::shared_ptr<AVAudioFormat> defaultOutputFormat(AVAudioNodeBus bus) const override;
    const char* className() const override { return "AVAudioSourceNode"; }

    OSStatus renderOutput(const AVAudioRenderCycle& cycle, uint32_t frames, AudioBufferList* output) noexcept override;

    AVAudioSourceNode(RenderBlock block, std::shared_ptr<AVAudioFormat> format);

private:
    const RenderBlock block_;
    const std::shared_ptr<AVAudioFormat> format_;
};

} // namespace zentrova::sim
