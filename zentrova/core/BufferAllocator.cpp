#include <zentrova/core/BufferAllocator.h>

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace zentrova::buffer {

namespace {

constexpr std::size_t kAlignment = 16;
// From this size on a block left to first use is a mapping of its own: the system's fresh pages
// come zeroed, where memory the allocator hands back out would have to be cleared by writing it.
constexpr std::size_t kMappedBytes = std::size_t(64) << 10;

// The block's size in bytes: a multiple of the alignment, as aligned_alloc wants, and at least one
// unit so that an empty block still has a real address.
std::size_t blockBytes(std::size_t samples, std::size_t sampleBytes) {
    const std::size_t bytes = samples * sampleBytes;
    return bytes == 0 ? kAlignment : (bytes + kAlignment - 1) / kAlignment * kAlignment;
}

bool isMapped(std::size_t bytes, Paging paging) {
    return paging == Paging::OnFirstUse && bytes >= kMappedBytes;
}

} // namespace

template <typename T>
void BufferAllocator::allocateBuffer(T** buffer, unsigned numberOfFrames, unsigned numberOfChannels, Paging paging) {
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    const std::size_t samples = static_cast<std::size_t>(numberOfFrames) * numberOfChannels;
    if (numberOfChannels != 0 && samples / numberOfChannels != numberOfFrames) {
        throw std::length_error("Sample block of " + std::to_string(numberOfFrames) + " frames and " +
                                std::to_string(numberOfChannels) + " channels is too large");
    }
    if (samples > (kMax - kAlignment) / sizeof(T)) {
        throw std::length_error("Sample block of " + std::to_string(samples) + " samples is too large");
    }
    const std::size_t bytes = blockBytes(samples, sizeof(T));
    void* memory = nullptr;
    if (isMapped(bytes, paging)) {
        memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            throw std::bad_alloc();
        }
    } else {
        memory = std::aligned_alloc(kAlignment, bytes);
        if (memory == nullptr) {
            throw std::bad_alloc();
        }
        std::memset(memory, 0, bytes);
    }
    *buffer = static_cast<T*>(memory);
}

template <typename T>
void BufferAllocator::releaseBuffer(T* buffer, unsigned numberOfFrames, unsigned numberOfChannels,
                                    Paging paging) noexcept {
    if (buffer == nullptr) {
        return;
    }
    const std::size_t bytes = blockBytes(static_cast<std::size_t>(numberOfFrames) * numberOfChannels, sizeof(T));
    if (isMapped(bytes, paging)) {
        ::munmap(buffer, bytes);
    } else {
        std::free(buffer);
    }
}

template void BufferAllocator::allocateBuffer<float>(float**, unsigned, unsigned, Paging);
template void BufferAllocator::allocateBuffer<short>(short**, unsigned, unsigned, Paging);
template void BufferAllocator::allocateBuffer<int>(int**, unsigned, unsigned, Paging);
template void BufferAllocator::releaseBuffer<float>(float*, unsigned, unsigned, Paging) noexcept;
template void BufferAllocator::releaseBuffer<short>(short*, unsigned, unsigned, Paging) noexcept;
template void BufferAllocator::releaseBuffer<int>(int*, unsigned, unsigned, Paging) noexcept;

} // namespace zentrova::buffer
