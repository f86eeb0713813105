#pragma once

namespace zentrova::buffer {

// Allocates zero-filled, 16-byte aligned sample blocks for vector code. Memory from it is
// released with std::free.
class BufferAllocator {
public:
    // Control thread. Stores the address of a block of numberOfFrames x numberOfChannels samples
    // through buffer. The size is computed without overflow: a count whose byte size does not fit
    // throws std::length_error, and a failed allocation throws std::bad_alloc; buffer is then
    // left unchanged. An empty block still gets a valid (unusable) address.
    template <typename T>
    static void allocateBuffer(T** buffer, unsigned numberOfFrames, unsigned numberOfChannels);
};

extern template void BufferAllocator::allocateBuffer<float>(float**, unsigned, unsigned);
extern template void BufferAllocator::allocateBuffer<short>(short**, unsigned, unsigned);
extern template void BufferAllocator::allocateBuffer<int>(int**, unsigned, unsigned);

} // namespace zentrova::buffer
