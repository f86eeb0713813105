/*
 * Implements the moves, section lookups and map export of a node type description. The four
 * accessors share entryOf(), which differs between them only in the section searched and the word
 * used in the error. The qualified name is joined on each call from the namespace and type, so it
 * follows changes to either field.
 */
#include <zentrova/objects/NodeTypeInfo.h>

#include <zentrova/core/ZVAnyVector.h>
#include <zentrova/objects/ObjectTypeSchema.h>

#include <stdexcept>
#include <utility>

namespace zentrova {

namespace {

// The info parameter serves only the error message, which needs the qualified type name.
ZVAnyMap entryOf(const ZVAnyMap& section, const char* sectionWord, const std::string& key,
                 const NodeTypeInfo& info) {
    if (!section.hasKey(key))
        throw std::runtime_error(std::string("[NodeTypeInfo] ") + sectionWord + " key '" + key +
                                 "' not found for node type '" + info.getFQTypeName() + "'.");
    return ZVAny::convert<ZVAnyMap>(section[key]);
}

} // namespace

// Not noexcept, so a growing std::vector of these copies its elements instead of moving them.
NodeTypeInfo::NodeTypeInfo(NodeTypeInfo&& other)
    : nodeNamespace(std::move(other.nodeNamespace)), type(std::move(other.type)),
      displayName(std::move(other.displayName)), description(std::move(other.description)),
      categories(std::move(other.categories)), configuration(other.configuration), properties(other.properties),
      actions(other.actions), events(other.events) {
    // A moved-from string or vector has an unspecified value, so the clears make the source's
    // texts and categories reliably empty.
    other.nodeNamespace.clear();
    other.type.clear();
    other.displayName.clear();
    other.description.clear();
    other.categories.clear();
}

NodeTypeInfo& NodeTypeInfo::operator=(NodeTypeInfo&& other) {
    // Without this check, self-assignment would reach the clears below and wipe the object's own
    // texts and categories.
    if (this == &other)
        return *this;
    nodeNamespace = std::move(other.nodeNamespace);
    type = std::move(other.type);
    displayName = std::move(other.displayName);
    description = std::move(other.description);
    categories = std::move(other.categories);
    configuration = other.configuration;
    properties = other.properties;
    actions = other.actions;
    events = other.events;
    other.nodeNamespace.clear();
    other.type.clear();
    other.displayName.clear();
    other.description.clear();
    other.categories.clear();
    return *this;
}

std::string NodeTypeInfo::getFQTypeName() const {
    // "audio" and "gain" give "audio.gain"; an empty namespace still leaves the dot, giving
    // ".gain".
    return nodeNamespace + "." + type;
}

ZVAnyMap NodeTypeInfo::getConfiguration(const std::string& key) const {
    return entryOf(configuration, "Configuration", key, *this);
}

ZVAnyMap NodeTypeInfo::getProperty(const std::string& key) const {
    return entryOf(properties, "Property", key, *this);
}

ZVAnyMap NodeTypeInfo::getAction(const std::string& key) const {
    return entryOf(actions, "Action", key, *this);
}

ZVAnyMap NodeTypeInfo::getEvent(const std::string& key) const {
    return entryOf(events, "Event", key, *this);
}

ZVAnyMap NodeTypeInfo::toMap() const {
    // The categories are rewrapped one by one, in order, because the result holds ZVAny values
    // rather than a vector of strings.
    ZVAnyVector categoryList;
    for (const std::string& category : categories)
        categoryList.push_back(ZVAny(category));
    return ZVAnyMap{
        {"namespace", ZVAny(nodeNamespace)},
        {OBJECT_TYPE_FIELD_TYPE, ZVAny(type)},
        {"fqType", ZVAny(getFQTypeName())},
        {OBJECT_TYPE_FIELD_DISPLAY_NAME, ZVAny(displayName)},
        {OBJECT_TYPE_FIELD_DESCRIPTION, ZVAny(description)},
        {OBJECT_TYPE_FIELD_CATEGORIES, ZVAny(categoryList)},
        {OBJECT_TYPE_FIELD_CONFIGURATION, ZVAny(configuration)},
        {OBJECT_TYPE_FIELD_PROPERTIES, ZVAny(properties)},
        {OBJECT_TYPE_FIELD_ACTIONS, ZVAny(actions)},
        {OBJECT_TYPE_FIELD_EVENTS, ZVAny(events)},
    };
}

} // namespace zentrova
