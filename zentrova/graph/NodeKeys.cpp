/*
 * Answers what a node type's declared keys say: the default a key has, and whether a value is
 * refused or merely unusual. Both value checks look the entry up through `declared` and pass it to
 * SchemaValueCheck, so an unlisted key and an empty entry alike yield no objection. The shared
 * rate and channel entries have the same form as a declared one.
 */
#include <zentrova/graph/NodeKeys.h>

#include <zentrova/graph/AudioGraph.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/SchemaValueCheck.h>

#include <cstdint>
#include <limits>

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
    // An entry that is empty or not a map counts as undeclared, so callers only test for null.
    return entry != nullptr && entry->size() > 0 ? entry : nullptr;
}

std::optional<ZVAny> NodeKeys::defaultOf(const std::string& key, const ZVAnyMap* described) const {
    // Configuration wins when both sections declare a default; an entry without one falls through
    // to the next source. Only the pointer is tested, so a default that is present but null is
    // still returned.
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

const ZVAnyMap& NodeKeys::rate() {
    // Built on the first call and kept, so the returned reference stays valid. The upper limit,
    // 4294967295, is passed unsigned because a 32-bit int cannot hold it.
    static const ZVAnyMap entry{
        {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_INT)},
        {PROPERTY_FIELD_MIN_VALUE, ZVAny(0)},
        {PROPERTY_FIELD_MAX_VALUE, ZVAny(std::numeric_limits<uint32_t>::max())},
        {PROPERTY_FIELD_USUAL_MIN_VALUE, ZVAny(0)},
        {PROPERTY_FIELD_USUAL_MAX_VALUE, ZVAny(static_cast<int>(AudioGraph::MAX_SAMPLE_RATE))}};
    return entry;
}

const ZVAnyMap& NodeKeys::channels() {
    static const ZVAnyMap entry{
        {PROPERTY_FIELD_TYPE, ZVAny(PROPERTY_TYPE_INT)},
        {PROPERTY_FIELD_MIN_VALUE, ZVAny(0)},
        {PROPERTY_FIELD_MAX_VALUE, ZVAny(std::numeric_limits<uint32_t>::max())},
        {PROPERTY_FIELD_USUAL_MAX_VALUE, ZVAny(static_cast<int>(AudioGraph::USUAL_MAX_CHANNELS))}};
    return entry;
}

} // namespace zentrova
