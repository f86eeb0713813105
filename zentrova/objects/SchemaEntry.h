#pragma once

#include <zentrova/core/ZVAny.h>
#include <zentrova/core/ZVAnyMap.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zentrova {

// Fields an object keeps for itself on top of a shared schema entry: a getter, a setter, a
// handler, a value. Few enough to be searched in a line.
using SchemaFields = std::vector<std::pair<std::string, ZVAny>>;

// One registered member of one object, as the registries keep it: a schema entry that may be
// shared by every object of a class (built once per process, never changed once shared), under
// the fields that belong to this object alone. A field of the object's own hides a shared field of
// the same name; together they read as the one entry the member was registered with.
//
// Sharing is what keeps building many objects of a class cheap: each stores its few own fields
// instead of a deep copy of the whole description. No lock: the shared part is only read, so
// objects on different threads may share it.
class SchemaEntry {
public:
    SchemaEntry() = default;
    SchemaEntry(std::shared_ptr<const ZVAnyMap> shared, SchemaFields own);

    // The field in place (the object's own first, then the shared one), or null.
    const ZVAny* find(const std::string& field) const noexcept;
    bool hasField(const std::string& field) const noexcept { return find(field) != nullptr; }

    // The whole entry as one map: the shared fields with the object's own laid over them.
    ZVAnyMap toMap() const;

private:
    std::shared_ptr<const ZVAnyMap> shared_;
    SchemaFields own_;
};

} // namespace zentrova
