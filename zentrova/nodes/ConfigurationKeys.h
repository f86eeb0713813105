#pragma once

#include <zentrova/core/ZVAnyMap.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace zentrova {

// Control thread. Logs `message` followed by the key, as an error, for each key of a node's
// configuration that is none of `known`. Constructors look up the keys they take (so that what
// they read can be recorded, see KeyReadLog) and name the rest with this.
void logUnknownKeys(const ZVAnyMap& config, std::initializer_list<std::string_view> known, const std::string& message);

} // namespace zentrova
