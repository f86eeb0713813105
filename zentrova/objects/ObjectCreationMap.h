#pragma once

#include <zentrova/core/Error.h>
#include <zentrova/core/ZVAny.h>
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

    // One setValue of a creation map's "properties": nothing, or "Could not set property 'gain': "
    // followed by the setter's error and the object ("(node 'g')"). A value the object's own conversion refuses says
    // what type the key takes ("Value for 'gain' must be a number."), whatever threw.
    static std::optional<Error> applyProperty(ZentrovaObject& object, const std::string& key, const ZVAny& value);

    // The entry of `key` in the object's type information (properties first, then configuration,
    // inherited entries included); empty when there is none.
    static ZVAnyMap declaredEntry(const ZentrovaObject& object, const std::string& key);

    // Strict reading of creation maps (off unless a host turns it on; any thread): graphs refuse
    // unknown keys, unknown properties and configuration keys of a node type and values of the
    // wrong type, where by default the unknown are logged or ignored and setters take what they can
    // convert. The ranges of the type information describe and are not enforced here either.
    static void setStrictReading(bool strict);
    static bool isStrictReading();
};

} // namespace zentrova
