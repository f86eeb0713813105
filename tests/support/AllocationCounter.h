#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zentrova::test {

// Counts what the calling thread allocates through the global operator new while the counter lives.
// The replaced operators (AllocationCounter.cpp, linked into every test program) only look at one
// thread_local pointer when no counter is armed, so the rest of the tests pay next to nothing.
//
// Only allocations made through operator new are seen: C libraries that call malloc directly (the
// codec libraries, for instance) are invisible to it. Counters nest: an inner one counts alone and
// hands the thread back to the outer one when it dies.
//
// Arm and disarm on the same thread. The figures may be read from any thread.
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    // Number of operator new calls made on the arming thread.
    uint64_t getAllocationCount() const { return allocations_.load(std::memory_order_relaxed); }
    // Number of operator delete calls with a non-null pointer.
    uint64_t getDeallocationCount() const { return deallocations_.load(std::memory_order_relaxed); }
    // Sum of the sizes of every allocation.
    uint64_t getAllocatedBytes() const { return allocatedBytes_.load(std::memory_order_relaxed); }
    // Largest amount held at once, counted from zero at arming (frees of older blocks may take the
    // running figure below zero; the peak never goes below zero).
    uint64_t getPeakBytes() const { return peakBytes_.load(std::memory_order_relaxed); }

    // Called by the replaced operators only.
    void noteAllocation(std::size_t bytes) noexcept;
    void noteDeallocation(std::size_t bytes) noexcept;
    static AllocationCounter* active() noexcept;

private:
    AllocationCounter* previous_;
    std::atomic<uint64_t> allocations_{0};
    std::atomic<uint64_t> deallocations_{0};
    std::atomic<uint64_t> allocatedBytes_{0};
    std::atomic<uint64_t> peakBytes_{0};
    int64_t liveBytes_ = 0;   // only the arming thread touches it
};

} // namespace zentrova::test
