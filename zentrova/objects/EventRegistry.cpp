/*
 * Stores event descriptions by name, checking or completing each one's name field first, so that
 * the key and the field agree in every stored entry.
 */
#include <zentrova/objects/EventRegistry.h>

#include <zentrova/objects/ObjectTypeSchema.h>

#include <stdexcept>

namespace zentrova {

void EventRegistry::registerEvent(const std::string& name, const ZVAnyMap& entry) {
    // Works on a copy, so the caller's entry keeps lacking a name if it had none: registering
    // "done" without one stores "done" only here.
    ZVAnyMap copy = entry;
    if (copy.hasKey(EVENT_FIELD_NAME)) {
        std::string given = ZVAny::convert<std::string>(copy.getAny(EVENT_FIELD_NAME));
        if (given != name)
            throw std::invalid_argument("Event name mismatch: expected '" + name + "', got '" + given + "'");
    } else {
        copy.set(EVENT_FIELD_NAME, ZVAny(name));
    }
    entries_.insert_or_assign(name, copy);
}

bool EventRegistry::hasEvents() const {
    return !entries_.empty();
}

bool EventRegistry::hasEvent(const std::string& name) const {
    return entries_.count(name) != 0;
}

ZVAnyMap EventRegistry::getEvents() const {
    ZVAnyMap listing;
    for (const auto& [name, entry] : entries_)
        listing.set(name, ZVAny(entry));
    return listing;
}

} // namespace zentrova
