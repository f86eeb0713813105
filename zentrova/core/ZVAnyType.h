#pragma once

#include <cstdint>

namespace zentrova {

// The kind of a ZVAny. The numbers are part of the system's interface (type() answers them to
// hosts), so they never change.
enum class ZVAnyType : uint32_t {
    Empty = 0,
    Bool = 1,
    Integer = 2,
    Float = 3,
    Double = 4,
    String = 5,
    Vector = 6,
    Map = 7,
    Function = 8,
    Pointer = 9,
};

} // namespace zentrova
