#pragma once

#include <zentrova/core/Result.h>
#include <zentrova/core/ZVAnyMap.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zentrova {

class Extension;

// The process-wide registry of extensions by name. The host registers extension objects in code
// (nothing is loaded from disk); the SDK initialises those its start-up configuration names and
// de-initialises all of them when it shuts down. Extensions are never removed.
//
// Control thread, no lock: registration and start-up run on the host's thread before anything
// else uses the manager.
class ExtensionManager {
public:
    // Created on first use and deliberately never destroyed.
    static ExtensionManager& getInstance();

    ExtensionManager(const ExtensionManager&) = delete;
    ExtensionManager& operator=(const ExtensionManager&) = delete;

    // Stores the extension under its name ("dynamic-" + name inside a dynamic-load window), names
    // it, makes it a child of the SDK root object, files it in the object store and publishes its
    // object type. A name already registered is logged and the extension is left untouched; so is a
    // null extension.
    void registerExtension(std::shared_ptr<Extension> extension);

    // Initialises the named extension with its map, then hands its node factory (if any) to the
    // object factory. Errors: "Extension {name} not found.", or the extension's own failure.
    Result<void> initializeExtension(const std::string& name, const ZVAnyMap& config);
    Result<void> deinitializeExtension(const std::string& name);
    // Every registered extension in name order; failures are ignored.
    void deinitializeAllExtensions();

    // Registered names in ascending byte order.
    std::vector<std::string> getExtensionNames() const;

    // For code that registers extensions while loading them at run time: names registered between
    // the two calls get the "dynamic-" prefix, and end returns the first such name (empty if none).
    void beginDynamicExtensionLoad();
    std::string endDynamicExtensionLoad();

private:
    ExtensionManager() = default;

    std::map<std::string, std::shared_ptr<Extension>> extensions_;
    bool dynamicLoadActive_ = false;
    std::string dynamicExtensionName_;
};

} // namespace zentrova
