#pragma once

#include <zentrova/core/BufferAllocator.h>

#include <cstdint>
#include <memory>

namespace zentrova::buffer {

// Owned sample storage of a fixed channel and frame capacity: one contiguous, zero-filled,
// 16-byte aligned block, usable as planar channels (channel c starts at c x maxNumberOfFrames)
// or as one interleaved scratch area of maxNumberOfChannels x maxNumberOfFrames samples.
//
// Built on a control thread (it allocates; sizes that cannot be held throw std::length_error or
// std::bad_alloc); after that any one thread at a time may use the samples. Not copyable. The
// block's pages are written at construction unless paging says otherwise (BufferAllocator).
template <typename T> class AudioData {
public:
    AudioData(unsigned maxNumberOfChannels, unsigned maxNumberOfFrames, Paging paging = Paging::Touched);
    ~AudioData();
    AudioData(const AudioData&) = delete;
    AudioData& operator=(const AudioData&) = delete;

    // The whole block.
    T* getBuffer() const noexcept { return buffer_; }
    // maxNumberOfChannels pointers into the block, one per channel.
    T** getBuffers() const noexcept { return buffers_.get(); }
    unsigned getMaxNumberOfChannels() const noexcept { return maxNumberOfChannels_; }
    unsigned getMaxNumberOfFrames() const noexcept { return maxNumberOfFrames_; }

private:
    uint32_t maxNumberOfChannels_;
    uint32_t maxNumberOfFrames_;
    Paging paging_;
    T* buffer_ = nullptr;
    std::unique_ptr<T*[]> buffers_;
};

extern template class AudioData<float>;
extern template class AudioData<short>;
extern template class AudioData<int>;

} // namespace zentrova::buffer
