#include <zentrova/core/AudioBufferPool.h>

#include <stdexcept>
#include <string>

namespace zentrova {

template <typename T>
AudioBufferPool<T>::AudioBufferPool(unsigned numberOfBuffers, unsigned numberOfChannels,
                                    unsigned numberOfFrames)
    : numberOfBuffers_(numberOfBuffers), numberOfChannels_(numberOfChannels),
      numberOfFrames_(numberOfFrames) {
    bufferStorage_.reserve(numberOfBuffers);
    audioBuffers_.reserve(numberOfBuffers);
    for (unsigned i = 0; i < numberOfBuffers; ++i) {
        bufferStorage_.push_back(std::make_unique<buffer::AudioData<T>>(numberOfChannels, numberOfFrames));
        audioBuffers_.emplace_back();
    }
}

template <typename T> unsigned AudioBufferPool<T>::getNumberOfAvailableBuffers() const noexcept {
    unsigned available = 0;
    for (const auto& slot : audioBuffers_) {
        available += slot.has_value() ? 0u : 1u;
    }
    return available;
}

template <typename T>
AudioBuffer<T>& AudioBufferPool<T>::takeAudioBuffer(unsigned numberOfChannels, unsigned numberOfFrames) {
    if (numberOfChannels > numberOfChannels_ || numberOfFrames > numberOfFrames_) {
        throw std::length_error("Requested buffer of " + std::to_string(numberOfChannels) + " channels and " +
                                std::to_string(numberOfFrames) + " frames exceeds the pool's " +
                                std::to_string(numberOfChannels_) + " channels and " +
                                std::to_string(numberOfFrames_) + " frames");
    }
    AudioBuffer<T>* buffer = tryTakeAudioBuffer(numberOfChannels, numberOfFrames);
    if (buffer == nullptr) {
        throw std::runtime_error("No free buffer in the pool of " + std::to_string(numberOfBuffers_) +
                                 " buffers");
    }
    return *buffer;
}

template <typename T>
AudioBuffer<T>* AudioBufferPool<T>::tryTakeAudioBuffer(unsigned numberOfChannels,
                                                       unsigned numberOfFrames) noexcept {
    if (numberOfChannels > numberOfChannels_ || numberOfFrames > numberOfFrames_) {
        return nullptr;
    }
    for (std::size_t i = audioBuffers_.size(); i-- > 0;) {
        if (!audioBuffers_[i].has_value()) {
            audioBuffers_[i].emplace(numberOfChannels, numberOfFrames, false, 0u,
                                     bufferStorage_[i]->getBuffers());
            return &*audioBuffers_[i];
        }
    }
    return nullptr;
}

template <typename T> void AudioBufferPool<T>::returnAudioBuffer(const AudioBuffer<T>& buffer) noexcept {
    for (std::size_t i = 0; i < bufferStorage_.size(); ++i) {
        if (bufferStorage_[i]->getBuffers() == buffer.getWritePointer()) {
            audioBuffers_[i].reset();
            return;
        }
    }
}

template class AudioBufferPool<float>;
template class AudioBufferPool<short>;

} // namespace zentrova
