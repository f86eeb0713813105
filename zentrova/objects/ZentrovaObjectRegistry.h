#pragma once

#include <zentrova/core/ZVAnyMap.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zentrova {

// The object-type registry: one type-information map per (type, subtype) pair, so that tools can
// list every engine, graph, node, extension and SDK type. Only grows; the first registration of a
// pair wins.
//
// Registrations take no lock: they happen while the SDK starts or extensions are registered, and
// registrations and listings from different threads must not overlap. Listings may overlap each
// other: the maps of types filed with a builder are built under a lock, the first time a listing
// needs them.
class ZentrovaObjectRegistry {
public:
    // Builds the type information of one base class (Node, AudioGraph, Engine).
    using BaseTypeInfoBuilder = ZVAnyMap (*)();
    // Builds the type information of one registered type.
    using TypeInfoBuilder = std::function<ZVAnyMap()>;

    // Created on first use and deliberately never destroyed.
    static ZentrovaObjectRegistry& getInstance();

    ZentrovaObjectRegistry(const ZentrovaObjectRegistry&) = delete;
    ZentrovaObjectRegistry& operator=(const ZentrovaObjectRegistry&) = delete;

    // Keeps a copy when "type", "subtype" and "description" are present and the (type, subtype)
    // pair is new; otherwise logs why and keeps nothing. A "type" or "subtype" that cannot be read
    // as text throws std::bad_any_cast.
    void registerObjectType(const ZVAnyMap& info);

    // Files the (type, subtype) pair as above, its map built by `builder` only when a listing first
    // includes it: every process starts the SDK, few ever list its types. The map must carry the
    // same "type" and "subtype" and a "description"; the builder's exceptions reach the listing.
    void registerObjectType(const std::string& type, const std::string& subtype, TypeInfoBuilder builder);

    std::vector<ZVAnyMap> getObjectTypes() const;
    std::vector<ZVAnyMap> getObjectTypesForType(const std::string& objectType) const;

    // The base classes above the object model ("Node", "AudioGraph", "Engine") hand in the static
    // builder of their type information here, since this layer cannot name them. Until a base has
    // done so, the merge treats it as having no members. Null removes a builder.
    void setBaseTypeInfoBuilder(const std::string& baseName, BaseTypeInfoBuilder builder);
    BaseTypeInfoBuilder getBaseTypeInfoBuilder(const std::string& baseName) const;

private:
    ZentrovaObjectRegistry() = default;

    struct Entry {
        std::string type;
        std::string subtype;
        TypeInfoBuilder builder; // empty once `info` is built
        ZVAnyMap info;
    };

    bool isNewPair(const std::string& type, const std::string& subtype) const;
    const ZVAnyMap& builtInfo(Entry& entry) const;

    // Listings build maps into entries that registrations never touch while they run.
    mutable std::mutex buildMutex_;
    mutable std::vector<Entry> objectTypes_;
    std::map<std::string, BaseTypeInfoBuilder> baseBuilders_;
};

// A copy of `info` completed with the configuration, property, action and event entries that every
// object of its type inherits, each tagged "inheritedFrom" with the base that defines it. The
// type's own entries win, and among the bases the first listed: "ZentrovaObject", then "Node",
// "AudioGraph", "Engine" or "Extension" as the type says. Unknown types come back unchanged.
// A section value that is not a map throws std::bad_any_cast.
ZVAnyMap mergeInheritedObjectTypeInfo(const ZVAnyMap& info);

} // namespace zentrova
