/*
 * Reports configuration keys that a linear search of the known names does not find, one error log
 * per key.
 */
#include <zentrova/nodes/ConfigurationKeys.h>

#include <zentrova/core/Logger.h>

#include <algorithm>

namespace zentrova {

void logUnknownKeys(const ZVAnyMap& config, std::initializer_list<std::string_view> known, const std::string& message) {
    for (const auto& [key, value] : config)
        if (std::find(known.begin(), known.end(), key) == known.end())
            Logger::error(message + key);
}

} // namespace zentrova
