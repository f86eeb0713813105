/*
 * Holds extensions in a map sorted by name and takes them through registration, initialisation and
 * de-initialisation. Registering also links an extension to the SDK root object, the object store
 * and the type registry; initialising may pass a node factory on to ZentrovaObjectFactory. The
 * dynamic-load flag alters the name an extension is stored under, and later calls must use that
 * stored name.
 */
#include <zentrova/engines/ExtensionManager.h>

#include <zentrova/core/Logger.h>
#include <zentrova/engines/Extension.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/NodeFactory.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/ZentrovaObjectRegistry.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

namespace zentrova {

namespace {

Error notFound(const std::string& name) {
    return Error{"Extension " + name + " not found."};
}

} // namespace

ExtensionManager& ExtensionManager::getInstance() {
    // As the object is never deleted, code that runs during static destruction at exit can still
    // reach it.
    static auto* instance = new ExtensionManager();
    return *instance;
}

void ExtensionManager::registerExtension(std::shared_ptr<Extension> extension) {
    if (!extension) {
        Logger::error("[ExtensionManager] Cannot register a null extension.");
        return;
    }
    // Inside a dynamic-load window an extension called "reverb" is stored as "dynamic-reverb", so
    // it does not clash with a "reverb" registered outside one.
    const std::string name = (dynamicLoadActive_ ? "dynamic-" : "") + extension->getName();
    if (extensions_.count(name) > 0) {
        Logger::warning("[ExtensionManager] Extension with " + name + " name has been already registered.");
        return;
    }
    extensions_[name] = extension;

    // The ID and the parent are set before the object is added to the store, because a store
    // delegate told of the addition may read the object's URI at once.
    extension->setObjectID(name);
    extension->setParentObject(&ZentrovaSDK::getInstance());
    ZentrovaObjectStore::getInstance().addObject(extension.get());
    ZentrovaObjectRegistry::getInstance().registerObjectType(ZVAnyMap{
        {OBJECT_TYPE_FIELD_TYPE, ZVAny("extension")},
        {OBJECT_TYPE_FIELD_SUBTYPE, ZVAny(name)},
        {OBJECT_TYPE_FIELD_DESCRIPTION, ZVAny(extension->getDescription())},
    });

    if (dynamicLoadActive_ && dynamicExtensionName_.empty())
        dynamicExtensionName_ = name;
    Logger::info("[ExtensionManager] Registered " + name + " extension.");
}

Result<void> ExtensionManager::initializeExtension(const std::string& name, const ZVAnyMap& config) {
    const auto found = extensions_.find(name);
    if (found == extensions_.end())
        return notFound(name);
    Extension& extension = *found->second;

    Result<void> result = extension.initialize(config);
    if (result.isError())
        return result;
    // Reached only when initialize succeeded, so a failed extension adds no node types.
    if (auto factory = extension.getNodeFactory())
        ZentrovaObjectFactory::addNodeFactory(std::move(factory));
    return result;
}

Result<void> ExtensionManager::deinitializeExtension(const std::string& name) {
    const auto found = extensions_.find(name);
    if (found == extensions_.end())
        return notFound(name);
    return found->second->deinitialize();
}

void ExtensionManager::deinitializeAllExtensions() {
    // This includes extensions that were registered but never initialised, so their deinitialize
    // must cope with that.
    for (const auto& [name, extension] : extensions_)
        (void)extension->deinitialize();
}

std::vector<std::string> ExtensionManager::getExtensionNames() const {
    std::vector<std::string> names;
    names.reserve(extensions_.size());
    for (const auto& entry : extensions_)
        names.push_back(entry.first);
    return names;
}

void ExtensionManager::beginDynamicExtensionLoad() {
    dynamicLoadActive_ = true;
    dynamicExtensionName_.clear();
}

std::string ExtensionManager::endDynamicExtensionLoad() {
    dynamicLoadActive_ = false;
    // The name is kept until the next begin clears it, so a repeated call returns the same one.
    return dynamicExtensionName_;
}

} // namespace zentrova
