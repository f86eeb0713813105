#pragma once

#include <zentrova/core/ZVAnyMap.h>

#include <memory>
#include <string>
#include <vector>

namespace zentrova {

class ZentrovaObject;

// Creates engines of the types under one namespace prefix ("Zentrova" for the built-in ones).
// The object factory holds factories by shared pointer for the life of the process.
class AudioEngineFactory {
public:
    virtual ~AudioEngineFactory() = default;

    // The namespace of the factory's engine types; the same on every call.
    virtual std::string getEngineTypePrefix() const = 0;

    // One type-information map per engine type, each with "type" "engine", "subtype" (prefix, a dot
    // and the type name) and "description".
    virtual std::vector<ZVAnyMap> getEngineObjectTypeInfos() const = 0;

    // The short type names (the part of each "subtype" after its first dot), in the order of
    // getEngineObjectTypeInfos.
    virtual std::vector<std::string> getEngineTypes() const;

    // The "description" of the type information whose subtype is prefix + "." + typeName (exact
    // match); "" when there is none.
    virtual std::string getEngineTypeDescription(const std::string& typeName) const;

    // A short type name and the function that builds that type's information alone.
    struct EngineTypeBuilder {
        std::string type;
        ZVAnyMap (*build)();
    };

    // For factories that can build one type's information without the others: every type, in the
    // order of getEngineObjectTypeInfos, each with its builder. The object factory then files each
    // type with its builder, and its map is built only when a listing first asks for it. Empty (the
    // default): every map is filed at once.
    virtual std::vector<EngineTypeBuilder> getEngineTypeBuilders() const;

    // For strict reading only, never published: the keys the objects of each array its configuration
    // takes ("inputFiles") accept, by that array's key, each a map of configuration entries (type,
    // range, options) by object key. Empty (the default) for a type whose arrays hold no objects.
    virtual ZVAnyMap getEngineEntryKeys(const std::string& typeName) const;

    // A new engine of the short type name, owned by the caller, or null when the factory has no
    // engine of that name. Exceptions of the engine's construction reach the caller.
    virtual std::unique_ptr<ZentrovaObject> createEngine(const std::string& objectID, const std::string& typeName,
                                                         const ZVAnyMap& configuration) = 0;
};

} // namespace zentrova
