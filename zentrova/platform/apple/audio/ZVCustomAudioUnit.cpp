/*
 * Sets up an audio unit with one input and one output bus, and renders by pulling upstream audio
 * through it. Initialisation creates the format, buses and pull buffer that rendering relies on,
 * so it must succeed before the first cycle. The render block forwards each cycle to render(),
 * which fills the pull buffer, fits the output list to it and passes both to the processor. A
 * cycle that fails returns its status before the processor is reached.
 */
#include <zentrova/platform/apple/audio/ZVCustomAudioUnit.h>

#include <zentrova/platform/apple/host/ZVLogger.h>

#include <string>

namespace zentrova {

using namespace zentrova::sim;

bool ZVCustomAudioUnit::initWithComponentDescription(const AudioComponentDescription& description,
                                                     AudioComponentInstantiationOptions options,
                                                     std::shared_ptr<NSError>* error) {
    // Buses and pull buffer share this format. A later setSampleRate changes only the rate
    // reported to the processor, not the format.
    format_ = AVAudioFormat::standardFormat(kDefaultSampleRate, kMaxNumberOfChannels);
    sampleRate_.store(kDefaultSampleRate);
    inputBus_ = AUAudioUnitBus::make(format_, error);
    if (inputBus_ == nullptr)
        return false;
    inputBus_->setMaximumChannelCount(kMaxNumberOfChannels);
    outputBus_ = AUAudioUnitBus::make(format_, error);
    if (outputBus_ == nullptr)
        return false;
    outputBus_->setMaximumChannelCount(kMaxNumberOfChannels);
    outPCMBuffer_ = AVAudioPCMBuffer::make(format_, kMaxFramesToRender);
    outPCMBuffer_->setFrameLength(kMaxFramesToRender);
    // Runs after the buses and buffer exist; if it fails, those stay set while both bus arrays and
    // the parameter tree are still null.
    if (!AUAudioUnit::initWithComponentDescription(description, options, error))
        return false;
    setMaximumFramesToRender(kMaxFramesToRender);
    parameterTree_ = AUParameterTree::createTreeWithChildren({});
    parameterTree_->setImplementorStringFromValueCallback([](const AUParameter*, const AUValue*) { return std::string("-"); });
    parameterTree_->setImplementorValueObserver([](const AUParameter*, AUValue) {});
    parameterTree_->setImplementorValueProvider([](const AUParameter*) { return 0.0f; });
    // Needs a shared_ptr owner already in place, so this cannot run from a constructor.
    auto self = std::static_pointer_cast<AUAudioUnit>(shared_from_this());
    inputBusses_ = std::make_shared<AUAudioUnitBusArray>(self, AUAudioUnitBusType::Input, std::vector{inputBus_});
    outputBusses_ = std::make_shared<AUAudioUnitBusArray>(self, AUAudioUnitBusType::Output, std::vector{outputBus_});
    return true;
}

AUInternalRenderBlock ZVCustomAudioUnit::internalRenderBlock() {
    std::weak_ptr<ZVCustomAudioUnit> weak = std::static_pointer_cast<ZVCustomAudioUnit>(shared_from_this());
    return [weak](AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
                  NSInteger outputBusNumber, AudioBufferList* outputData, const AURenderEvent*,
                  const AURenderPullInputBlock* pullInputBlock) -> AUAudioUnitStatus {
        // The locked pointer keeps the unit alive until render() returns, even if its last other
        // owner lets go during the cycle.
        const auto unit = weak.lock();
        if (unit == nullptr)
            return kAudioUnitErr_NoConnection;
        return unit->render(actionFlags, timestamp, frameCount, outputBusNumber, outputData, pullInputBlock);
    };
}

AUAudioUnitStatus ZVCustomAudioUnit::render(AudioUnitRenderActionFlags*, const AudioTimeStamp* timestamp,
                                            AUAudioFrameCount frameCount, NSInteger outputBusNumber,
                                            AudioBufferList* outputData, const AURenderPullInputBlock* pullInputBlock) noexcept {
    // Checked before the pull buffer is touched: it holds 1024 frames, or 4096 bytes per channel,
    // and the sizes set below come straight from frameCount.
    if (frameCount > kMaxFramesToRender) {
        if (!tooManyFramesLogged_) {
            tooManyFramesLogged_ = true;
            ZVLogger::debug("Too many frames to push: " + std::to_string(frameCount) +
                            " maximum: " + std::to_string(kMaxFramesToRender));
        }
        return kAudioUnitErr_TooManyFramesToProcess;
    }
    if (pullInputBlock == nullptr || !*pullInputBlock || outputData == nullptr)
        return kAudioUnitErr_NoConnection;

    // Upstream sets the byte sizes to what it wrote; hand it the whole buffer again every cycle so
    // a short cycle cannot shrink the ones after it.
    AudioBufferList* pulled = outPCMBuffer_->mutableAudioBufferList();
    for (uint32_t c = 0; c < pulled->mNumberBuffers; ++c) {
        pulled->mBuffers[c].mNumberChannels = 1;
        pulled->mBuffers[c].mDataByteSize = frameCount * static_cast<uint32_t>(sizeof(float));
        pulled->mBuffers[c].mData = outPCMBuffer_->floatChannelData()[c];
    }
    AudioUnitRenderActionFlags pullFlags = 0;
    // The pull gets flags of its own, so the caller's action flags stay unchanged.
    const AUAudioUnitStatus status = (*pullInputBlock)(&pullFlags, timestamp, frameCount, outputBusNumber, pulled);
    if (status != noErr) {
        if (!pullFailureLogged_) {
            pullFailureLogged_ = true;
            ZVLogger::error("Could not pull input: " + std::to_string(status));
        }
        return status;
    }
    // Only a successful cycle rearms the two messages; failures of both kinds in turn log one line
    // each until then.
    tooManyFramesLogged_ = false;
    pullFailureLogged_ = false;

    // Sizes are taken after the pull, so a short one carries through: if 512 frames were asked for
    // and upstream set 1024 bytes, the processor hands its delegate 256 frames.
    for (uint32_t i = 0; i < outputData->mNumberBuffers && i < pulled->mNumberBuffers; ++i) {
        AudioBuffer& out = outputData->mBuffers[i];
        out.mNumberChannels = pulled->mBuffers[i].mNumberChannels;
        out.mDataByteSize = pulled->mBuffers[i].mDataByteSize;
        if (out.mData == nullptr)
            out.mData = pulled->mBuffers[i].mData; // processed in place on the pulled memory
    }
    // Outputs that borrowed the pulled memory have equal pointers in both lists, which makes the
    // processor skip their copy.
    dsp_.process(frameCount, pulled, outputData, timestamp, sampleRate_.load(std::memory_order_relaxed));
    return noErr;
}

} // namespace zentrova
