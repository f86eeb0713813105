#pragma once

#include <zentrova/core/ZVAnyMap.h>

#include <optional>
#include <string>

namespace zentrova {

class ZentrovaObject;

// Readers of a creation map, the description every factory builds an object from: "objectID"
// (else "id"), "objectSubtype" (else "type"), "configuration" (else "config") and "properties".
// Node, graph and engine creation share them (`NodeFactoryRegistry`, `ZentrovaObjectFactory`).
//
// A value of the wrong kind is logged and reads as absent (the synonym is not tried then); an empty
// ID reads as absent, so the synonym is tried. The configuration reader answers an empty map when
// neither key is there.
class ObjectCreationMap {
public:
    ObjectCreationMap() = delete;

    static std::optional<std::string> getObjectIDFromConfig(const ZVAnyMap& config);
    static std::optional<std::string> getObjectSubtypeFromConfig(const ZVAnyMap& config);
    static std::optional<ZVAnyMap> getObjectConfigurationFromConfig(const ZVAnyMap& config);
    static std::optional<ZVAnyMap> getObjectPropertiesFromConfig(const ZVAnyMap& config);

    // setValue for each entry in key order; failures are logged as warnings and skipped.
    static void applyPropertiesToObject(ZentrovaObject* object, const ZVAnyMap& properties);
};

} // namespace zentrova
