#pragma once

#include <zentrova/core/ZVAny.h>

#include <cstdint>
#include <optional>
#include <string>

namespace zentrova {

// The description of one asset file as the asset actions answer it.
struct FileInfo {
    std::string path;     // absolute
    std::string name;     // last path component
    uint32_t size = 0;    // bytes; 0 when unreadable
    std::string mimeType; // by extension
    std::optional<std::string> data; // the whole contents in padded Base64, only when asked for

    // {"path", "name", "size", "mimeType"} and "data" only when present.
    ZVAnyMap toMap() const&;
    // The same, with the data moved into it rather than copied (megabytes, for a download).
    ZVAnyMap toMap() &&;
};

} // namespace zentrova
