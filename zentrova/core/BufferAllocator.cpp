#include <zentrova/core/BufferAllocator.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace zentrova::buffer {

namespace {
constexpr std::size_t kAlignment = 16;
} // namespace

template <typename T>
void BufferAllocator::allocateBuffer(T** buffer, unsigned numberOfFrames, unsigned numberOfChannels) {
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    const std::size_t samples = static_cast<std::size_t>(numberOfFrames) * numberOfChannels;
    if (numberOfChannels != 0 && samples / numberOfChannels != numberOfFrames) {
        throw std::length_error("Sample block of " + std::to_string(numberOfFrames) + " frames and " +
                                std::to_string(numberOfChannels) + " channels is too large");
    }
    if (samples > (kMax - kAlignment) / sizeof(T)) {
        throw std::length_error("Sample block of " + std::to_string(samples) + " samples is too large");
    }
    // aligned_alloc wants a multiple of the alignment, and at least one unit so that an empty
    // block still has a real address.
    std::size_t bytes = samples * sizeof(T);
    bytes = bytes == 0 ? kAlignment : (bytes + kAlignment - 1) / kAlignment * kAlignment;
    void* memory = std::aligned_alloc(kAlignment, bytes);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    std::memset(memory, 0, bytes);
    *buffer = static_cast<T*>(memory);
}

template void BufferAllocator::allocateBuffer<float>(float**, unsigned, unsigned);
template void BufferAllocator::allocateBuffer<short>(short**, unsigned, unsigned);
template void BufferAllocator::allocateBuffer<int>(int**, unsigned, unsigned);

} // namespace zentrova::buffer
