/*
 * Keeps two tables under the short type name, creation functions and declared keys, and sends each
 * type's description to the process-wide object-type registry. Creation reads only the local
 * tables: it finds the function, checks the configuration against the declared keys and then calls
 * the function. Listing goes the other way and reads the published maps back into NodeTypeInfo, so
 * it also shows types that this registry cannot create.
 */
#include <zentrova/graph/NodeRegistry.h>

#include <zentrova/objects/ValueTypeError.h>

#include <zentrova/core/Logger.h>
#include <zentrova/core/ZVAnyVector.h>
#include <zentrova/graph/Node.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/QualifiedType.h>
#include <zentrova/objects/ZentrovaObjectRegistry.h>

#include <utility>

namespace zentrova {

namespace {

ZVAnyMap publishedType(const NodeTypeInfo& nodeTypeInfo) {
    ZVAnyVector categories;
    for (const auto& category : nodeTypeInfo.categories)
        categories.push_back(ZVAny(category));
    // Every field is written even when empty, because reading a type back fetches each by name and
    // throws on a missing key.
    return ZVAnyMap{
        {OBJECT_TYPE_FIELD_TYPE, ZVAny("node")},
        {OBJECT_TYPE_FIELD_SUBTYPE, ZVAny(nodeTypeInfo.getFQTypeName())},
        {OBJECT_TYPE_FIELD_DESCRIPTION, ZVAny(nodeTypeInfo.description)},
        {OBJECT_TYPE_FIELD_DISPLAY_NAME, ZVAny(nodeTypeInfo.displayName)},
        {OBJECT_TYPE_FIELD_CATEGORIES, ZVAny(categories)},
        {OBJECT_TYPE_FIELD_CONFIGURATION, ZVAny(nodeTypeInfo.configuration)},
        {OBJECT_TYPE_FIELD_PROPERTIES, ZVAny(nodeTypeInfo.properties)},
        {OBJECT_TYPE_FIELD_ACTIONS, ZVAny(nodeTypeInfo.actions)},
        {OBJECT_TYPE_FIELD_EVENTS, ZVAny(nodeTypeInfo.events)},
    };
}

void traceRegistration(const NodeTypeInfo& nodeTypeInfo) {
    Logger::traceStream << "[NodeRegistry] Registering node: fqType=" << nodeTypeInfo.getFQTypeName()
                        << " displayName=" << nodeTypeInfo.displayName;
}

} // namespace

void NodeRegistry::registerNode(const NodeTypeInfo& nodeTypeInfo, NodeCreationFunction creationFunction) {
    if (Logger::isEnabled(LogLevel::Trace))
        traceRegistration(nodeTypeInfo);
    creationFunctions_[nodeTypeInfo.type] = std::move(creationFunction);
    ZentrovaObjectRegistry::getInstance().registerObjectType(publishedType(nodeTypeInfo));
}

void NodeRegistry::registerNode(const std::string& nodeNamespace, const std::string& type,
                                NodeTypeInfoBuilder builder, NodeCreationFunction creationFunction,
                                std::optional<NodeKeys> keys) {
    // The level is tested first because tracing calls the builder, which would build the type
    // information at registration.
    if (Logger::isEnabled(LogLevel::Trace))
        traceRegistration(builder());
    creationFunctions_[type] = std::move(creationFunction);
    // Registering a type again without keys drops the earlier ones, so the new creation function
    // is not held to the old declaration.
    if (keys)
        keys_[type] = std::move(*keys);
    else
        keys_.erase(type);
    // The qualified name is passed separately, so the type can be registered without running the
    // builder. The lambda copies the function pointer, as the parameter is gone by the time a
    // listing calls it.
    ZentrovaObjectRegistry::getInstance().registerObjectType("node", nodeNamespace + "." + type,
                                                             [builder] { return publishedType(builder()); });
}

std::unique_ptr<Node> NodeRegistry::createNode(const std::string& type, const ZVAnyMap& configuration) const {
    const auto found = creationFunctions_.find(type);
    // An unknown type returns null before any value is checked, so bad values are reported only
    // for types made here.
    if (found == creationFunctions_.end())
        return nullptr;
    // A value its declaration refuses never reaches the constructor, whose conversions would take
    // "48k" as 48 or wrap -16000.
    if (const NodeKeys* keys = getNodeKeys(type))
        for (const auto& [key, value] : configuration)
            if (std::optional<std::string> refused = NodeKeys::refusal(keys->configuration, key, value))
                throw ValueTypeError(*refused);
    // Keys without a declared entry arrive here unchecked, and so does the whole configuration of
    // a type registered without keys.
    return found->second(configuration);
}

const NodeKeys* NodeRegistry::getNodeKeys(const std::string& type) const {
    const auto found = keys_.find(type);
    // The pointer leads into the table: it survives later insertions, but not a new registration
    // of the same type without keys, which erases the entry.
    return found != keys_.end() ? &found->second : nullptr;
}

NodeTypeInfo NodeRegistry::summarizeType(const ZVAnyMap& publishedType) {
    NodeTypeInfo info;
    // Undoes the joining done at publication: "Zentrova.Gain" gives namespace "Zentrova" and type
    // "Gain".
    auto [nodeNamespace, type] = QualifiedType::split(publishedType.get<std::string>(OBJECT_TYPE_FIELD_SUBTYPE));
    info.nodeNamespace = std::move(nodeNamespace);
    info.type = std::move(type);
    info.displayName = publishedType.get<std::string>(OBJECT_TYPE_FIELD_DISPLAY_NAME);
    info.description = publishedType.get<std::string>(OBJECT_TYPE_FIELD_DESCRIPTION);
    for (const ZVAny& category : publishedType.get<ZVAnyVector>(OBJECT_TYPE_FIELD_CATEGORIES))
        info.categories.push_back(ZVAny::convert<std::string>(category));
    info.configuration = publishedType.get<ZVAnyMap>(OBJECT_TYPE_FIELD_CONFIGURATION);
    return info;
}

std::vector<NodeTypeInfo> NodeRegistry::getNodeTypes() const {
    std::vector<NodeTypeInfo> types;
    for (const ZVAnyMap& map : ZentrovaObjectRegistry::getInstance().getObjectTypesForType("node")) {
        // The summary leaves properties, actions and events empty, so they are filled in from the
        // same map.
        NodeTypeInfo info = summarizeType(map);
        info.properties = map.get<ZVAnyMap>(OBJECT_TYPE_FIELD_PROPERTIES);
        info.actions = map.get<ZVAnyMap>(OBJECT_TYPE_FIELD_ACTIONS);
        info.events = map.get<ZVAnyMap>(OBJECT_TYPE_FIELD_EVENTS);
        types.push_back(std::move(info));
    }
    return types;
}

} // namespace zentrova
