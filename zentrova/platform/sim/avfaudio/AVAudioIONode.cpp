/*
 * Connects the node chain to the device at both ends: the input node presents the device's
 * captured channels as a buffer list, and the output node pulls its input bus into the list it is
 * given. The voice processing state lives in the owning engine, so both nodes see the same value.
 */
#include <zentrova/platform/sim/avfaudio/AVAudioIONode.h>

#include <zentrova/platform/sim/avfaudio/AVAudioEngine.h>
#include <zentrova/platform/sim/avfaudio/AVAudioEngineControls.h>

#include <algorithm>

namespace zentrova::sim {

double AVAudioIONode::latency() const {
    return AVAudioEngine::deviceCycleSeconds();
}

bool AVAudioIONode::isVoiceProcessingEnabled() const {
    auto owner = engine();
    return owner != nullptr && owner->voiceProcessingEnabled();
}

// An armed failure is taken first, so it is consumed even if the call would have been refused
// anyway. *error is written only on refusal.
bool AVAudioIONode::setVoiceProcessingEnabled(bool enabled, std::shared_ptr<NSError>* error) {
    auto owner = engine();
    std::shared_ptr<NSError> failure = AVAudioEngineControls::takeFailure(AVAudioEngineControls::Operation::VoiceProcessing);
    if (failure == nullptr && owner != nullptr && owner->isRunning())
        failure = NSError::withDescription(AVAudioEngineControls::kErrorDomain, kAudioUnitErr_CannotDoInCurrentContext,
                                           "Voice processing cannot be switched while the engine is running.");
    if (failure == nullptr && owner == nullptr)
        failure = NSError::withDescription(AVAudioEngineControls::kErrorDomain, kAudioUnitErr_Uninitialized,
                                           "The node is not part of an engine.");
    if (failure != nullptr) {
        if (error != nullptr)
            *error = failure;
        return false;
    }
    // owner cannot be null here, because a missing engine has already become a failure above.
    owner->setVoiceProcessing(enabled);
    return true;
}

// Reports the device's output channel count, not its input count. With a mono microphone on a
// stereo device the bus is 2 channels, and rendering copies the one channel into both.
std::shared_ptr<AVAudioFormat> AVAudioInputNode::defaultInputFormat(AVAudioNodeBus) const {
    return AVAudioEngine::deviceFormat();
}

std::shared_ptr<AVAudioFormat> AVAudioInputNode::defaultOutputFormat(AVAudioNodeBus) const {
    return AVAudioEngine::deviceFormat();
}

// The list is allocated here because renderOutput runs on the device thread.
void AVAudioInputNode::prepareToRender(const std::vector<Upstream>& inputs, uint32_t maxFrames) {
    AVAudioNode::prepareToRender(inputs, maxFrames);
    deviceList_ = std::make_unique<AudioBufferListStorage>(kMaxDeviceChannels);
}

OSStatus AVAudioInputNode::renderOutput(const AVAudioRenderCycle& cycle, uint32_t frames,
                                        AudioBufferList* output) noexcept {
    // Without preparation or device input the node delivers silence and still reports success.
    if (deviceList_ == nullptr || cycle.deviceInput == nullptr) {
        clear(*output, frames);
        return noErr;
    }
    // The device's channels, viewed as a list without copying.
    AudioBufferList* device = deviceList_->get();
    // Device channels beyond the list's 8 entries are left out.
    device->mNumberBuffers = std::min(cycle.deviceInputChannels, kMaxDeviceChannels);
    // The cast is needed only because AudioBuffer holds a mutable pointer. mixChannels takes this
    // list as its const source and does not write to it.
    for (uint32_t c = 0; c < device->mNumberBuffers; ++c)
        device->mBuffers[c] = AudioBuffer{1, frames * static_cast<UInt32>(sizeof(float)),
                                          const_cast<float*>(cycle.deviceInput[c])};
    mixChannels(*device, *output, frames, false);
    return noErr;
}

// Availability is read on each call, but a connection keeps the format it was made with. One made
// with the 0 Hz format is refused at start until it is reconnected.
std::shared_ptr<AVAudioFormat> AVAudioOutputNode::defaultInputFormat(AVAudioNodeBus) const {
    return AVAudioEngineControls::outputAvailable() ? AVAudioEngine::deviceFormat() : AVAudioFormat::unavailable();
}

std::shared_ptr<AVAudioFormat> AVAudioOutputNode::defaultOutputFormat(AVAudioNodeBus) const {
    return AVAudioEngineControls::outputAvailable() ? AVAudioEngine::deviceFormat() : AVAudioFormat::unavailable();
}

// An unconnected or failing input becomes silence, and the status stays noErr so the cycle
// completes.
OSStatus AVAudioOutputNode::renderOutput(const AVAudioRenderCycle& cycle, uint32_t frames,
                                         AudioBufferList* output) noexcept {
    OSStatus status = noErr;
    if (const AudioBufferList* input = pullInput(0, cycle, frames, &status))
        mixChannels(*input, *output, frames, false);
    else
        clear(*output, frames);
    return noErr;
}

} // namespace zentrova::sim
