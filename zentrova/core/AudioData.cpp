#include <zentrova/core/AudioData.h>

#include <zentrova/core/BufferAllocator.h>

#include <cstdlib>

namespace zentrova::buffer {

template <typename T>
AudioData<T>::AudioData(unsigned maxNumberOfChannels, unsigned maxNumberOfFrames)
    : maxNumberOfChannels_(maxNumberOfChannels), maxNumberOfFrames_(maxNumberOfFrames) {
    BufferAllocator::allocateBuffer(&buffer_, maxNumberOfFrames, maxNumberOfChannels);
    try {
        buffers_ = std::make_unique<T*[]>(maxNumberOfChannels);
    } catch (...) {
        std::free(buffer_);
        throw;
    }
    for (unsigned c = 0; c < maxNumberOfChannels; ++c) {
        buffers_[c] = buffer_ + static_cast<std::size_t>(c) * maxNumberOfFrames;
    }
}

template <typename T> AudioData<T>::~AudioData() {
    std::free(buffer_);
}

template class AudioData<float>;
template class AudioData<short>;
template class AudioData<int>;

} // namespace zentrova::buffer
