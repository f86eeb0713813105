/*
 * Replaces the global operator new and delete so that a test can measure what its thread
 * allocates. The new forms lead to allocate and the delete forms to release, which work on the C
 * heap and report block sizes to the counter in the thread-local activeCounter, if there is one.
 * The throwing forms of new first ask AllocationFailure whether to fail on purpose. Counters form
 * a stack through previous_, so only the innermost is told of a call.
 */
#include "AllocationCounter.h"
#include "AllocationFailure.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace zentrova::test {

namespace {
// constinit: no thread_local initialisation function runs inside operator new, so the replaced
// operators are safe on any thread at any time, static initialisation and thread exit included.
constinit thread_local AllocationCounter* activeCounter = nullptr;
} // namespace

AllocationCounter::AllocationCounter() : previous_(activeCounter) { activeCounter = this; }

// Counters must end in the reverse order of their creation. If A is armed, then B, and A ends
// first, B's end would put back a pointer to the dead A.
AllocationCounter::~AllocationCounter() { activeCounter = previous_; }

AllocationCounter* AllocationCounter::active() noexcept { return activeCounter; }

void AllocationCounter::noteAllocation(std::size_t bytes) noexcept {
    allocations_.fetch_add(1, std::memory_order_relaxed);
    allocatedBytes_.fetch_add(bytes, std::memory_order_relaxed);
    liveBytes_ += static_cast<int64_t>(bytes);
    // A plain load and store suffice for the peak because the arming thread alone writes it.
    // Freeing an older 100-byte block and then noting 150 bytes takes the live figure from -100 to
    // 50, so the peak becomes 50.
    if (liveBytes_ > 0 && static_cast<uint64_t>(liveBytes_) > peakBytes_.load(std::memory_order_relaxed))
        peakBytes_.store(static_cast<uint64_t>(liveBytes_), std::memory_order_relaxed);
}

void AllocationCounter::noteDeallocation(std::size_t bytes) noexcept {
    deallocations_.fetch_add(1, std::memory_order_relaxed);
    liveBytes_ -= static_cast<int64_t>(bytes);
}

} // namespace zentrova::test

namespace {

using zentrova::test::AllocationCounter;

void* allocate(std::size_t size, std::size_t alignment) noexcept {
    // malloc(0) may return null, which the callers would take for running out of memory.
    if (size == 0)
        size = 1;
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        p = std::malloc(size);
    } else if (posix_memalign(&p, alignment, size) != 0) {
        p = nullptr;
    }
    // The usable size, which may exceed the request, is counted so that release can take off the
    // same figure without being told the size.
    if (p != nullptr)
        if (AllocationCounter* counter = AllocationCounter::active())
            counter->noteAllocation(malloc_usable_size(p));
    return p;
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
    if (zentrova::test::AllocationFailure::failsNow(size))
        throw std::bad_alloc();
    void* p = allocate(size, alignment);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void release(void* p) noexcept {
    if (p == nullptr)
        return;
    // The size has to be read before free, after which the block may no longer be examined.
    if (AllocationCounter* counter = AllocationCounter::active())
        counter->noteDeallocation(malloc_usable_size(p));
    std::free(p);
}

constexpr std::size_t kPlain = alignof(std::max_align_t);

} // namespace

// Every replaceable form, so that no allocation slips past through a library default.
void* operator new(std::size_t size) { return allocateOrThrow(size, kPlain); }
void* operator new[](std::size_t size) { return allocateOrThrow(size, kPlain); }
// The nothrow forms go straight to allocate, so an armed AllocationFailure neither fails nor
// counts them.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, kPlain); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, kPlain); }
void* operator new(std::size_t size, std::align_val_t a) { return allocateOrThrow(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateOrThrow(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(a));
}

// free takes blocks from malloc and posix_memalign alike, so the forms below can ignore size and
// alignment.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
