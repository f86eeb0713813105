/*
 * Supplies the defaults an engine factory inherits: type names and descriptions are read from the
 * maps of getEngineObjectTypeInfos, which is called again for each query, while builders and entry
 * keys are empty until a subclass overrides them.
 */
#include <zentrova/engines/AudioEngineFactory.h>

#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/QualifiedType.h>

namespace zentrova {

std::vector<std::string> AudioEngineFactory::getEngineTypes() const {
    std::vector<std::string> types;
    for (const ZVAnyMap& info : getEngineObjectTypeInfos())
        types.push_back(QualifiedType::split(info.get<std::string>(OBJECT_TYPE_FIELD_SUBTYPE)).type);
    return types;
}

std::string AudioEngineFactory::getEngineTypeDescription(const std::string& typeName) const {
    // The maps hold full subtypes, so the short name is qualified first: "Zentrova" and "X" are
    // sought as "Zentrova.X".
    const std::string subtype = getEngineTypePrefix() + "." + typeName;
    for (const ZVAnyMap& info : getEngineObjectTypeInfos()) {
        if (info.get<std::string>(OBJECT_TYPE_FIELD_SUBTYPE) == subtype)
            return info.get<std::string>(OBJECT_TYPE_FIELD_DESCRIPTION);
    }
    return {};
}

std::vector<AudioEngineFactory::EngineTypeBuilder> AudioEngineFactory::getEngineTypeBuilders() const {
    return {};
}

ZVAnyMap AudioEngineFactory::getEngineEntryKeys(const std::string&) const {
    return {};
}

} // namespace zentrova
