#pragma once

#include <zentrova/core/Result.h>
#include <zentrova/core/ZVAny.h>

#include <string>

namespace zentrova {

// Answers reads of properties that have neither a stored value nor a getter. Every object's private
// state implements it by asking the object's own (most-derived) getValue, so a subclass can answer
// such a property in its override.
class PropertyRegistryValueDelegate {
public:
    virtual ~PropertyRegistryValueDelegate() = default;
    virtual Result<ZVAny> getValueForProperty(const std::string& name) = 0;
};

} // namespace zentrova
