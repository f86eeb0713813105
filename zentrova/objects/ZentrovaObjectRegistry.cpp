#include <zentrova/objects/ZentrovaObjectRegistry.h>

#include <zentrova/core/Logger.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/ZentrovaObject.h>

#include <utility>

namespace zentrova {

ZentrovaObjectRegistry& ZentrovaObjectRegistry::getInstance() {
    static ZentrovaObjectRegistry* const instance = new ZentrovaObjectRegistry();
    return *instance;
}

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
    if (isNewPair(type, subtype))
        objectTypes_.push_back(Entry{std::move(type), std::move(subtype), nullptr, info});
}

void ZentrovaObjectRegistry::registerObjectType(const std::string& type, const std::string& subtype,
                                                TypeInfoBuilder builder) {
    if (isNewPair(type, subtype))
        objectTypes_.push_back(Entry{type, subtype, std::move(builder), ZVAnyMap()});
}

bool ZentrovaObjectRegistry::isNewPair(const std::string& type, const std::string& subtype) const {
    for (const Entry& registered : objectTypes_) {
        if (registered.type == type && registered.subtype == subtype) {
            Logger::warning("[ZentrovaObjectRegistry] Object type '" + type + "' with subtype '" + subtype +
                            "' has already been registered.");
            return false;
        }
    }
    return true;
}

const ZVAnyMap& ZentrovaObjectRegistry::builtInfo(Entry& entry) const {
    if (entry.builder) {
        entry.info = entry.builder();
        entry.builder = nullptr;
    }
    return entry.info;
}

std::vector<ZVAnyMap> ZentrovaObjectRegistry::getObjectTypes() const {
    std::lock_guard lock(buildMutex_);
    std::vector<ZVAnyMap> all;
    all.reserve(objectTypes_.size());
    for (Entry& entry : objectTypes_)
        all.push_back(builtInfo(entry));
    return all;
}

std::vector<ZVAnyMap> ZentrovaObjectRegistry::getObjectTypesForType(const std::string& objectType) const {
    std::lock_guard lock(buildMutex_);
    std::vector<ZVAnyMap> matching;
    for (Entry& entry : objectTypes_)
        if (entry.type == objectType)
            matching.push_back(builtInfo(entry));
    return matching;
}

void ZentrovaObjectRegistry::setBaseTypeInfoBuilder(const std::string& baseName, BaseTypeInfoBuilder builder) {
    if (builder == nullptr)
        baseBuilders_.erase(baseName);
    else
        baseBuilders_.insert_or_assign(baseName, builder);
}

ZentrovaObjectRegistry::BaseTypeInfoBuilder
ZentrovaObjectRegistry::getBaseTypeInfoBuilder(const std::string& baseName) const {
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
    if (!ancestorsOf(ZVAny::convert<std::string>(info[OBJECT_TYPE_FIELD_TYPE]), ancestors))
        return info;

    ZVAnyMap result = info;
    for (const char* section : {OBJECT_TYPE_FIELD_CONFIGURATION, OBJECT_TYPE_FIELD_PROPERTIES,
                                OBJECT_TYPE_FIELD_ACTIONS, OBJECT_TYPE_FIELD_EVENTS}) {
        ZVAnyMap own = info.hasKey(section) ? ZVAny::convert<ZVAnyMap>(info[section]) : ZVAnyMap();
        for (const auto& [ancestorName, ancestorInfo] : ancestors) {
            if (!ancestorInfo.hasKey(section))
                continue;
            for (const auto& [name, entry] : ZVAny::convert<ZVAnyMap>(ancestorInfo[section])) {
                if (own.hasKey(name))
                    continue;
                ZVAnyMap inherited = ZVAny::convert<ZVAnyMap>(entry);
                inherited.set(INHERITED_FROM_FIELD, ZVAny(ancestorName));
                own.set(name, ZVAny(inherited));
            }
        }
        if (!own.empty())
            result.set(section, ZVAny(own));
    }
    return result;
}

} // namespace zentrova
