#pragma once

#include <zentrova/platform/sim/avfaudio/AVAudioNode.h>
#include <zentrova/platform/sim/foundation/NSError.h>

namespace zentrova::sim {

// The engine's side of the device: the input node (microphone) and the output node (speaker).
//
// Assumed platform behaviour: both nodes stand on one I/O unit, so voice processing switched on
// either is on for both; the switch is refused while the engine runs and may fail with an error;
// the latency is one device cycle.
class AVAudioIONode : public AVAudioNode {
public:
    double latency() const override;
    bool isVoiceProcessingEnabled() const;
    // setVoiceProcessingEnabled:error:. False with *error set when refused.
    bool setVoiceProcessingEnabled(bool enabled, std::shared_ptr<NSError>* error);
    const char* className() const override { return "AVAudioIONode"; }
};

// The microphone: its output bus carries the device's input channels at the device's rate.
class AVAudioInputNode : public AVAudioIONode {
public:
    std::shared_ptr<AVAudioFormat> defaultInputFormat(AVAudioNodeBus bus) const override;
    std::shared_ptr<AVAudioFormat> defaultOutputFormat(AVAudioNodeBus bus) const override;
    const char* className() const override { return "AVAudioInputNode"; }
    void prepareToRender(const std::vector<Upstream>& inputs, uint32_t maxFrames) override;
    OSStatus renderOutput(const AVAudioRenderCycle& cycle, uint32_t frames, AudioBufferList* output) noexcept override;

private:
    static constexpr uint32_t kMaxDeviceChannels = 8;
    std::unique_ptr<AudioBufferListStorage> deviceList_;
};

// The speaker: what reaches its input bus is played. Its output bus reports the device's format,
// or 0 Hz and 0 channels when there is no output device (AVAudioEngineControls).
class AVAudioOutputNode : public AVAudioIONode {
public:
    std::shared_ptr<AVAudioFormat> defaultInputFormat(AVAudioNodeBus bus) const override;
    std::shared_ptr<AVAudioFormat> defaultOutputFormat(AVAudioNodeBus bus) const override;
    const char* className() const override { return "AVAudioOutputNode"; }
    // Renders what its input bus pulls.
    OSStatus renderOutput(const AVAudioRenderCycle& cycle, uint32_t frames, AudioBufferList* output) noexcept override;
};

} // namespace zentrova::sim
