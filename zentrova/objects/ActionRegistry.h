#pragma once

#include <zentrova/core/Result.h>
#include <zentrova/core/ZVAny.h>
#include <zentrova/core/ZVAnyMap.h>

#include <map>
#include <string>

namespace zentrova {

// The actions of one object: whole schema entries, each with the "handler" function object that
// performs it (an action may be declared without one). Kept in ascending name order.
// No lock: used by whichever thread calls into the owning object; handlers run on that thread.
class ActionRegistry {
public:
    // Fills in "name" and an empty "parameters" when absent. Throws std::invalid_argument for a
    // "name" that differs from `name`; nothing is stored then.
    void registerAction(const std::string& name, const ZVAnyMap& entry);

    // True as soon as one action is registered, with or without a handler.
    bool hasActions() const;
    bool hasAction(const std::string& name) const;

    // Name to entry without "handler".
    ZVAnyMap getActions() const;

    // The handler's result, or an error for an unknown name or a missing or uncallable handler.
    // Parameters are passed on unchecked. Exceptions of the handler reach the caller.
    Result<ZVAny> callAction(const std::string& name, const ZVAnyMap& parameters);

private:
    std::map<std::string, ZVAnyMap> entries_;
};

} // namespace zentrova
