/*
 * Allocates one block of samples and a table of channel pointers into it, and releases the block
 * with the same sizes and paging it was allocated with.
 */
#include <zentrova/core/AudioData.h>

#include <zentrova/core/BufferAllocator.h>

namespace zentrova::buffer {

template <typename T>
AudioData<T>::AudioData(unsigned maxNumberOfChannels, unsigned maxNumberOfFrames, Paging paging)
    : maxNumberOfChannels_(maxNumberOfChannels), maxNumberOfFrames_(maxNumberOfFrames), paging_(paging) {
    BufferAllocator::allocateBuffer(&buffer_, maxNumberOfFrames, maxNumberOfChannels, paging);
    try {
        // No destructor runs when a constructor throws, so the block must be released by hand if
        // the pointer table cannot be allocated.
        buffers_ = std::make_unique<T*[]>(maxNumberOfChannels);
    } catch (...) {
        BufferAllocator::releaseBuffer(buffer_, maxNumberOfFrames_, maxNumberOfChannels_, paging_);
        throw;
    }
    for (unsigned c = 0; c < maxNumberOfChannels; ++c) {
        buffers_[c] = buffer_ + static_cast<std::size_t>(c) * maxNumberOfFrames;
    }
}

template <typename T> AudioData<T>::~AudioData() {
    BufferAllocator::releaseBuffer(buffer_, maxNumberOfFrames_, maxNumberOfChannels_, paging_);
}

template class AudioData<float>;
template class AudioData<short>;
template class AudioData<int>;

} // namespace zentrova::buffer
