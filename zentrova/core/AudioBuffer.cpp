/*
 * Implements the parts of the sample view that build, copy and fill it. A view either borrows a
 * caller's array of block pointers or points channelPointers_ at its own singleBlock_ member, and
 * the copy operations must keep those two cases apart. copyFrom and clear work on whole blocks,
 * taking the block count and block length from the layout.
 */
#include <zentrova/core/AudioBuffer.h>

#include <cstring>

namespace zentrova {

// One channel looks the same in both layouts, so the interleaved flag is dropped for it and later
// code treats it as planar. singleBlock_ stays null here, since the pointer array is the caller's.
template <typename T>
AudioBuffer<T>::AudioBuffer(unsigned numberOfChannels, unsigned numberOfFrames, bool isInterleaved,
                            unsigned sampleRate, T** data) noexcept
    : numberOfChannels_(numberOfChannels), numberOfFrames_(numberOfFrames),
      isInterleaved_(isInterleaved && numberOfChannels != 1), sampleRate_(sampleRate),
      channelPointers_(data) {}

template <typename T>
AudioBuffer<T>::AudioBuffer(unsigned numberOfChannels, unsigned numberOfFrames, unsigned sampleRate,
                            T* data) noexcept
    : numberOfChannels_(numberOfChannels), numberOfFrames_(numberOfFrames),
      isInterleaved_(numberOfChannels != 1), sampleRate_(sampleRate), channelPointers_(&singleBlock_),
      singleBlock_(data) {}

template <typename T>
AudioBuffer<T>::AudioBuffer(const AudioBuffer& other) noexcept
    : numberOfChannels_(other.numberOfChannels_), numberOfFrames_(other.numberOfFrames_),
      isInterleaved_(other.isInterleaved_), sampleRate_(other.sampleRate_),
      channelPointers_(other.usesOwnBlock() ? &singleBlock_ : other.channelPointers_),
      singleBlock_(other.singleBlock_) {}

template <typename T> AudioBuffer<T>& AudioBuffer<T>::operator=(const AudioBuffer& other) noexcept {
    if (this != &other) {
        numberOfChannels_ = other.numberOfChannels_;
        numberOfFrames_ = other.numberOfFrames_;
        isInterleaved_ = other.isInterleaved_;
        sampleRate_ = other.sampleRate_;
        singleBlock_ = other.singleBlock_;
        channelPointers_ = other.usesOwnBlock() ? &singleBlock_ : other.channelPointers_;
    }
    return *this;
}

// Blocks are copied as they lie, with no reordering of samples. A stereo view of 256 frames takes
// two copies of 256 samples when planar and one of 512 when interleaved.
template <typename T> void AudioBuffer<T>::copyFrom(const AudioBuffer& other) noexcept {
    const std::size_t count = samplesPerBlock();
    const unsigned blocks = getNumberOfBuffers();
    for (unsigned i = 0; i < blocks; ++i) {
        const T* source = other.channelPointers_[other.isInterleaved_ ? 0 : i];
        // memcpy must not be given overlapping ranges or null pointers, even for zero bytes, so a
        // shared block and an empty view are both skipped.
        if (count != 0 && source != channelPointers_[i]) {
            std::memcpy(channelPointers_[i], source, count * sizeof(T));
        }
    }
    sampleRate_ = other.sampleRate_;
}

template <typename T> void AudioBuffer<T>::clear() noexcept {
    const std::size_t count = samplesPerBlock();
    if (count == 0) {
        return;
    }
    const unsigned blocks = getNumberOfBuffers();
    for (unsigned i = 0; i < blocks; ++i) {
        // All-zero bytes are the value 0 for short and 0.0f for IEEE float, so one memset serves
        // both sample types.
        std::memset(channelPointers_[i], 0, count * sizeof(T));
    }
}

// The member definitions above are visible only here, so a view of another sample type needs its
// own instantiation line or it fails to link.
template class AudioBuffer<float>;
template class AudioBuffer<short>;

} // namespace zentrova
