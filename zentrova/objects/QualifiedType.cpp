/*
 * Cuts a type name at its first dot; ".Gain" gives an empty prefix, and "Zentrova." an empty type.
 */
#include <zentrova/objects/QualifiedType.h>

namespace zentrova {

QualifiedType QualifiedType::split(const std::string& qualifiedType) {
    const auto dot = qualifiedType.find('.');
    if (dot == std::string::npos)
        return {std::string(), qualifiedType};
    return {qualifiedType.substr(0, dot), qualifiedType.substr(dot + 1)};
}

} // namespace zentrova
