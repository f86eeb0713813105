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
    // The section is read in place: constructors look up each of their members in turn, and
    // copying the whole section for each lookup cost more than the entry itself.
    const ZVAny& sectionValue = typeInfo[section];
    const ZVAnyMap* inPlace = sectionValue.asMap();
    const ZVAnyMap copied = inPlace == nullptr ? ZVAny::convert<ZVAnyMap>(sectionValue) : ZVAnyMap();
    const ZVAnyMap& entries = inPlace != nullptr ? *inPlace : copied;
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
