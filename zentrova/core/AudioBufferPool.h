#pragma once

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/AudioData.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zentrova {

// A fixed number of pre-allocated, zero-filled planar buffers handed out as views and given back.
// The graph builds one when it starts (one buffer per connection) and takes and returns buffers
// on its audio thread; all sample memory is allocated here, in the constructor.
//
// A free slot holds no view; a taken slot holds the view handed out, whose address stays valid
// for the pool's lifetime. The free slot with the highest index goes out first. Samples are not
// cleared when a buffer comes back or goes out again. One thread at a time.
template <typename T> class AudioBufferPool {
public:
    // Control thread. Throws std::length_error or std::bad_alloc when the storage cannot be held.
    AudioBufferPool(unsigned numberOfBuffers, unsigned numberOfChannels, unsigned numberOfFrames);
    AudioBufferPool(const AudioBufferPool&) = delete;
    AudioBufferPool& operator=(const AudioBufferPool&) = delete;

    unsigned getNumberOfAvailableBuffers() const noexcept;

    // Marks a free slot taken and returns its view: planar, sample rate 0, the requested counts.
    // Throws std::length_error for more channels or frames than the pool holds and
    // std::runtime_error when no slot is free; nothing changes then. Not for the audio thread:
    // use tryTakeAudioBuffer there.
    AudioBuffer<T>& takeAudioBuffer(unsigned numberOfChannels, unsigned numberOfFrames);

    // Audio thread. The same, but answers null instead of throwing.
    AudioBuffer<T>* tryTakeAudioBuffer(unsigned numberOfChannels, unsigned numberOfFrames) noexcept;

    // Audio thread. Frees the slot whose storage the view points at (a copy of a pooled view will
    // do). A view of no slot, or of a slot already free, changes nothing.
    void returnAudioBuffer(const AudioBuffer<T>& buffer) noexcept;

    unsigned getNumberOfBuffers() const noexcept { return numberOfBuffers_; }
    unsigned getNumberOfChannels() const noexcept { return numberOfChannels_; }
    unsigned getNumberOfFrames() const noexcept { return numberOfFrames_; }

private:
    uint32_t numberOfBuffers_;
    uint32_t numberOfChannels_;
    // Kept so that a request larger than the blocks can be refused.
    uint32_t numberOfFrames_;
    std::vector<std::unique_ptr<buffer::AudioData<T>>> bufferStorage_;
    std::vector<std::optional<AudioBuffer<T>>> audioBuffers_;
};

extern template class AudioBufferPool<float>;
extern template class AudioBufferPool<short>;

} // namespace zentrova
