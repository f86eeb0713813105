#include <zentrova/objects/ZentrovaObjectRegistry.h>

#include <zentrova/core/Logger.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/ZentrovaObject.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace zentrova {

ZentrovaObjectRegistry& ZentrovaObjectRegistry::getInstance() {
    static ZentrovaObjectRegistry* const instance = new ZentrovaObjectRegistry();
    return *instance;
}

namespace {

// Indices of the entries this thread is building, innermost last. A builder may list types itself
// (an enumeration of the filed types, say): such a nested listing must neither wait for the
// entries this thread is building nor build them again.
thread_local std::vector<std::size_t> buildingHere;

bool isBuildingHere(std::size_t index) {
    return std::find(buildingHere.begin(), buildingHere.end(), index) != buildingHere.end();
}

class BuildingHere {
public:
    explicit BuildingHere(std::size_t index) { buildingHere.push_back(index); }
    ~BuildingHere() { buildingHere.pop_back(); }
    BuildingHere(const BuildingHere&) = delete;
    BuildingHere& operator=(const BuildingHere&) = delete;
};

void warnRegistered(const std::string& type, const std::string& subtype) {
    Logger::warning("[ZentrovaObjectRegistry] Object type '" + type + "' with subtype '" + subtype +
                    "' has already been registered.");
}

} // namespace

void ZentrovaObjectRegistry::registerObjectType(const ZVAnyMap& info) {
    for (const char* required : {OBJECT_TYPE_FIELD_TYPE, OBJECT_TYPE_FIELD_SUBTYPE, OBJECT_TYPE_FIELD_DESCRIPTION}) {
        if (!info.hasKey(required)) {
            Logger::error(std::string("[ZentrovaObjectRegistry] Object info is missing required '") + required +
                          "' field.");
            return;
        }
    }
    std::string type = ZVAny::convert<std::string>(info[OBJECT_TYPE_FIELD_TYPE]);
    std::string subtype = ZVAny::convert<std::string>(info[OBJECT_TYPE_FIELD_SUBTYPE]);
    file(Entry{std::move(type), std::move(subtype), nullptr, false, info});
}

void ZentrovaObjectRegistry::registerObjectType(const std::string& type, const std::string& subtype,
                                                TypeInfoBuilder builder) {
    file(Entry{type, subtype, std::move(builder), false, ZVAnyMap()});
}

void ZentrovaObjectRegistry::file(Entry entry) {
    {
        std::lock_guard lock(mutex_);
        if (isNewPair(entry.type, entry.subtype)) {
            objectTypes_.push_back(std::move(entry));
            return;
        }
    }
    // Logged without the lock: a log destination may well list types.
    warnRegistered(entry.type, entry.subtype);
}

bool ZentrovaObjectRegistry::isNewPair(const std::string& type, const std::string& subtype) const {
    for (const Entry& registered : objectTypes_)
        if (registered.type == type && registered.subtype == subtype)
            return false;
    return true;
}

void ZentrovaObjectRegistry::build(std::unique_lock<std::mutex>& lock, std::size_t index) const {
    // Builders run without the lock: they may list or file types themselves, and filing may grow the
    // vector under any reference into it, so the entry is found again by index afterwards.
    TypeInfoBuilder builder = objectTypes_[index].builder;
    const bool owner = !objectTypes_[index].building;
    objectTypes_[index].building = true;
    lock.unlock();
    ZVAnyMap info;
    try {
        BuildingHere mark(index);
        info = builder();
    } catch (...) {
        lock.lock();
        if (owner) {
            objectTypes_[index].building = false;
            built_.notify_all();
        }
        throw;
    }
    lock.lock();
    Entry& entry = objectTypes_[index];
    if (entry.builder) { // the first map built wins
        entry.info = std::move(info);
        entry.builder = nullptr;
    }
    if (owner)
        entry.building = false;
    built_.notify_all();
}

const ZVAnyMap* ZentrovaObjectRegistry::ready(std::unique_lock<std::mutex>& lock, std::size_t index) const {
    // Only a lookup outside any builder waits for another thread's build: such a lookup builds
    // nothing another thread could be waiting for. Inside a builder, waiting could close a cycle
    // between two threads' builders, so it builds the map itself and the first wins.
    if (buildingHere.empty())
        built_.wait(lock, [&] { return !objectTypes_[index].builder || !objectTypes_[index].building; });
    if (objectTypes_[index].builder) {
        // This thread's own build, looked up from within: its map does not exist yet.
        if (isBuildingHere(index))
            return nullptr;
        build(lock, index);
    }
    return &objectTypes_[index].info;
}

std::vector<ZVAnyMap> ZentrovaObjectRegistry::list(const std::string* objectType) const {
    std::vector<ZVAnyMap> listed;
    std::unique_lock lock(mutex_);
    // By index, the size read afresh: builders may file types while this listing runs.
    for (std::size_t i = 0; i < objectTypes_.size(); ++i) {
        if (objectType != nullptr && objectTypes_[i].type != *objectType)
            continue;
        if (const ZVAnyMap* info = ready(lock, i))
            listed.push_back(*info);
    }
    return listed;
}

std::vector<ZVAnyMap> ZentrovaObjectRegistry::getObjectTypes() const {
    return list(nullptr);
}

std::vector<ZVAnyMap> ZentrovaObjectRegistry::getObjectTypesForType(const std::string& objectType) const {
    return list(&objectType);
}

std::optional<ZVAnyMap> ZentrovaObjectRegistry::getObjectType(const std::string& objectType,
                                                              const std::string& subtype) const {
    std::unique_lock lock(mutex_);
    for (std::size_t i = 0; i < objectTypes_.size(); ++i) {
        if (objectTypes_[i].type != objectType || objectTypes_[i].subtype != subtype)
            continue;
        // Pairs are unique: this entry is the answer, built or not.
        if (const ZVAnyMap* info = ready(lock, i))
            return *info;
        return std::nullopt;
    }
    return std::nullopt;
}

std::shared_ptr<const ZVAnyMap> ZentrovaObjectRegistry::getMergedObjectType(const std::string& objectType,
                                                                            const std::string& subtype) const {
    std::uint64_t bases = 0;
    {
        std::lock_guard lock(mutex_);
        const auto found = merged_.find({objectType, subtype});
        if (found != merged_.end() && found->second.basesChanged == basesChanged_)
            return found->second.info;
        bases = basesChanged_;
    }
    // Merged without the lock, which the merge takes to read the bases' builders. A filed pair's
    // own map never changes; a base that changed meanwhile leaves this merge unkept.
    const std::optional<ZVAnyMap> info = getObjectType(objectType, subtype);
    if (!info)
        return nullptr;
    auto merged = std::make_shared<const ZVAnyMap>(mergeInheritedObjectTypeInfo(*info));
    std::lock_guard lock(mutex_);
    if (bases == basesChanged_)
        merged_.insert_or_assign({objectType, subtype}, Merged{bases, merged});
    return merged;
}

std::vector<std::string> ZentrovaObjectRegistry::getSubtypes(const std::string& objectType) const {
    std::vector<std::string> subtypes;
    std::lock_guard lock(mutex_);
    for (const Entry& entry : objectTypes_)
        if (entry.type == objectType)
            subtypes.push_back(entry.subtype);
    return subtypes;
}

void ZentrovaObjectRegistry::setBaseTypeInfoBuilder(const std::string& baseName, BaseTypeInfoBuilder builder) {
    // A node factory made on any thread hands in its base while another thread lists types.
    std::lock_guard lock(mutex_);
    ++basesChanged_;
    if (builder == nullptr)
        baseBuilders_.erase(baseName);
    else
        baseBuilders_.insert_or_assign(baseName, builder);
}

ZentrovaObjectRegistry::BaseTypeInfoBuilder
ZentrovaObjectRegistry::getBaseTypeInfoBuilder(const std::string& baseName) const {
    // The builder is called by the caller, without the lock: it may list types itself.
    std::lock_guard lock(mutex_);
    auto it = baseBuilders_.find(baseName);
    return it == baseBuilders_.end() ? nullptr : it->second;
}

namespace {

using Ancestors = std::vector<std::pair<std::string, ZVAnyMap>>;

ZVAnyMap builtBase(const char* baseName) {
    auto builder = ZentrovaObjectRegistry::getInstance().getBaseTypeInfoBuilder(baseName);
    return builder != nullptr ? builder() : ZVAnyMap();
}

// Built afresh on every call: a base's members may change when its area registers a builder.
bool ancestorsOf(const std::string& type, Ancestors& ancestors) {
    static constexpr std::pair<const char*, const char*> secondBase[] = {
        {"node", "Node"},
        {"graph", "AudioGraph"},
        {"engine", "Engine"},
        {"extension", "Extension"},
    };
    if (type == ZentrovaObject::ROOT_OBJECT_TYPE) {
        ancestors.emplace_back("ZentrovaObject", ZentrovaObject::getObjectTypeInfo());
        return true;
    }
    for (const auto& [objectType, baseName] : secondBase) {
        if (type == objectType) {
            ancestors.emplace_back("ZentrovaObject", ZentrovaObject::getObjectTypeInfo());
            ancestors.emplace_back(baseName, builtBase(baseName));
            return true;
        }
    }
    return false;
}

} // namespace

ZVAnyMap mergeInheritedObjectTypeInfo(const ZVAnyMap& info) {
    if (!info.hasKey(OBJECT_TYPE_FIELD_TYPE))
        return info;
    Ancestors ancestors;
    // Room for both at once: growing the vector would copy the first one's whole map.
    ancestors.reserve(2);
    if (!ancestorsOf(ZVAny::convert<std::string>(info[OBJECT_TYPE_FIELD_TYPE]), ancestors))
        return info;

    // Every map is copied once at most, and the ancestors' sections not at all: a type's
    // information is a few hundred nested maps, and each process that checks a graph merges
    // several (its start-up spent more here than in anything else of its own).
    // The sections are copied below, each once, so the rest of the information is copied alone.
    const auto sections = {OBJECT_TYPE_FIELD_CONFIGURATION, OBJECT_TYPE_FIELD_PROPERTIES, OBJECT_TYPE_FIELD_ACTIONS,
                           OBJECT_TYPE_FIELD_EVENTS};
    ZVAnyMap result;
    for (const auto& [key, value] : info)
        if (std::find(sections.begin(), sections.end(), key) == sections.end())
            result.set(key, value);
    for (const char* section : sections) {
        const bool held = info.hasKey(section);
        ZVAnyMap own = held ? ZVAny::convert<ZVAnyMap>(info[section]) : ZVAnyMap();
        for (const auto& [ancestorName, ancestorInfo] : ancestors) {
            const ZVAny* inheritedSection = ancestorInfo.find(section);
            if (inheritedSection == nullptr)
                continue;
            // Read where it is, a map as it always is; anything else converted as before.
            std::optional<ZVAnyMap> converted;
            const ZVAnyMap* entries = inheritedSection->asMap();
            if (entries == nullptr)
                entries = &converted.emplace(ZVAny::convert<ZVAnyMap>(*inheritedSection));
            for (const auto& [name, entry] : *entries) {
                if (own.hasKey(name))
                    continue;
                ZVAnyMap inherited = ZVAny::convert<ZVAnyMap>(entry);
                inherited.set(INHERITED_FROM_FIELD, ZVAny(ancestorName));
                own.set(name, ZVAny(std::move(inherited)));
            }
        }
        if (held || !own.empty())
            result.set(section, ZVAny(std::move(own)));
    }
    return result;
}

} // namespace zentrova
