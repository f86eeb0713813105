#include <zentrova/graph/NodeFactoryRegistry.h>

#include <zentrova/core/Logger.h>
#include <zentrova/graph/GraphDescriptionCheck.h>
#include <zentrova/graph/Node.h>
#include <zentrova/graph/NodeFactory.h>
#include <zentrova/graph/NodeRegistry.h>
#include <zentrova/objects/ObjectCreationMap.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/QualifiedType.h>
#include <zentrova/objects/SchemaValueCheck.h>
#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectRegistry.h>
#include <zentrova/objects/ValueTypeError.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include <algorithm>
#include <any>
#include <exception>
#include <string_view>
#include <utility>

namespace zentrova {

namespace {

// The factory list lives for the whole process and is never destroyed, so nothing created late in
// shut-down finds it gone.
std::vector<std::shared_ptr<NodeFactory>>& nodeFactories() {
    static auto* factories = new std::vector<std::shared_ptr<NodeFactory>>();
    return *factories;
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// As the strict reading of graph descriptions names a node: "Node 'r' (Zentrova.Resampler)".
std::string nodeName(const std::string& objectID, const std::string& subtype) {
    return "Node " + (objectID.empty() ? std::string() : "'" + objectID + "' ") + "(" + subtype + ")";
}

// The refusal of the first configuration value of another type than the node type's published
// information gives; a general one when none is.
std::string publishedTypeRefusal(const std::string& subtype, const ZVAnyMap& configuration) {
    const std::shared_ptr<const ZVAnyMap> info =
        ZentrovaObjectRegistry::getInstance().getMergedObjectType("node", subtype);
    const ZVAny* section = info ? info->find(OBJECT_TYPE_FIELD_CONFIGURATION) : nullptr;
    const ZVAnyMap* entries = section != nullptr ? section->asMap() : nullptr;
    if (entries != nullptr)
        for (const auto& [key, value] : configuration) {
            const ZVAny* entry = entries->find(key);
            if (entry != nullptr && entry->asMap() != nullptr)
                if (std::optional<std::string> refused = SchemaValueCheck::checkType(key, value, *entry->asMap()))
                    return *refused;
        }
    return "A configuration value is not of the type its key takes.";
}

} // namespace

void NodeFactoryRegistry::addNodeFactory(std::shared_ptr<NodeFactory> factory) {
    if (!factory)
        return;
    const std::string prefix = factory->getNodeTypePrefix();
    for (const auto& existing : nodeFactories()) {
        if (existing->getNodeTypePrefix() == prefix) {
            Logger::warning("[ZentrovaObjectFactory] Node factory with " + prefix +
                            " prefix has been already added.");
            return;
        }
    }
    nodeFactories().push_back(std::move(factory));
}

std::vector<NodeTypeInfo> NodeFactoryRegistry::getNodeTypes() {
    std::vector<NodeTypeInfo> types;
    for (const ZVAnyMap& map : ZentrovaObjectRegistry::getInstance().getObjectTypesForType("node"))
        types.push_back(NodeRegistry::summarizeType(map));
    return types;
}

std::optional<NodeKeys> NodeFactoryRegistry::getNodeKeys(const std::string& qualifiedType) {
    const auto [prefix, type] = QualifiedType::split(qualifiedType);
    for (const auto& factory : nodeFactories())
        if (factory->getNodeTypePrefix() == prefix) {
            if (const NodeKeys* keys = factory->getNodeKeys(type))
                return *keys;
            return std::nullopt;
        }
    return std::nullopt;
}

std::unique_ptr<ZentrovaObject> NodeFactoryRegistry::createNode(const std::string& objectID,
                                                                const std::string& qualifiedType,
                                                                const ZVAnyMap& configuration) {
    const auto [prefix, type] = QualifiedType::split(qualifiedType);
    for (const auto& factory : nodeFactories()) {
        const std::string factoryPrefix = factory->getNodeTypePrefix();
        if (!prefix.empty() && prefix != factoryPrefix)
            continue;
        std::unique_ptr<ZentrovaObject> node;
        try {
            node = factory->createNode(type, configuration);
        } catch (const ValueTypeError& e) {
            throw ValueTypeError(nodeName(objectID, factoryPrefix + "." + type) + ": " + e.what());
        } catch (const std::bad_any_cast&) {
            // A conversion of the node's own refused a value: named by the first value its type
            // information refuses, never as the conversion's "bad any_cast".
            const std::string subtype = factoryPrefix + "." + type;
            throw ValueTypeError(nodeName(objectID, subtype) + ": " + publishedTypeRefusal(subtype, configuration));
        }
        if (!node)
            continue;
        // Named only now: while its constructor ran, the node had no ID.
        node->setObjectID(objectID.empty() ? ZentrovaObjectStore::getInstance().getNextNodeID() : objectID);
        node->setObjectSubtype(factoryPrefix + "." + type);
        ZentrovaObjectStore::getInstance().addObject(node.get());
        // A value its declaration takes beyond what the key is meant for (a rate above any a graph
        // runs at) is used as given, and said once, by whichever way the node was asked for.
        if (const NodeKeys* keys = factory->getNodeKeys(type))
            for (const auto& [key, value] : configuration)
                if (std::optional<std::string> unusual = NodeKeys::unusual(keys->configuration, key, value))
                    Logger::warning("[ZentrovaObjectFactory] " + nodeName(node->getObjectID(), factoryPrefix + "." + type) +
                                    ": " + *unusual + "; it is used as given.");
        return node;
    }
    return nullptr;
}

Result<ZentrovaObject*> NodeFactoryRegistry::createNode(const ZVAnyMap& config, ZentrovaObject* parent) {
    // The ID comes first, so a failed call still uses up a node number.
    const auto givenID = ObjectCreationMap::getObjectIDFromConfig(config);
    const std::string objectID = givenID ? *givenID : ZentrovaObjectStore::getInstance().getNextNodeID();
    if (auto reserved = ZentrovaObject::checkReservedObjectID(objectID))
        return *reserved;
    const auto subtype = ObjectCreationMap::getObjectSubtypeFromConfig(config);
    if (!subtype)
        return Error{"Node type not provided in configuration."};
    if (*subtype == INPUT_NODE_TYPE || *subtype == OUTPUT_NODE_TYPE)
        return Error{"Cannot create input or output nodes using this method."};
    const ZVAnyMap configuration = ObjectCreationMap::getObjectConfigurationFromConfig(config).value_or(ZVAnyMap());

    std::unique_ptr<ZentrovaObject> node;
    try {
        node = createNode(objectID, *subtype, configuration);
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
    if (!node)
        return Error{"Could not create node with type " + quoted(*subtype) + "."};

    node->setParentObject(parent);
    // Taken as it is, but a mistyped key ("propertes") would otherwise drop what it held unsaid.
    const std::vector<std::string>& known = GraphDescriptionCheck::nodeKeys();
    for (const auto& [key, value] : config)
        if (std::find(known.begin(), known.end(), key) == known.end())
            Logger::warning("[ZentrovaObjectFactory] " + nodeName(objectID, node->getObjectSubtype().value_or(*subtype)) +
                            " has no key '" + key +
                            "': it is ignored (a node takes " + GraphDescriptionCheck::listNames(known) + ").");
    if (const auto properties = ObjectCreationMap::getObjectPropertiesFromConfig(config))
        for (const auto& [key, value] : *properties) {
            std::optional<Error> failed = checkValue(*node, key, value);
            if (!failed)
                failed = ObjectCreationMap::applyProperty(*node, key, value);
            if (failed)
                Logger::warning("[ZentrovaObjectFactory] " + failed->message);
        }
    return node.release();
}

std::optional<Error> NodeFactoryRegistry::checkValue(const ZentrovaObject& node, const std::string& key,
                                                     const ZVAny& value) {
    // Every setting a fader makes passes here: the object's texts are looked at in place, and only
    // the short type is made a text, to find its keys.
    const std::optional<std::string>& subtype = node.getObjectSubtype();
    if (!subtype || node.getObjectType() != "node")
        return std::nullopt;
    const std::string_view qualified(*subtype);
    const std::size_t dot = qualified.find('.');
    const std::string_view prefix = dot == std::string_view::npos ? std::string_view() : qualified.substr(0, dot);
    for (const auto& factory : nodeFactories())
        if (factory->getNodeTypePrefix() == prefix) {
            const NodeKeys* keys =
                factory->getNodeKeys(std::string(dot == std::string_view::npos ? qualified : qualified.substr(dot + 1)));
            if (keys == nullptr)
                return std::nullopt;
            if (std::optional<std::string> refused = NodeKeys::refusal(keys->properties, key, value))
                return Error{nodeName(node.getObjectID(), *subtype) + ": " + *refused};
            return std::nullopt;
        }
    return std::nullopt;
}

} // namespace zentrova
