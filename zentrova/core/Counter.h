#pragma once

#include <atomic>
#include <cstdint>

namespace zentrova {

// Hands out identifiers 1, 2, 3, ... from any thread; no two calls get the same value until the
// 32-bit count wraps (after 4294967295 comes 0).
class Counter {
public:
    Counter() = default;
    Counter(const Counter&) = delete;
    Counter& operator=(const Counter&) = delete;

    uint32_t getNext() { return value_.fetch_add(1, std::memory_order_seq_cst) + 1; }

private:
    std::atomic<uint32_t> value_{0};
};

} // namespace zentrova
