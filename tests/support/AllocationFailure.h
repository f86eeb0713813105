#pragma once

#include <cstddef>

namespace zentrova::test {

// Makes one allocation through the throwing forms of the global operator new fail with
// std::bad_alloc, on whichever thread makes it: the `nth` (from 1) of exactly `size` bytes made
// while this object lives. A test that counts how many there were (seen()) can walk the failure
// through every one of them in turn. One at a time, process-wide; the replaced operators
// (AllocationCounter.cpp) pay one relaxed load while none is armed.
class AllocationFailure {
public:
    AllocationFailure(std::size_t size, int nth);
    ~AllocationFailure();
    AllocationFailure(const AllocationFailure&) = delete;
    AllocationFailure& operator=(const AllocationFailure&) = delete;

    // Allocations of that size made since arming, the failed one included.
    int seen() const;

    // Called by the replaced operators only: whether this allocation is the one to fail.
    static bool failsNow(std::size_t size) noexcept;
};

} // namespace zentrova::test
