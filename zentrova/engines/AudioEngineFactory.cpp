#include <zentrova/engines/AudioEngineFactory.h>

#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

std::vector<std::string> AudioEngineFactory::getEngineTypes() const {
    std::vector<std::string> types;
    for (const ZVAnyMap& info : getEngineObjectTypeInfos()) {
        const std::string subtype = info.get<std::string>(OBJECT_TYPE_FIELD_SUBTYPE);
        const size_t dot = subtype.find('.');
        types.push_back(dot == std::string::npos ? subtype : subtype.substr(dot + 1));
    }
    return types;
}

std::string AudioEngineFactory::getEngineTypeDescription(const std::string& typeName) const {
    const std::string subtype = getEngineTypePrefix() + "." + typeName;
    for (const ZVAnyMap& info : getEngineObjectTypeInfos()) {
        if (info.get<std::string>(OBJECT_TYPE_FIELD_SUBTYPE) == subtype)
            return info.get<std::string>(OBJECT_TYPE_FIELD_DESCRIPTION);
    }
    return {};
}

} // namespace zentrova
