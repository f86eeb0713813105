#pragma once

#include <zentrova/core/AudioBuffer.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zentrova {

// A fixed number of zero-filled planar buffers handed out as views and given back. The graph
// builds one when it starts (one buffer per connection) and takes and returns buffers on its audio
// thread; all sample memory is reserved here, in the constructor.
//
// The samples live in one block of zero pages from the system, so building a pool costs nothing
// per sample: a graph of many connections with a large maxNumberOfFrames would otherwise spend its
// start filling memory that blocks never reach. The first `framesToPrepare` frames of every
// channel are backed right here, so blocks of up to that many frames never wait for the system;
// a longer block has the rest of its pages backed, zero-filled, the first time it writes them.
//
// A free slot holds no view; a taken slot holds the view handed out, whose address stays valid
// for the pool's lifetime. The free slot with the highest index goes out first. Samples are not
// cleared when a buffer comes back or goes out again. One thread at a time.
template <typename T> class AudioBufferPool {
public:
    // Control thread. Throws std::length_error or std::bad_alloc when the storage cannot be held.
    // Without `framesToPrepare` every frame is backed at once.
    AudioBufferPool(unsigned numberOfBuffers, unsigned numberOfChannels, unsigned numberOfFrames,
                    std::optional<unsigned> framesToPrepare = std::nullopt);
    ~AudioBufferPool();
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
    void* samples_ = nullptr;
    std::size_t sampleBytes_ = 0;
    // Each slot's channel pointers, `pointersPerSlot_` apart (at least one, so that every slot's
    // views have an address of their own even without channels).
    std::vector<T*> channelPointers_;
    std::size_t pointersPerSlot_ = 1;
    std::vector<std::optional<AudioBuffer<T>>> audioBuffers_;
    // Every slot above this index is taken: the search for the highest free slot starts here.
    std::size_t searchFrom_ = 0;
};

extern template class AudioBufferPool<float>;
extern template class AudioBufferPool<short>;

} // namespace zentrova
