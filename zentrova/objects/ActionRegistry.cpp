#include <zentrova/objects/ActionRegistry.h>

#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/core/ZVAny.h>

#include <any>
#include <stdexcept>

namespace zentrova {

void ActionRegistry::registerAction(const std::string& name, const ZVAnyMap& entry) {
    ZVAnyMap copy = entry;
    if (copy.hasKey(ACTION_FIELD_NAME)) {
        std::string given = ZVAny::convert<std::string>(copy.getAny(ACTION_FIELD_NAME));
        if (given != name)
            throw std::invalid_argument("Action name mismatch: expected '" + name + "', got '" + given + "'");
    } else {
        copy.set(ACTION_FIELD_NAME, ZVAny(name));
    }
    if (!copy.hasKey(ACTION_FIELD_PARAMETERS))
        copy.set(ACTION_FIELD_PARAMETERS, ZVAny(ZVAnyMap()));
    entries_.insert_or_assign(name, copy);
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
        ZVAnyMap entry = stored;
        entry.erase(ACTION_FIELD_HANDLER);
        listing.set(name, ZVAny(entry));
    }
    return listing;
}

Result<ZVAny> ActionRegistry::callAction(const std::string& name, const ZVAnyMap& parameters) {
    auto it = entries_.find(name);
    if (it == entries_.end())
        return Error{"Action `" + name + "` is not registered."};
    // A copy: the handler may register or replace actions of this registry while it runs.
    const ZVAnyMap entry = it->second;
    if (!entry.hasKey(ACTION_FIELD_HANDLER))
        return Error{"Action `" + name + "` is not implemented."};
    const std::any handler = entry.getAny(ACTION_FIELD_HANDLER).toAny();
    if (const auto* callable = std::any_cast<ZVAnyActionHandler>(&handler))
        return (*callable)(parameters);
    return Error{"Action `" + name + "` handler is not callable."};
}

} // namespace zentrova
