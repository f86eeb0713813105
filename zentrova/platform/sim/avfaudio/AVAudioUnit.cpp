/*
 * Adapts an audio unit to the engine's node interface, so that each render cycle turns into one
 * call of the unit's render block. Preparing stores that block, a pull callback and a reusable
 * buffer list. Rendering then publishes the current cycle in cycle_, calls the unit, and the unit
 * calls back into pull for its input. Preparing must therefore come before rendering, and both
 * sides rely on cycle_ being set just for the length of the call.
 */
#include <zentrova/platform/sim/avfaudio/AVAudioUnit.h>

#include <algorithm>
#include <cstring>

namespace zentrova::sim {
namespace {

// Sizes the buffer list made at prepare and caps the buffer count at render, so the two must stay
// the same value.
constexpr uint32_t kMaxUnitChannels = 8;

} // namespace

void AVAudioUnit::instantiate(const AudioComponentDescription& description, AudioComponentInstantiationOptions options,
                              const Completion& completion) {
    // The lambda holds completion by reference, so it may run only before this function returns.
    AUAudioUnit::instantiate(description, options,
                             [&completion](const std::shared_ptr<AUAudioUnit>& unit, const std::shared_ptr<NSError>& error) {
                                 completion(unit != nullptr ? std::make_shared<AVAudioUnit>(unit) : nullptr, error);
                             });
}

AVAudioUnit::AVAudioUnit(std::shared_ptr<AUAudioUnit> unit) : unit_(std::move(unit)) {}

uint32_t AVAudioUnit::numberOfInputs() const {
    auto busses = unit_->inputBusses();
    return busses != nullptr ? static_cast<uint32_t>(busses->count()) : 0;
}

uint32_t AVAudioUnit::numberOfOutputs() const {
    auto busses = unit_->outputBusses();
    return busses != nullptr ? static_cast<uint32_t>(busses->count()) : 0;
}

std::shared_ptr<AVAudioFormat> AVAudioUnit::defaultInputFormat(AVAudioNodeBus bus) const {
    auto busses = unit_->inputBusses();
    // A missing bus array or a missing bus both fall back to the base class's format.
    auto found = busses != nullptr ? busses->objectAtIndexedSubscript(bus) : nullptr;
    return found != nullptr ? found->format() : AVAudioNode::defaultInputFormat(bus);
}

std::shared_ptr<AVAudioFormat> AVAudioUnit::defaultOutputFormat(AVAudioNodeBus bus) const {
    auto busses = unit_->outputBusses();
    auto found = busses != nullptr ? busses->objectAtIndexedSubscript(bus) : nullptr;
    return found != nullptr ? found->format() : AVAudioNode::defaultOutputFormat(bus);
}

void AVAudioUnit::prepareToRender(const std::vector<Upstream>& inputs, uint32_t maxFrames) {
    AVAudioNode::prepareToRender(inputs, maxFrames);
    renderBlock_ = unit_->internalRenderBlock();
    // The callback captures this, so the node must outlive any use of it. It drops the flags and
    // time stamp because pull takes the timing from cycle_.
    pullBlock_ = [this](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount frames, NSInteger bus,
                        AudioBufferList* inputData) { return pull(frames, bus, inputData); };
    outputList_ = std::make_unique<AudioBufferListStorage>(kMaxUnitChannels);
}

OSStatus AVAudioUnit::renderOutput(const AVAudioRenderCycle& cycle, uint32_t frames, AudioBufferList* output) noexcept {
    // Rendering before prepareToRender ends here with an error.
    if (!renderBlock_ || outputList_ == nullptr)
        return kAudioUnitErr_NoConnection;
    AudioBufferList* list = outputList_->get();
    list->mNumberBuffers = std::min(output->mNumberBuffers, kMaxUnitChannels);
    // Refilled every cycle because the unit may have left its own pointers in the list. With 512
    // frames each buffer announces 512 * 4 = 2048 bytes.
    for (uint32_t c = 0; c < list->mNumberBuffers; ++c)
        list->mBuffers[c] = AudioBuffer{1, frames * static_cast<UInt32>(sizeof(float)), nullptr};
    AudioUnitRenderActionFlags flags = 0;
    cycle_ = &cycle;
    const AUAudioUnitStatus status = renderBlock_(&flags, cycle.timestamp, frames, 0, list, nullptr, &pullBlock_);
    cycle_ = nullptr;
    if (status != noErr)
        return status;
    mixChannels(*list, *output, frames, false);
    return noErr;
}

AUAudioUnitStatus AVAudioUnit::pull(AUAudioFrameCount frames, NSInteger bus, AudioBufferList* inputData) noexcept {
    // The negative bus is refused before the cast to size_t, which would turn -1 into a huge
    // index.
    if (inputData == nullptr || cycle_ == nullptr || bus < 0)
        return kAudio_ParamError;
    OSStatus status = noErr;
    const AudioBufferList* pulled = pullInput(static_cast<size_t>(bus), *cycle_, frames, &status);
    if (status != noErr)
        return status;
    // The byte size only shrinks: for 512 frames, 4096 becomes 2048 while 1024 stays.
    for (uint32_t c = 0; c < inputData->mNumberBuffers; ++c) {
        AudioBuffer& buffer = inputData->mBuffers[c];
        // A buffer without memory borrows ours, as the platform lends its own.
        if (buffer.mData == nullptr && pulled != nullptr && c < pulled->mNumberBuffers)
            buffer.mData = pulled->mBuffers[c].mData;
        buffer.mDataByteSize = std::min<UInt32>(buffer.mDataByteSize, frames * static_cast<UInt32>(sizeof(float)));
    }
    // No list together with noErr means there is no input to deliver, so the unit reads silence.
    if (pulled == nullptr) {
        clear(*inputData, frames);
        return noErr;
    }
    // When the first buffer already points at the pulled memory the samples are in place, and no
    // copy is made.
    if (inputData->mNumberBuffers > 0 && pulled->mNumberBuffers > 0 &&
        inputData->mBuffers[0].mData == pulled->mBuffers[0].mData)
        return noErr;
    mixChannels(*pulled, *inputData, frames, false);
    return noErr;
}

} // namespace zentrova::sim
