#pragma once

#include <zentrova/core/ZVAnyMap.h>

#include <map>
#include <string>

namespace zentrova {

// Descriptions of the events one object emits (emitting and listening belong to EventEmitter).
// Kept in ascending name order. No lock.
class EventRegistry {
public:
    // Fills in "name" when absent and adds nothing else. Throws std::invalid_argument for a "name"
    // that differs from `name`; nothing is stored then.
    void registerEvent(const std::string& name, const ZVAnyMap& entry);

    bool hasEvents() const;
    bool hasEvent(const std::string& name) const;

    // Name to the stored entry.
    ZVAnyMap getEvents() const;

private:
    std::map<std::string, ZVAnyMap> entries_;
};

} // namespace zentrova
