#pragma once

#include <zentrova/core/ZVAnyMap.h>

#include <map>
#include <string>
#include <vector>

namespace zentrova {

// The object-type registry: one type-information map per (type, subtype) pair, so that tools can
// list every engine, graph, node, extension and SDK type. Only grows; the first registration of a
// pair wins.
//
// No lock: registrations happen while the SDK starts or extensions are registered; registrations
// and listings from different threads must not overlap.
class ZentrovaObjectRegistry {
public:
    // Builds the type information of one base class (Node, AudioGraph, Engine).
    using BaseTypeInfoBuilder = ZVAnyMap (*)();

    // Created on first use and deliberately never destroyed.
    static ZentrovaObjectRegistry& getInstance();

    ZentrovaObjectRegistry(const ZentrovaObjectRegistry&) = delete;
    ZentrovaObjectRegistry& operator=(const ZentrovaObjectRegistry&) = delete;

    // Keeps a copy when "type", "subtype" and "description" are present and the (type, subtype)
    // pair is new; otherwise logs why and keeps nothing. A "type" or "subtype" that cannot be read
    // as text throws std::bad_any_cast.
    void registerObjectType(const ZVAnyMap& info);

    std::vector<ZVAnyMap> getObjectTypes() const;
    std::vector<ZVAnyMap> getObjectTypesForType(const std::string& objectType) const;

    // The base classes above the object model ("Node", "AudioGraph", "Engine") hand in the static
    // builder of their type information here, since this layer cannot name them. Until a base has
    // done so, the merge treats it as having no members. Null removes a builder.
    void setBaseTypeInfoBuilder(const std::string& baseName, BaseTypeInfoBuilder builder);
    BaseTypeInfoBuilder getBaseTypeInfoBuilder(const std::string& baseName) const;

private:
    ZentrovaObjectRegistry() = default;

    std::vector<ZVAnyMap> objectTypes_;
    std::map<std::string, BaseTypeInfoBuilder> baseBuilders_;
};

// A copy of `info` completed with the configuration, property, action and event entries that every
// object of its type inherits, each tagged "inheritedFrom" with the base that defines it. The
// type's own entries win, and among the bases the first listed: "ZentrovaObject", then "Node",
// "AudioGraph", "Engine" or "Extension" as the type says. Unknown types come back unchanged.
// A section value that is not a map throws std::bad_any_cast.
ZVAnyMap mergeInheritedObjectTypeInfo(const ZVAnyMap& info);

} // namespace zentrova
