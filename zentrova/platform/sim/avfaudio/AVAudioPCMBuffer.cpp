/*
 * Keeps all channels of a buffer in one block of floats, which both the channel pointers and the
 * AudioBufferList point into.
 */
#include <zentrova/platform/sim/avfaudio/AVAudioPCMBuffer.h>

#include <algorithm>

namespace zentrova::sim {

std::shared_ptr<AVAudioPCMBuffer> AVAudioPCMBuffer::make(const std::shared_ptr<AVAudioFormat>& format,
                                                         uint32_t frameCapacity) {
    if (format == nullptr || !format->isStandard() || frameCapacity == 0)
        return nullptr;
    return std::make_shared<AVAudioPCMBuffer>(format, frameCapacity);
}

// Later initialisers read the member format_, since the parameter has been moved from; format_
// must stay declared before samples_ and list_.
AVAudioPCMBuffer::AVAudioPCMBuffer(std::shared_ptr<AVAudioFormat> format, uint32_t frameCapacity)
    : format_(std::move(format)),
      frameCapacity_(frameCapacity),
      samples_(static_cast<size_t>(format_->channelCount()) * frameCapacity, 0.0f),
      list_(format_->channelCount()) {
    for (uint32_t c = 0; c < format_->channelCount(); ++c) {
        // Channels lie end to end: with a capacity of 512, channel 1 starts at sample 512.
        channels_.push_back(samples_.data() + static_cast<size_t>(c) * frameCapacity);
        AudioBuffer& buffer = list_.get()->mBuffers[c];
        buffer.mNumberChannels = 1;
        buffer.mDataByteSize = 0;
        buffer.mData = channels_.back();
    }
}

// With a capacity of 512, asking for 600 gives 512 frames and 2048 bytes per buffer.
void AVAudioPCMBuffer::setFrameLength(uint32_t frames) {
    frameLength_ = std::min(frames, frameCapacity_);
    for (uint32_t c = 0; c < list_.get()->mNumberBuffers; ++c)
        list_.get()->mBuffers[c].mDataByteSize = frameLength_ * static_cast<uint32_t>(sizeof(float));
}

} // namespace zentrova::sim
