#include <zentrova/objects/ObjectTypeInfoLookup.h>

#include <zentrova/objects/ObjectTypeSchema.h>

#include <stdexcept>

namespace zentrova {

namespace {

// The section key doubles as the word in the message ("has no properties map").
ZVAnyMap lookUp(const ZVAnyMap& typeInfo, const std::string& section, const std::string& entryWord,
                const std::string& name) {
    if (!typeInfo.hasKey(section))
        throw std::runtime_error("[ZentrovaObjectRegistry] Object type info has no " + section +
                                 " map; cannot look up '" + name + "'.");
    const ZVAnyMap entries = ZVAny::convert<ZVAnyMap>(typeInfo[section]);
    if (!entries.hasKey(name))
        throw std::runtime_error("[ZentrovaObjectRegistry] " + entryWord + " key '" + name +
                                 "' not found in object type info.");
    return ZVAny::convert<ZVAnyMap>(entries[name]);
}

} // namespace

ZVAnyMap getObjectProperty(const ZVAnyMap& typeInfo, const std::string& name) {
    return lookUp(typeInfo, OBJECT_TYPE_FIELD_PROPERTIES, "Property", name);
}

ZVAnyMap getObjectAction(const ZVAnyMap& typeInfo, const std::string& name) {
    return lookUp(typeInfo, OBJECT_TYPE_FIELD_ACTIONS, "Action", name);
}

ZVAnyMap getObjectEvent(const ZVAnyMap& typeInfo, const std::string& name) {
    return lookUp(typeInfo, OBJECT_TYPE_FIELD_EVENTS, "Event", name);
}

} // namespace zentrova
