/*
 * Reads a member's fields from the object's own list first and the shared map second.
 */
#include <zentrova/objects/SchemaEntry.h>

namespace zentrova {

SchemaEntry::SchemaEntry(std::shared_ptr<const ZVAnyMap> shared, SchemaFields own)
    : shared_(std::move(shared)), own_(std::move(own)) {}

const ZVAny* SchemaEntry::find(const std::string& field) const noexcept {
    for (const auto& [name, value] : own_)
        if (name == field)
            return &value;
    // The pointer aims into this entry or the shared map and must not outlive them.
    return shared_ ? shared_->find(field) : nullptr;
}

ZVAnyMap SchemaEntry::toMap() const {
    ZVAnyMap map = shared_ ? *shared_ : ZVAnyMap();
    for (const auto& [name, value] : own_)
        map.set(name, value);
    return map;
}

} // namespace zentrova
