#pragma once

#include <zentrova/platform/sim/audiotoolbox/AUAudioUnit.h>
#include <zentrova/platform/sim/avfaudio/AVAudioNode.h>
#include <zentrova/platform/sim/foundation/NSError.h>

#include <functional>
#include <memory>

namespace zentrova::sim {

// A node that renders through an audio unit: each cycle it calls the unit's render block once,
// with output buffers that have no memory (the unit points them at memory of its own, or renders
// in place into what it pulled) and a pull block that renders the node's input bus.
//
// Assumed platform behaviour: instantiation of an in-process unit completes before it returns;
// the unit's buses give the node's default formats; a failing render silences the node for that
// cycle; an input bus without a connection pulls silence.
class AVAudioUnit : public AVAudioNode {
public:
    using Completion = std::function<void(const std::shared_ptr<AVAudioUnit>& node, const std::shared_ptr<NSError>& error)>;

    // instantiateWithComponentDescription:options:completionHandler:.
    static void instantiate(const AudioComponentDescription& description, AudioComponentInstantiationOptions options,
                            const Completion& completion);

    // The node's unit (AUAudioUnit in the platform's spelling).
    const std::shared_ptr<AUAudioUnit>& auAudioUnit() const { return unit_; }

    uint32_t numberOfInputs() const override;
    uint32_t numberOfOutputs() const override;
    std::shared_ptr<AVAudioFormat> defaultInputFormat(AVAudioNodeBus bus) const override;
    std::shared_ptr<AVAudioFormat> defaultOutputFormat(AVAudioNodeBus bus) const override;
    const char* className() const override { return "AVAudioUnit"; }

    void prepareToRender(const std::vector<Upstream>& inputs, uint32_t maxFrames) override;
    OSStatus renderOutput(const AVAudioRenderCycle& cycle, uint32_t frames, AudioBufferList* output) noexcept override;

    explicit AVAudioUnit(std::shared_ptr<AUAudioUnit> unit);

private:
    // Device thread, inside the unit's render block.
    AUAudioUnitStatus pull(AUAudioFrameCount frames, NSInteger bus, AudioBufferList* inputData) noexcept;

    const std::shared_ptr<AUAudioUnit> unit_;
    // Set at prepare (control thread, device stopped); used on the device thread.
    AUInternalRenderBlock renderBlock_;
    AURenderPullInputBlock pullBlock_;
    std::unique_ptr<AudioBufferListStorage> outputList_;
    const AVAudioRenderCycle* cycle_ = nullptr;
};

} // namespace zentrova::sim
