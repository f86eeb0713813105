/*
 * Stores actions by name and runs their handlers. Both ways of registering end in one layered
 * entry per name, which stays as it was given. Listing works on merged copies, where defaults are
 * added and the handler removed, while calling looks the handler up in the stored entry.
 */
#include <zentrova/objects/ActionRegistry.h>

#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/core/ZVAny.h>

#include <any>
#include <stdexcept>

namespace zentrova {

void ActionRegistry::registerAction(const std::string& name, const ZVAnyMap& entry) {
    // The map is copied once into a shared schema with no own fields, so both overloads share the
    // same check and storage.
    registerAction(name, std::make_shared<const ZVAnyMap>(entry), {});
}

void ActionRegistry::registerAction(const std::string& name, std::shared_ptr<const ZVAnyMap> shared,
                                    SchemaFields own) {
    SchemaEntry entry(std::move(shared), std::move(own));
    // A missing "name" or "parameters" is not stored: the listing fills them in.
    if (const ZVAny* field = entry.find(ACTION_FIELD_NAME)) {
        std::string given = ZVAny::convert<std::string>(*field);
        if (given != name)
            throw std::invalid_argument("Action name mismatch: expected '" + name + "', got '" + given + "'");
    }
    // Replaces an earlier action of the same name. It comes after the name check, so a mismatch
    // leaves that earlier action in place.
    entries_.insert_or_assign(name, std::move(entry));
}

bool ActionRegistry::hasActions() const {
    return !entries_.empty();
}

bool ActionRegistry::hasAction(const std::string& name) const {
    return entries_.count(name) != 0;
}

ZVAnyMap ActionRegistry::getActions() const {
    ZVAnyMap listing;
    for (const auto& [name, stored] : entries_) {
        // A merged copy, so the changes below do not reach the stored entry and callAction still
        // finds its handler.
        ZVAnyMap entry = stored.toMap();
        if (!entry.hasKey(ACTION_FIELD_NAME))
            entry.set(ACTION_FIELD_NAME, ZVAny(name));
        if (!entry.hasKey(ACTION_FIELD_PARAMETERS))
            entry.set(ACTION_FIELD_PARAMETERS, ZVAny(ZVAnyMap()));
        entry.erase(ACTION_FIELD_HANDLER);
        listing.set(name, ZVAny(entry));
    }
    return listing;
}

Result<ZVAny> ActionRegistry::callAction(const std::string& name, const ZVAnyMap& parameters) {
    auto it = entries_.find(name);
    if (it == entries_.end())
        return Error{"Action `" + name + "` is not registered."};
    const ZVAny* field = it->second.find(ACTION_FIELD_HANDLER);
    if (field == nullptr)
        return Error{"Action `" + name + "` is not implemented."};
    // A copy: the handler may register or replace actions of this registry while it runs.
    const std::any handler = field->toAny();
    // The pointer form gives null on a mismatch instead of throwing. The held type must be exactly
    // ZVAnyActionHandler: a lambda stored as its own type ends in the error below.
    if (const auto* callable = std::any_cast<ZVAnyActionHandler>(&handler))
        return (*callable)(parameters);
    return Error{"Action `" + name + "` handler is not callable."};
}

} // namespace zentrova
