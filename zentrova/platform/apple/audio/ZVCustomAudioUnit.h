#pragma once

#include <zentrova/platform/apple/audio/ZVAudioProcessor.h>
#include <zentrova/platform/sim/audiotoolbox/AUAudioUnit.h>
#include <zentrova/platform/sim/avfaudio/AVAudioFormat.h>
#include <zentrova/platform/sim/avfaudio/AVAudioPCMBuffer.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace zentrova {

// The effect unit between the input mixer and the main mixer of AudioEngineV3's platform engine:
// no parameters and no processing of its own. Each render cycle pulls its input into a buffer it
// owns, points output buffers that came without memory at that input, and hands both lists to its
// ZVAudioProcessor, which copies input to output and calls the audio delegate (the bridge).
//
// Threads: made and initialised on the thread that makes the engine; the render block runs on the
// platform engine's render thread without locks and, on the success path, without allocating;
// sampleRate is written by the engine's queue while the engine is stopped and read by the render
// thread (an atomic word). Failure messages are built only on the failing cycle that logs them.
class ZVCustomAudioUnit : public sim::AUAudioUnit {
public:
    // The description it is registered and instantiated under: effect ('aufx'), subtype,
    // manufacturer and flags 0; name "ZentrovaAudioUnit", version 1.
    static constexpr sim::AudioComponentDescription kComponentDescription{sim::kAudioUnitType_Effect, 0, 0, 0, 0};
    static constexpr const char* kComponentName = "ZentrovaAudioUnit";
    static constexpr uint32_t kComponentVersion = 1;
    static constexpr uint32_t kMaxFramesToRender = 1024;
    static constexpr uint32_t kMaxNumberOfChannels = 2;
    static constexpr int32_t kDefaultSampleRate = 44100;

    ZVCustomAudioUnit() = default;

    bool initWithComponentDescription(const sim::AudioComponentDescription& description,
                                      sim::AudioComponentInstantiationOptions options,
                                      std::shared_ptr<sim::NSError>* error) override;

    // A new block holding the unit weakly: once the unit is gone it answers -10876.
    sim::AUInternalRenderBlock internalRenderBlock() override;
    std::shared_ptr<sim::AUParameterTree> parameterTree() override { return parameterTree_; }
    void setParameterTree(std::shared_ptr<sim::AUParameterTree> tree) override { parameterTree_ = std::move(tree); }
    // Stored only: rendering does not look at it.
    bool shouldBypassEffect() override { return shouldBypassEffect_; }
    void setShouldBypassEffect(bool bypass) override { shouldBypassEffect_ = bypass; }
    std::shared_ptr<sim::AUAudioUnitBusArray> inputBusses() override { return inputBusses_; }
    std::shared_ptr<sim::AUAudioUnitBusArray> outputBusses() override { return outputBusses_; }

    int32_t sampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }
    void setSampleRate(int32_t rate) { sampleRate_.store(rate, std::memory_order_relaxed); }
    const std::shared_ptr<sim::AVAudioFormat>& format() const { return format_; }
    // The processor whose delegate receives every cycle.
    ZVAudioProcessor& dsp() { return dsp_; }

    const char* className() const override { return "ZVCustomAudioUnit"; }

private:
    // Render thread.
    sim::AUAudioUnitStatus render(sim::AudioUnitRenderActionFlags* actionFlags, const sim::AudioTimeStamp* timestamp,
                                  sim::AUAudioFrameCount frameCount, sim::NSInteger outputBusNumber,
                                  sim::AudioBufferList* outputData, const sim::AURenderPullInputBlock* pullInputBlock) noexcept;

    // Set at initialisation.
    std::shared_ptr<sim::AVAudioFormat> format_;
    std::shared_ptr<sim::AUAudioUnitBus> inputBus_;
    std::shared_ptr<sim::AUAudioUnitBus> outputBus_;
    std::shared_ptr<sim::AVAudioPCMBuffer> outPCMBuffer_;
    std::shared_ptr<sim::AUParameterTree> parameterTree_;
    std::shared_ptr<sim::AUAudioUnitBusArray> inputBusses_;
    std::shared_ptr<sim::AUAudioUnitBusArray> outputBusses_;
    bool shouldBypassEffect_ = false;
    ZVAudioProcessor dsp_;
    // Written by the engine's queue, read by the render thread.
    std::atomic<int32_t> sampleRate_{kDefaultSampleRate};
    // Render thread only: whether the last cycle failed that way (a failure is logged once per run).
    bool tooManyFramesLogged_ = false;
    bool pullFailureLogged_ = false;
};

} // namespace zentrova
