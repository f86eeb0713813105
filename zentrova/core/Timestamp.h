#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zentrova::time {

// Wall-clock and monotonic milliseconds and their UTC text form. Stateless; any thread.
class Timestamp {
public:
    Timestamp() = delete;

    // Milliseconds since the Unix epoch from the wall clock, cut toward zero.
    static int64_t now();

    // Milliseconds of the monotonic clock (arbitrary origin): for measuring, never for dates.
    static int64_t steadyNow();

    // "YYYY-MM-DDTHH:MM:SSZ" in UTC; the sub-second part is dropped (cut toward zero, so -1 ms is
    // still 1970-01-01T00:00:00Z). Empty text for a time the calendar conversion cannot represent.
    static std::string toISO8601(int64_t milliseconds);
    static std::string nowISO8601();

    // Audio thread safe: allocates nothing. Writes the 20 characters of the current UTC time and a
    // terminating zero into buffer and returns 20. Returns 0 and leaves the buffer untouched when
    // size is below 21.
    static size_t nowISO8601(char* buffer, size_t size);
};

} // namespace zentrova::time
