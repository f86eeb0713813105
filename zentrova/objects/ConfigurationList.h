#pragma once

#include <zentrova/core/ZVAnyMap.h>

#include <map>
#include <string>

namespace zentrova {

// The construction-time configuration entries of one object, each with the value the object was
// built with. Entries are kept whole (schema keys plus "value") in ascending name order.
// No lock: used by whichever thread calls into the owning object.
class ConfigurationList {
public:
    // Stores the entry unchanged, replacing an earlier one of that name.
    void addConfiguration(const std::string& name, const ZVAnyMap& entry);

    // Throws std::runtime_error "Configuration key not found: {name}" for an unknown name.
    void setConfigurationValue(const std::string& name, const ZVAny& value);

    // Name to the whole entry.
    ZVAnyMap getConfigurations() const;

    // Name to the entry's "value", for the entries that have one.
    ZVAnyMap getConfigurationValues() const;

private:
    std::map<std::string, ZVAnyMap> entries_;
};

} // namespace zentrova
