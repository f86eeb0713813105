#include <zentrova/core/AudioRingBuffer.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace zentrova {

namespace {

// Items of one ring: whole frames of every channel when interleaved.
uint32_t ringCapacity(uint32_t frameCapacity, uint32_t numberOfChannels, bool interleaved) {
    if (numberOfChannels == 0) {
        throw std::invalid_argument("An audio ring needs at least one channel");
    }
    if (!interleaved) {
        return frameCapacity;
    }
    const uint64_t items = static_cast<uint64_t>(frameCapacity) * numberOfChannels;
    if (items >= std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("Audio ring of " + std::to_string(frameCapacity) + " frames and " +
                                std::to_string(numberOfChannels) + " channels is too large");
    }
    return static_cast<uint32_t>(items);
}

} // namespace

template <typename T>
AudioRingBuffer<T>::AudioRingBuffer(uint32_t frameCapacity, uint32_t numberOfChannels, bool interleaved)
    : numberOfChannels_(numberOfChannels), interleaved_(interleaved && numberOfChannels != 1) {
    const uint32_t capacity = ringCapacity(frameCapacity, numberOfChannels, interleaved_);
    const uint32_t rings = interleaved_ ? 1 : numberOfChannels;
    rings_.reserve(rings);
    for (uint32_t i = 0; i < rings; ++i) {
        rings_.push_back(std::make_unique<audio::RingBuffer<T>>(capacity));
    }
}

template <typename T>
AudioRingBuffer<T>::AudioRingBuffer(uint32_t frameCapacity, uint32_t numberOfChannels, bool interleaved,
                                    buffer::AudioData<T>& storage)
    : numberOfChannels_(numberOfChannels), interleaved_(interleaved && numberOfChannels != 1) {
    const uint32_t capacity = ringCapacity(frameCapacity, numberOfChannels, interleaved_);
    if (storage.getMaxNumberOfChannels() < numberOfChannels ||
        static_cast<uint64_t>(storage.getMaxNumberOfFrames()) < static_cast<uint64_t>(frameCapacity) + 1) {
        throw std::length_error("Audio ring of " + std::to_string(frameCapacity) + " frames and " +
                                std::to_string(numberOfChannels) + " channels does not fit storage of " +
                                std::to_string(storage.getMaxNumberOfFrames()) + " frames and " +
                                std::to_string(storage.getMaxNumberOfChannels()) + " channels");
    }
    if (interleaved_) {
        rings_.push_back(std::make_unique<audio::RingBuffer<T>>(capacity, storage.getBuffer()));
        return;
    }
    for (uint32_t c = 0; c < numberOfChannels; ++c) {
        rings_.push_back(std::make_unique<audio::RingBuffer<T>>(capacity, storage.getBuffers()[c]));
    }
}

template <typename T> void AudioRingBuffer<T>::clear() noexcept {
    for (auto& ring : rings_) {
        ring->clear();
    }
}

template <typename T> uint32_t AudioRingBuffer<T>::getAvailableFramesToProduce() const noexcept {
    if (interleaved_) {
        return rings_[0]->getAvailableItemsToProduce() / numberOfChannels_;
    }
    uint32_t frames = std::numeric_limits<uint32_t>::max();
    for (const auto& ring : rings_) {
        frames = std::min(frames, ring->getAvailableItemsToProduce());
    }
    return frames;
}

template <typename T> uint32_t AudioRingBuffer<T>::getAvailableFramesToConsume() const noexcept {
    if (interleaved_) {
        return rings_[0]->getAvailableItemsToConsume() / numberOfChannels_;
    }
    uint32_t frames = std::numeric_limits<uint32_t>::max();
    for (const auto& ring : rings_) {
        frames = std::min(frames, ring->getAvailableItemsToConsume());
    }
    return frames;
}

template <typename T>
uint32_t AudioRingBuffer<T>::limitToBuffer(const AudioBuffer<T>& buffer, uint32_t frames) const noexcept {
    if (buffer.getNumberOfChannels() < numberOfChannels_) {
        return 0;
    }
    return std::min(frames, buffer.getNumberOfFrames());
}

template <typename T>
uint32_t AudioRingBuffer<T>::produce(const AudioBuffer<T>& buffer, uint32_t frames) noexcept {
    frames = std::min(limitToBuffer(buffer, frames), getAvailableFramesToProduce());
    if (frames == 0) {
        return 0;
    }
    if (interleaved_) {
        rings_[0]->produce(buffer.getReadPointer(0), frames * numberOfChannels_);
    } else {
        for (uint32_t c = 0; c < numberOfChannels_; ++c) {
            rings_[c]->produce(buffer.getReadPointer(c), frames);
        }
    }
    return frames;
}

template <typename T>
template <typename Copy>
uint32_t AudioRingBuffer<T>::copyOut(AudioBuffer<T>& buffer, uint32_t frames, Copy copy) const noexcept {
    frames = limitToBuffer(buffer, frames);
    // One count for every channel ring, so that they stay in step.
    const uint32_t n = std::min(frames, getAvailableFramesToConsume());
    if (interleaved_) {
        copy(*rings_[0], buffer.getWritePointer(0), n * numberOfChannels_);
        std::memset(
            static_cast<void*>(buffer.getWritePointer(0) + static_cast<std::size_t>(n) * numberOfChannels_),
            0, static_cast<std::size_t>(frames - n) * numberOfChannels_ * sizeof(T));
    } else {
        for (uint32_t c = 0; c < numberOfChannels_; ++c) {
            copy(*rings_[c], buffer.getWritePointer(c), n);
            std::memset(static_cast<void*>(buffer.getWritePointer(c) + n), 0,
                        static_cast<std::size_t>(frames - n) * sizeof(T));
        }
    }
    return n;
}

template <typename T> uint32_t AudioRingBuffer<T>::consume(AudioBuffer<T>& buffer, uint32_t frames) noexcept {
    return copyOut(buffer, frames,
                   [](audio::RingBuffer<T>& ring, T* out, uint32_t count) { ring.consume(out, count); });
}

template <typename T>
uint32_t AudioRingBuffer<T>::read(AudioBuffer<T>& buffer, uint32_t frames) const noexcept {
    return copyOut(buffer, frames,
                   [](const audio::RingBuffer<T>& ring, T* out, uint32_t count) { ring.read(out, count); });
}

template <typename T> uint32_t AudioRingBuffer<T>::discard(uint32_t frames) noexcept {
    const uint32_t n = std::min(frames, getAvailableFramesToConsume());
    if (interleaved_) {
        rings_[0]->discard(n * numberOfChannels_);
    } else {
        for (auto& ring : rings_) {
            ring->discard(n);
        }
    }
    return n;
}

template class AudioRingBuffer<float>;
template class AudioRingBuffer<short>;

} // namespace zentrova
