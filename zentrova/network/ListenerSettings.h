#pragma once

#include <zentrova/core/Result.h>
#include <zentrova/core/ZVAny.h>

#include <cstdint>

namespace zentrova {

// The numbers a peer gives the network audio ends, read without wrapping: a port of 70000 is
// refused, not bound as 4464, and -1 is not 4,294,967,295.
class ListenerSettings {
public:
    // A whole number from 1 to 65535, or 0 (the system picks a free port).
    static Result<uint32_t> readPort(const ZVAny& value);
    // A whole number of hertz the audio graph runs at (1000 to 768000).
    static Result<uint32_t> readSampleRate(const ZVAny& value);
};

} // namespace zentrova
