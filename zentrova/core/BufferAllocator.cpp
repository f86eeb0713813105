#include <zentrova/core/BufferAllocator.h>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_purge_allocator();
#endif

namespace zentrova::buffer {

namespace {

constexpr std::size_t kAlignment = 16;
// From this size on a block is a mapping of its own, so that releasing it gives its pages back to
// the system at once; the allocator would keep them for its own later use, and what the
// buffered-audio budget counts as freed would stay resident. The system's fresh pages also come
// zeroed, where memory the allocator hands back out would have to be cleared by writing it.
constexpr std::size_t kMappedBytes = std::size_t(64) << 10;
// The size from which the process's allocator maps each block of its own (mapLargeAllocations).
constexpr int kMallocMappedBytes = 128 << 10;

// The block's size in bytes: a multiple of the alignment, as aligned_alloc wants, and at least one
// unit so that an empty block still has a real address.
std::size_t blockBytes(std::size_t samples, std::size_t sampleBytes) {
    const std::size_t bytes = samples * sampleBytes;
    return bytes == 0 ? kAlignment : (bytes + kAlignment - 1) / kAlignment * kAlignment;
}

bool isMapped(std::size_t bytes) {
    return bytes >= kMappedBytes;
}

// Writes each page of a fresh mapping, so that the system supplies them all now rather than on a
// real-time thread's first use.
void touchPages(void* memory, std::size_t bytes) noexcept {
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const std::size_t step = pageSize > 0 ? static_cast<std::size_t>(pageSize) : 4096;
    volatile unsigned char* bytesOf = static_cast<unsigned char*>(memory);
    for (std::size_t offset = 0; offset < bytes; offset += step)
        bytesOf[offset] = 0;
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
    if (isMapped(bytes)) {
        memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            throw std::bad_alloc();
        }
        if (paging == Paging::Touched) {
            touchPages(memory, bytes);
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
                                    Paging) noexcept {
    if (buffer == nullptr) {
        return;
    }
    const std::size_t bytes = blockBytes(static_cast<std::size_t>(numberOfFrames) * numberOfChannels, sizeof(T));
    if (isMapped(bytes)) {
        ::munmap(buffer, bytes);
    } else {
        std::free(buffer);
    }
}

void BufferAllocator::mapLargeAllocations() noexcept {
    // A fixed threshold also stops glibc from raising it each time a mapped block is freed, after
    // which blocks of any size would come from, and return to, the heap it keeps. Called once per
    // setting is enough; calling it again changes nothing. Other allocators ignore it.
#ifdef M_MMAP_THRESHOLD
    (void)::mallopt(M_MMAP_THRESHOLD, kMallocMappedBytes);
#endif
}

void BufferAllocator::returnFreedMemory() noexcept {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator stands in for glibc's in such a build, and keeps its own free pages.
    __sanitizer_purge_allocator();
#elif defined(__GLIBC__)
    (void)::malloc_trim(0);
#endif
}

template void BufferAllocator::allocateBuffer<float>(float**, unsigned, unsigned, Paging);
template void BufferAllocator::allocateBuffer<short>(short**, unsigned, unsigned, Paging);
template void BufferAllocator::allocateBuffer<int>(int**, unsigned, unsigned, Paging);
template void BufferAllocator::releaseBuffer<float>(float*, unsigned, unsigned, Paging) noexcept;
template void BufferAllocator::releaseBuffer<short>(short*, unsigned, unsigned, Paging) noexcept;
template void BufferAllocator::releaseBuffer<int>(int*, unsigned, unsigned, Paging) noexcept;

} // namespace zentrova::buffer
