#include <zentrova/objects/ObjectCreationMap.h>

#include <zentrova/core/Logger.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/SchemaValueCheck.h>
#include <zentrova/objects/ValueTypeError.h>
#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectRegistry.h>

#include <any>
#include <atomic>
#include <exception>

namespace zentrova {

namespace {

constexpr const char* kObjectID = "objectID";
constexpr const char* kID = "id";
constexpr const char* kObjectSubtype = "objectSubtype";
constexpr const char* kType = "type";
constexpr const char* kConfiguration = "configuration";
constexpr const char* kConfig = "config";
constexpr const char* kProperties = "properties";

// Reads a text under `key`, falling back to `synonym` only when `key` is absent. A value that is
// not text-like logs `warning` and reads as absent, without trying the synonym.
std::optional<std::string> readText(const ZVAnyMap& config, const char* key, const char* synonym,
                                    const char* warning, bool emptyIsAbsent) {
    for (const char* name : {key, synonym}) {
        if (!config.hasKey(name))
            continue;
        std::string text;
        try {
            text = ZVAny::convert<std::string>(config.at(name));
        } catch (const std::bad_any_cast&) {
            Logger::warning(warning);
            return std::nullopt;
        }
        if (emptyIsAbsent && text.empty())
            continue;
        return text;
    }
    return std::nullopt;
}

std::atomic<bool> strictReading{false};

} // namespace

void ObjectCreationMap::setStrictReading(bool strict) {
    strictReading.store(strict);
}

bool ObjectCreationMap::isStrictReading() {
    return strictReading.load();
}

std::optional<std::string> ObjectCreationMap::getObjectIDFromConfig(const ZVAnyMap& config) {
    // An empty ID would keep the object out of the store (it could never be addressed), so it
    // counts as no ID and one is allocated.
    return readText(config, kObjectID, kID, "[ZentrovaObjectFactory] Could not cast object ID to string.",
                    true);
}

std::optional<std::string> ObjectCreationMap::getObjectSubtypeFromConfig(const ZVAnyMap& config) {
    return readText(config, kObjectSubtype, kType,
                    "[ZentrovaObjectFactory] Could not cast object subtype to string.", false);
}

std::optional<ZVAnyMap> ObjectCreationMap::getObjectConfigurationFromConfig(const ZVAnyMap& config) {
    const char* key =
        config.hasKey(kConfiguration) ? kConfiguration : (config.hasKey(kConfig) ? kConfig : nullptr);
    if (key == nullptr)
        return ZVAnyMap();
    try {
        return ZVAny::convert<ZVAnyMap>(config.at(key));
    } catch (const std::bad_any_cast&) {
        Logger::error(key == kConfiguration ? "Could not cast node configuration to map."
                                            : "Could not cast node config to map.");
        return std::nullopt;
    }
}

std::optional<ZVAnyMap> ObjectCreationMap::getObjectPropertiesFromConfig(const ZVAnyMap& config) {
    if (!config.hasKey(kProperties))
        return std::nullopt;
    try {
        return ZVAny::convert<ZVAnyMap>(config.at(kProperties));
    } catch (const std::bad_any_cast&) {
        Logger::error("[ZentrovaObjectFactory] Could not cast object properties to map.");
        return std::nullopt;
    }
}

std::optional<Error> ObjectCreationMap::applyProperty(ZentrovaObject& object, const std::string& key,
                                                     const ZVAny& value) {
    std::string message;
    try {
        const Result<void> result = object.setValue(key, value);
        if (result.isSuccess())
            return std::nullopt;
        message = result.error().message;
    } catch (const std::bad_any_cast& e) {
        // A registered property says what it takes; an object's own setValue that converted the
        // value and failed is answered by the type its type information gives for the key.
        message = dynamic_cast<const ValueTypeError*>(&e) != nullptr
                      ? std::string(e.what())
                      : SchemaValueCheck::typeRefusal(key, SchemaValueCheck::typeOf(declaredEntry(object, key)));
    } catch (const std::exception& e) {
        message = e.what();
    }
    // The text as the factory has always logged it, the object it was meant for after it.
    return Error{"Could not set property '" + key + "': " + message + " (" + object.getObjectType() + " '" +
                 object.getObjectID() + "')"};
}

void ObjectCreationMap::applyPropertiesToObject(ZentrovaObject* object, const ZVAnyMap& properties) {
    if (object == nullptr)
        return;
    for (const auto& [key, value] : properties) {
        if (const std::optional<Error> failed = applyProperty(*object, key, value))
            Logger::warning("[ZentrovaObjectFactory] " + failed->message);
    }
}

ZVAnyMap ObjectCreationMap::declaredEntry(const ZentrovaObject& object, const std::string& key) {
    const std::optional<std::string> subtype = object.getObjectSubtype();
    if (!subtype)
        return ZVAnyMap();
    for (const ZVAnyMap& info : ZentrovaObjectRegistry::getInstance().getObjectTypesForType(object.getObjectType())) {
        if (info.get<std::string>(OBJECT_TYPE_FIELD_SUBTYPE, "") != *subtype)
            continue;
        const ZVAnyMap merged = mergeInheritedObjectTypeInfo(info);
        for (const char* section : {OBJECT_TYPE_FIELD_PROPERTIES, OBJECT_TYPE_FIELD_CONFIGURATION}) {
            const ZVAny* entries = merged.find(section);
            const ZVAnyMap* map = entries != nullptr ? entries->asMap() : nullptr;
            const ZVAny* entry = map != nullptr ? map->find(key) : nullptr;
            if (entry != nullptr && entry->asMap() != nullptr)
                return *entry->asMap();
        }
    }
    return ZVAnyMap();
}

} // namespace zentrova
