#pragma once

#include <zentrova/core/Result.h>
#include <zentrova/core/ZVAny.h>
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/objects/SchemaEntry.h>

#include <map>
#include <memory>
#include <string>

namespace zentrova {

// The actions of one object: whole schema entries, each with the "handler" function object that
// performs it (an action may be declared without one). Kept in ascending name order. An entry may
// be registered as a schema shared by many objects plus this object's own fields (see SchemaEntry);
// it then behaves exactly as the one merged entry would.
// No lock: used by whichever thread calls into the owning object; handlers run on that thread.
class ActionRegistry {
public:
    // Fills in "name" and an empty "parameters" when absent. Throws std::invalid_argument for a
    // "name" that differs from `name`; nothing is stored then.
    void registerAction(const std::string& name, const ZVAnyMap& entry);

    // The same for the entry `shared` with `own` laid over it (an own field hides a shared one);
    // `shared` is kept, not copied.
    void registerAction(const std::string& name, std::shared_ptr<const ZVAnyMap> shared, SchemaFields own);

    // True as soon as one action is registered, with or without a handler.
    bool hasActions() const;
    bool hasAction(const std::string& name) const;

    // Name to entry without "handler".
    ZVAnyMap getActions() const;

    // The handler's result, or an error for an unknown name or a missing or uncallable handler.
    // Parameters are passed on unchecked. Exceptions of the handler reach the caller.
    Result<ZVAny> callAction(const std::string& name, const ZVAnyMap& parameters);

private:
    std::map<std::string, SchemaEntry> entries_;
};

} // namespace zentrova
