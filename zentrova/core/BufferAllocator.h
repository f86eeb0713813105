#pragma once

namespace zentrova::buffer {

// When a new block's zeroes reach its pages.
enum class Paging {
    // Written at allocation: every page is the process's before the block is first used, so a
    // thread that must not stall (the audio thread) never faults on it.
    Touched,
    // Left to the system: a large block is mapped afresh and its pages arrive zeroed when first
    // used, so a block of which little is ever used costs only what is used. For storage that no
    // real-time thread uses.
    OnFirstUse,
};

// Allocates zero-filled, 16-byte aligned sample blocks for vector code. A block is released with
// releaseBuffer, given the sizes and the paging it was allocated with. A block of 64 KiB or more is
// a mapping of its own, so that releasing it returns its memory to the system at once.
class BufferAllocator {
public:
    // Control thread. Stores the address of a block of numberOfFrames x numberOfChannels samples
    // through buffer. The size is computed without overflow: a count whose byte size does not fit
    // throws std::length_error, and a failed allocation throws std::bad_alloc; buffer is then
    // left unchanged. An empty block still gets a valid (unusable) address.
    template <typename T>
    static void allocateBuffer(T** buffer, unsigned numberOfFrames, unsigned numberOfChannels,
                               Paging paging = Paging::Touched);
    // Control thread.
    template <typename T>
    static void releaseBuffer(T* buffer, unsigned numberOfFrames, unsigned numberOfChannels,
                              Paging paging = Paging::Touched) noexcept;

    // Control thread, before the audio threads allocate. Sets the process's allocator (glibc) to
    // give every block of 128 KiB or more a mapping of its own, so that storage other than sample
    // blocks (vectors of samples, decoded files, message queues) also goes back to the system when
    // freed, rather than staying resident for the allocator's own reuse. Set by a host that bounds
    // the audio held in memory (ResourceLimits), where what is freed must really be.
    static void mapLargeAllocations() noexcept;

    // Control thread, after something that held many small blocks let go of them (a session's
    // event listeners): gives the free pages of the process's allocator (glibc) back to the
    // system, which would otherwise keep them resident for its own reuse. Its cost grows with the
    // heap, so it is not for every release. Other allocators ignore it.
    static void returnFreedMemory() noexcept;
};

extern template void BufferAllocator::allocateBuffer<float>(float**, unsigned, unsigned, Paging);
extern template void BufferAllocator::allocateBuffer<short>(short**, unsigned, unsigned, Paging);
extern template void BufferAllocator::allocateBuffer<int>(int**, unsigned, unsigned, Paging);
extern template void BufferAllocator::releaseBuffer<float>(float*, unsigned, unsigned, Paging) noexcept;
extern template void BufferAllocator::releaseBuffer<short>(short*, unsigned, unsigned, Paging) noexcept;
extern template void BufferAllocator::releaseBuffer<int>(int*, unsigned, unsigned, Paging) noexcept;

} // namespace zentrova::buffer
