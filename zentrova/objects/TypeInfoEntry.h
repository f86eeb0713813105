#pragma once

#include <zentrova/core/ZVAny.h>
#include <zentrova/core/ZVAnyMap.h>

namespace zentrova {

// Builders for the entries that hand-written type information repeats. An empty default value or
// option list leaves its key out, as the schema expects of members without one.
class TypeInfoEntry {
public:
    TypeInfoEntry() = delete;

    // A property entry: type, read-only flag, description and, when given, default value and options.
    static ZVAny property(const char* type, bool readOnly, const char* description,
                          const ZVAny& defaultValue = ZVAny(), const ZVAny& options = ZVAny());
};

} // namespace zentrova
