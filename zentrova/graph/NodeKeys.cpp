#include <zentrova/graph/NodeKeys.h>

#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/SchemaValueCheck.h>

namespace zentrova {

std::vector<std::string> NodeKeys::names(const ZVAnyMap& section) {
    std::vector<std::string> keys;
    for (const auto& [key, entry] : section)
        keys.push_back(key);
    return keys;
}

const ZVAnyMap* NodeKeys::declared(const ZVAnyMap& section, const std::string& key) {
    const ZVAny* found = section.find(key);
    const ZVAnyMap* entry = found != nullptr ? found->asMap() : nullptr;
    return entry != nullptr && entry->size() > 0 ? entry : nullptr;
}

std::optional<ZVAny> NodeKeys::defaultOf(const std::string& key, const ZVAnyMap* described) const {
    for (const ZVAnyMap* section : {&configuration, &properties})
        if (const ZVAnyMap* entry = declared(*section, key))
            if (const ZVAny* value = entry->find(PROPERTY_FIELD_DEFAULT_VALUE))
                return *value;
    if (described != nullptr)
        if (const ZVAny* value = described->find(PROPERTY_FIELD_DEFAULT_VALUE))
            return *value;
    if (const ZVAny* value = defaults.find(key))
        return *value;
    return std::nullopt;
}

std::optional<std::string> NodeKeys::refusal(const ZVAnyMap& section, const std::string& key, const ZVAny& value) {
    const ZVAnyMap* entry = declared(section, key);
    if (entry == nullptr)
        return std::nullopt;
    return SchemaValueCheck::checkTaken(key, value, *entry);
}

std::optional<std::string> NodeKeys::unusual(const ZVAnyMap& section, const std::string& key, const ZVAny& value) {
    const ZVAnyMap* entry = declared(section, key);
    if (entry == nullptr)
        return std::nullopt;
    return SchemaValueCheck::outsideUsualRange(key, value, *entry);
}

} // namespace zentrova
