/*
 * Moves audio frames through a ring that keeps positions and samples apart: positions_ tells which
 * slots may be written or read, and arrays_ points at the samples. A transfer cuts the frame count
 * to the buffer, asks positions_ for regions, copies, and only then finishes the move. Interleaved
 * rings count positions in samples and planar ones in frames, so the interleaved paths convert by
 * the channel count. One positions_ serves every channel.
 */
#include <zentrova/core/AudioRingBuffer.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace zentrova {

namespace {

// Items of one array: whole frames of every channel when interleaved.
uint32_t ringCapacity(uint32_t frameCapacity, uint32_t numberOfChannels, bool interleaved) {
    if (numberOfChannels == 0) {
        throw std::invalid_argument("An audio ring needs at least one channel");
    }
    if (!interleaved) {
        return frameCapacity;
    }
    // Multiplied in 64 bits, since 2^31 frames of 2 channels would wrap to 0 in 32. The largest
    // 32-bit value is refused too, leaving room for the one slot a ring uses beyond its capacity.
    const uint64_t items = static_cast<uint64_t>(frameCapacity) * numberOfChannels;
    if (items >= std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("Audio ring of " + std::to_string(frameCapacity) + " frames and " +
                                std::to_string(numberOfChannels) + " channels is too large");
    }
    return static_cast<uint32_t>(items);
}

} // namespace

// A single channel is laid out alike either way, so it is treated as planar and isInterleaved()
// answers false for it. interleaved_ must stay declared before positions_, whose initialiser reads
// it.
template <typename T>
AudioRingBuffer<T>::AudioRingBuffer(uint32_t frameCapacity, uint32_t numberOfChannels, bool interleaved)
    : numberOfChannels_(numberOfChannels), interleaved_(interleaved && numberOfChannels != 1),
      positions_(ringCapacity(frameCapacity, numberOfChannels, interleaved_)) {
    const uint32_t arrays = interleaved_ ? 1 : numberOfChannels;
    const std::size_t size = positions_.getSize();
    // One zeroed block is cut into equal arrays: two planar channels with a capacity of 4 frames
    // get 5 slots each, the second starting at item 5.
    ownedStorage_.reset(new T[size * arrays]());
    arrays_.reserve(arrays);
    for (uint32_t i = 0; i < arrays; ++i) {
        arrays_.push_back(ownedStorage_.get() + size * i);
    }
}

template <typename T>
AudioRingBuffer<T>::AudioRingBuffer(uint32_t frameCapacity, uint32_t numberOfChannels, bool interleaved,
                                    buffer::AudioData<T>& storage)
    : numberOfChannels_(numberOfChannels), interleaved_(interleaved && numberOfChannels != 1),
      positions_(ringCapacity(frameCapacity, numberOfChannels, interleaved_)) {
    // The extra slot is added in 64 bits, as the largest frameCapacity plus one would wrap to 0
    // and let any storage pass. It covers interleaved rings too: 4 frames of 2 channels need 9
    // items, and 5 frames of storage hold 10.
    if (storage.getMaxNumberOfChannels() < numberOfChannels ||
        static_cast<uint64_t>(storage.getMaxNumberOfFrames()) < static_cast<uint64_t>(frameCapacity) + 1) {
        throw std::length_error("Audio ring of " + std::to_string(frameCapacity) + " frames and " +
                                std::to_string(numberOfChannels) + " channels does not fit storage of " +
                                std::to_string(storage.getMaxNumberOfFrames()) + " frames and " +
                                std::to_string(storage.getMaxNumberOfChannels()) + " channels");
    }
    if (interleaved_) {
        // Borrowed from the caller; ownedStorage_ stays null.
        arrays_.push_back(storage.getBuffer());
        return;
    }
    for (uint32_t c = 0; c < numberOfChannels; ++c) {
        arrays_.push_back(storage.getBuffers()[c]);
    }
}

template <typename T> void AudioRingBuffer<T>::clear() noexcept {
    positions_.clear();
}

template <typename T> uint32_t AudioRingBuffer<T>::getAvailableFramesToProduce() const noexcept {
    // Rounds down, so 7 free items of a stereo ring count as 3 frames.
    return interleaved_ ? positions_.getAvailableItemsToProduce() / numberOfChannels_
                        : positions_.getAvailableItemsToProduce();
}

template <typename T> uint32_t AudioRingBuffer<T>::getAvailableFramesToConsume() const noexcept {
    return interleaved_ ? positions_.getAvailableItemsToConsume() / numberOfChannels_
                        : positions_.getAvailableItemsToConsume();
}

template <typename T>
uint32_t AudioRingBuffer<T>::limitToBuffer(const AudioBuffer<T>& buffer, uint32_t frames) const noexcept {
    // A buffer with too few channels yields 0 frames, so nothing is copied and no position moves.
    if (buffer.getNumberOfChannels() < numberOfChannels_) {
        return 0;
    }
    return std::min(frames, buffer.getNumberOfFrames());
}

template <typename T>
uint32_t AudioRingBuffer<T>::produce(const AudioBuffer<T>& buffer, uint32_t frames) noexcept {
    frames = limitToBuffer(buffer, frames);
    if (interleaved_) {
        // Whole frames only: the room may end part-way through one.
        const uint32_t room = positions_.getAvailableItemsToProduce() / numberOfChannels_;
        frames = std::min(frames, room);
        if (frames == 0) {
            return 0;
        }
        // The product cannot overflow, since frames was just held to the room in items.
        const auto regions = positions_.prepareToProduce(frames * numberOfChannels_);
        regions.copyIn(arrays_[0], buffer.getReadPointer(0));
        positions_.finishProducing(regions.getCount());
        return frames;
    }
    const auto regions = positions_.prepareToProduce(frames);
    if (regions.getCount() == 0) {
        return 0;
    }
    for (uint32_t c = 0; c < numberOfChannels_; ++c) {
        regions.copyIn(arrays_[c], buffer.getReadPointer(c));
    }
    // Finished once, after the last channel is copied; earlier, the consumer could take samples
    // not yet written.
    positions_.finishProducing(regions.getCount());
    return regions.getCount();
}

template <typename T>
uint32_t AudioRingBuffer<T>::copyOut(AudioBuffer<T>& buffer, uint32_t frames) const noexcept {
    frames = limitToBuffer(buffer, frames);
    if (interleaved_) {
        // With 10 frames asked for and 4 held, 4 are copied and the last 6 become silence.
        const uint32_t n = std::min(frames, positions_.getAvailableItemsToConsume() / numberOfChannels_);
        positions_.prepareToConsume(n * numberOfChannels_).copyOut(arrays_[0], buffer.getWritePointer(0));
        std::memset(
            static_cast<void*>(buffer.getWritePointer(0) + static_cast<std::size_t>(n) * numberOfChannels_),
            0, static_cast<std::size_t>(frames - n) * numberOfChannels_ * sizeof(T));
        return n;
    }
    // One set of regions for every channel, so that they stay in step.
    const auto regions = positions_.prepareToConsume(frames);
    const uint32_t n = regions.getCount();
    for (uint32_t c = 0; c < numberOfChannels_; ++c) {
        regions.copyOut(arrays_[c], buffer.getWritePointer(c));
        std::memset(static_cast<void*>(buffer.getWritePointer(c) + n), 0,
                    static_cast<std::size_t>(frames - n) * sizeof(T));
    }
    return n;
}

template <typename T> uint32_t AudioRingBuffer<T>::consume(AudioBuffer<T>& buffer, uint32_t frames) noexcept {
    const uint32_t n = copyOut(buffer, frames);
    // Slots are given back after the copy, or the producer could overwrite them while they are
    // read. Only frames taken from the ring count, not the zeroed ones.
    if (n != 0) {
        positions_.finishConsuming(interleaved_ ? n * numberOfChannels_ : n);
    }
    return n;
}

template <typename T>
uint32_t AudioRingBuffer<T>::read(AudioBuffer<T>& buffer, uint32_t frames) const noexcept {
    return copyOut(buffer, frames);
}

template <typename T> uint32_t AudioRingBuffer<T>::discard(uint32_t frames) noexcept {
    const uint32_t n = std::min(frames, getAvailableFramesToConsume());
    if (n != 0) {
        positions_.finishConsuming(interleaved_ ? n * numberOfChannels_ : n);
    }
    return n;
}

// The member bodies are visible only here, so another sample type would not link without its own
// instantiation.
template class AudioRingBuffer<float>;
template class AudioRingBuffer<short>;

} // namespace zentrova
