#pragma once

#include <zentrova/core/ZVAnyMap.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zentrova {

// The object-type registry: one type-information map per (type, subtype) pair, so that tools can
// list every engine, graph, node, extension and SDK type. Only grows; the first registration of a
// pair wins.
//
// Registrations and listings may come from any thread and overlap. The maps of types filed with a
// builder are built the first time a listing needs them, once: builders run without the registry's
// lock, so a builder may itself list or file types.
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
    // A listing made from within the builder leaves out the type being built.
    void registerObjectType(const std::string& type, const std::string& subtype, TypeInfoBuilder builder);

    std::vector<ZVAnyMap> getObjectTypes() const;
    std::vector<ZVAnyMap> getObjectTypesForType(const std::string& objectType) const;
    // The map of one (type, subtype) pair, built as a listing would build it, and no other: a
    // process that checks one graph needs the types it names, not all of them. Nothing when the
    // pair is not filed, or is being built by this thread's own builder.
    std::optional<ZVAnyMap> getObjectType(const std::string& objectType, const std::string& subtype) const;
    // The map of one pair as getObjectType gives it, completed with what it inherits
    // (mergeInheritedObjectTypeInfo below), merged once and shared until a base hands in another
    // builder: a process that checks a graph reads the same types several times, and each merge
    // copies a few hundred maps. Null where getObjectType gives nothing.
    std::shared_ptr<const ZVAnyMap> getMergedObjectType(const std::string& objectType, const std::string& subtype) const;
    // The subtypes filed under `objectType`, in their order of registration; builds no map.
    std::vector<std::string> getSubtypes(const std::string& objectType) const;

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
        bool building;           // some thread is building `info`; listings outside builders wait
        ZVAnyMap info;
    };

    void file(Entry entry);
    bool isNewPair(const std::string& type, const std::string& subtype) const;
    // Called and returns with `lock` held; releases it while the builder runs.
    void build(std::unique_lock<std::mutex>& lock, std::size_t index) const;
    // Every type, or those of `*objectType`, in their order of registration.
    std::vector<ZVAnyMap> list(const std::string* objectType) const;
    // Called and returns with `lock` held. The map of entry `index`, built first if need be, or null
    // while this thread's own builder is making it.
    const ZVAnyMap* ready(std::unique_lock<std::mutex>& lock, std::size_t index) const;

    // Guards `objectTypes_`, `baseBuilders_` and what is merged; listings fill in entries' maps.
    mutable std::mutex mutex_;
    mutable std::condition_variable built_;
    mutable std::vector<Entry> objectTypes_;
    std::map<std::string, BaseTypeInfoBuilder> baseBuilders_;
    // Counts the changes of `baseBuilders_`; a merged map made at another count is made again.
    std::uint64_t basesChanged_ = 0;
    struct Merged {
        std::uint64_t basesChanged;
        std::shared_ptr<const ZVAnyMap> info;
    };
    mutable std::map<std::pair<std::string, std::string>, Merged> merged_;
};

// A copy of `info` completed with the configuration, property, action and event entries that every
// object of its type inherits, each tagged "inheritedFrom" with the base that defines it. The
// type's own entries win, and among the bases the first listed: "ZentrovaObject", then "Node",
// "AudioGraph", "Engine" or "Extension" as the type says. Unknown types come back unchanged.
// A section value that is not a map throws std::bad_any_cast.
ZVAnyMap mergeInheritedObjectTypeInfo(const ZVAnyMap& info);

} // namespace zentrova
