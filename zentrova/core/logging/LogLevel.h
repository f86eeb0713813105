#pragma once

#include <cstdint>

namespace zentrova::logging {

// The component logger's levels, numbered as the core logger's: a larger number means more output.
enum class LogLevel : int32_t {
    None = 0,
    Error = 1,
    Warning = 2,
    Info = 3,
    Debug = 4,
    Trace = 5,
};

} // namespace zentrova::logging
