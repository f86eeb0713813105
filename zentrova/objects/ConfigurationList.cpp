/*
 * Keeps configuration entries in a map by name and builds a new map for each listing. An entry has
 * to be added before its value can be set.
 */
#include <zentrova/objects/ConfigurationList.h>

#include <zentrova/objects/ObjectTypeSchema.h>

#include <stdexcept>

namespace zentrova {

void ConfigurationList::addConfiguration(const std::string& name, const ZVAnyMap& entry) {
    // Replaces the whole entry, so a value set since the earlier add is lost.
    entries_.insert_or_assign(name, entry);
}

void ConfigurationList::setConfigurationValue(const std::string& name, const ZVAny& value) {
    auto it = entries_.find(name);
    // Looked up with find because operator[] would create an entry for an unknown name.
    if (it == entries_.end())
        throw std::runtime_error("Configuration key not found: " + name);
    it->second.set(CONFIGURATION_FIELD_VALUE, value);
}

ZVAnyMap ConfigurationList::getConfigurations() const {
    ZVAnyMap result;
    for (const auto& [name, entry] : entries_)
        result.set(name, ZVAny(entry));
    return result;
}

ZVAnyMap ConfigurationList::getConfigurationValues() const {
    ZVAnyMap result;
    for (const auto& [name, entry] : entries_)
        if (entry.hasKey(CONFIGURATION_FIELD_VALUE))
            result.set(name, entry.getAny(CONFIGURATION_FIELD_VALUE));
    return result;
}

} // namespace zentrova
