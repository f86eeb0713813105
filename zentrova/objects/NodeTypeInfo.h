#pragma once

#include <zentrova/core/ZVAnyMap.h>

#include <string>
#include <vector>

namespace zentrova {

// Describes one node type: its namespace and name, what people see of it, and the schema entries
// of its configuration keys, properties, actions and events. Every node class the node factories
// create offers a static getNodeTypeInfo() returning one; its constructor takes its schema entries
// from it through the four accessors.
struct NodeTypeInfo {
    std::string nodeNamespace;
    std::string type;
    std::string displayName;
    std::string description;
    std::vector<std::string> categories;
    ZVAnyMap configuration;
    ZVAnyMap properties;
    ZVAnyMap actions;
    ZVAnyMap events;

    NodeTypeInfo() = default;
    NodeTypeInfo(const NodeTypeInfo&) = default;
    NodeTypeInfo& operator=(const NodeTypeInfo&) = default;
    // Moves the texts and categories; the maps are copied and the source keeps them.
    NodeTypeInfo(NodeTypeInfo&& other);
    NodeTypeInfo& operator=(NodeTypeInfo&& other);

    // nodeNamespace + "." + type, joined without checks.
    std::string getFQTypeName() const;

    // A copy of the entry under `key` in that section. A missing key throws std::runtime_error
    // naming the section, the key and the qualified type; an entry that is not a map throws the
    // conversion's std::bad_any_cast.
    ZVAnyMap getConfiguration(const std::string& key) const;
    ZVAnyMap getProperty(const std::string& key) const;
    ZVAnyMap getAction(const std::string& key) const;
    ZVAnyMap getEvent(const std::string& key) const;

    // "namespace", "type", "fqType", "displayName", "description", "categories", "configuration",
    // "properties", "actions", "events".
    ZVAnyMap toMap() const;
};

} // namespace zentrova
