#pragma once

#include <zentrova/core/ZVAnyMap.h>

#include <string>

namespace zentrova {

// Schema entries out of a type-information map, for constructors that register their members.
// Each answers a copy of the entry under `name` in the "properties", "actions" or "events" section
// and leaves the map unchanged. A missing section or entry is a programming error of the class
// that asks: std::runtime_error, so the object is not built. A section or entry that is not a map
// throws the value conversion's std::bad_any_cast.
ZVAnyMap getObjectProperty(const ZVAnyMap& typeInfo, const std::string& name);
ZVAnyMap getObjectAction(const ZVAnyMap& typeInfo, const std::string& name);
ZVAnyMap getObjectEvent(const ZVAnyMap& typeInfo, const std::string& name);

} // namespace zentrova
