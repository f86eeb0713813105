// The SDK root object's value keys and action handlers.

#include <zentrova/engines/ZentrovaSDK.h>

#include <zentrova/core/Logger.h>
#include <zentrova/engines/AssetManager.h>
#include <zentrova/engines/ExtensionManager.h>
#include <zentrova/engines/LazyAssetManager.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/objects/NodeTypeInfo.h>
#include <zentrova/objects/ObjectTypeInfoLookup.h>
#include <zentrova/objects/ZentrovaObjectRegistry.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

namespace zentrova {

namespace {

Error notInitialized() {
    return Error{"ZentrovaSDK has not been initialized yet."};
}

} // namespace

void ZentrovaSDK::registerMembers() {
    const ZVAnyMap typeInfo = getObjectTypeInfo();
    // No getters or setters: reads and writes of these keys reach this object's own getValue and
    // setValue.
    for (const char* name : {"versionName", "buildNumber", "appID", "logLevel", "tempDirPath", "isInitialized",
                             "androidNativeLibraryDir", "hostAppVersion"})
        registerProperty(name, getObjectProperty(typeInfo, name));

    using Handler = Result<ZVAny> (ZentrovaSDK::*)(const ZVAnyMap&);
    const std::pair<const char*, Handler> actions[] = {
        {"initialize", &ZentrovaSDK::handleInitialize},
        {"deinitialize", &ZentrovaSDK::handleDeinitialize},
        {"getEngineTypes", &ZentrovaSDK::handleGetEngineTypes},
        {"getNodeTypes", &ZentrovaSDK::handleGetNodeTypes},
        {"getObjectTypes", &ZentrovaSDK::handleGetObjectTypes},
        {"createEngine", &ZentrovaSDK::handleCreateEngine},
        {"destroyEngine", &ZentrovaSDK::handleDestroyEngine},
        {"resolveFilePath", &ZentrovaSDK::handleResolveFilePath},
        {"listAssetFiles", &ZentrovaSDK::handleListAssetFiles},
        {"downloadFile", &ZentrovaSDK::handleDownloadFile},
        {"uploadFile", &ZentrovaSDK::handleUploadFile},
        {"deleteFile", &ZentrovaSDK::handleDeleteFile},
    };
    for (const auto& [name, handler] : actions) {
        registerAction(name, getObjectAction(typeInfo, name),
                       [this, handler = handler](const ZVAnyMap& params) { return (this->*handler)(params); });
    }
    // "loadExtension" is declared in the type information but gets no handler: loading a library
    // named by a request would run code nobody checked.
}

Result<ZVAny> ZentrovaSDK::getValue(const std::string& key) {
    if (key == "isInitialized")
        return makeSuccess(ZVAny(isInitialized()));
    if (key == "tempDirPath")
        return makeSuccess(ZVAny(getTemporaryDirectoryPath()));
    if (key == "logLevel")
        return makeSuccess(ZVAny(logLevelToString(Logger::getLogLevel())));
    if (key == "appID")
        return makeSuccess(ZVAny(appID_)); // shares the text
    if (key == "apiURL")
        return makeSuccess(ZVAny(apiURL_));
    if (key == "versionName")
        return makeSuccess(ZVAny(getVersionName()));
    if (key == "buildNumber")
        return makeSuccess(ZVAny(getBuildNumber()));
    if (key == "maxNumberOfFrames")
        return makeSuccess(ZVAny(getMaxNumberOfFrames()));
    if (key == "engines")
        return makeSuccess(
            ZVAny(ZVAnyVector(ZentrovaObjectStore::getInstance().getObjectIDsForType("engine"))));
    if (key == "loadedExtensions")
        return makeSuccess(ZVAny(ZVAnyVector(ExtensionManager::getInstance().getExtensionNames())));
    if (key == "androidNativeLibraryDir")
        return makeSuccess(ZVAny(std::string()));
    if (key == "hostAppVersion")
        return makeSuccess(ZVAny(hostAppVersion_)); // shares the text
    // "appSecret" deliberately falls through to the invalid-key answer: values are readable by
    // every control peer, and the secret must not leave the process that was given it.
    return ZentrovaObject::getValue(key);
}

Result<void> ZentrovaSDK::setValue(const std::string& key, const ZVAny& value) {
    if (key == "tempDirPath") {
        std::string path = ZVAny::convert<std::string>(value);
        if (areFilePathsRestricted()) {
            // The temporary directory widens what checkFilePath admits, and setting it creates the
            // directory: an untrusted peer may only move it inside what it could reach anyway.
            const Result<std::string> allowed = checkTemporaryDirectoryPath(path);
            if (allowed.isError())
                return allowed.error();
            path = allowed.value();
        }
        setTemporaryDirectoryPath(path);
        return {};
    }
    if (key == "logLevel") {
        const std::string name = ZVAny::convert<std::string>(value);
        const std::optional<LogLevel> level = logLevelFromString(name);
        if (!level)
            return Error{"Invalid log level '" + name +
                         "'; expected one of none, error, warning, info, debug, trace."};
        Logger::setLogLevel(*level);
        return {};
    }
    if (key == "hostAppVersion") {
        // A text is kept as it came, shared with the request that set it; anything else is
        // converted to one.
        hostAppVersion_ = value.asText() != nullptr ? value : ZVAny(ZVAny::convert<std::string>(value));
        return {};
    }
    return ZentrovaObject::setValue(key, value);
}

bool ZentrovaSDK::answersValueAtOnce(ValueAccess access, const std::string& key) const {
    if (access == ValueAccess::Write)
        return key == "hostAppVersion" || key == "logLevel";
    // The temporary directory is read under the runtime's lock, the service address is copied and
    // the lists are made afresh; every other answer is a word, a fixed name, a shared text or a
    // refusal.
    return key != "tempDirPath" && key != "apiURL" && key != "engines" && key != "loadedExtensions";
}

Result<ZVAny> ZentrovaSDK::handleInitialize(const ZVAnyMap& params) {
    const Result<void> result = initialize(params);
    if (result.isError())
        return result.error();
    return makeSuccess(ZVAny(ROOT_OBJECT_ID));
}

Result<ZVAny> ZentrovaSDK::handleDeinitialize(const ZVAnyMap&) {
    return deinitialize().toAny();
}

Result<ZVAny> ZentrovaSDK::handleGetEngineTypes(const ZVAnyMap&) {
    return makeSuccess(ZVAny(ZVAnyVector(ZentrovaObjectFactory::getEngineTypes())));
}

Result<ZVAny> ZentrovaSDK::handleGetNodeTypes(const ZVAnyMap&) {
    ZVAnyVector types;
    for (const NodeTypeInfo& info : ZentrovaObjectFactory::getNodeTypes())
        types.push_back(ZVAny(info.toMap()));
    return makeSuccess(ZVAny(types));
}

Result<ZVAny> ZentrovaSDK::handleGetObjectTypes(const ZVAnyMap& params) {
    ZentrovaObjectRegistry& registry = ZentrovaObjectRegistry::getInstance();
    const std::vector<ZVAnyMap> types = params.hasKey("type")
                                            ? registry.getObjectTypesForType(params.get<std::string>("type"))
                                            : registry.getObjectTypes();
    ZVAnyVector merged;
    for (const ZVAnyMap& info : types)
        merged.push_back(ZVAny(mergeInheritedObjectTypeInfo(info)));
    return makeSuccess(ZVAny(merged));
}

Result<ZVAny> ZentrovaSDK::handleCreateEngine(const ZVAnyMap& params) {
    return createEngine(params).toAny();
}

Result<ZVAny> ZentrovaSDK::handleDestroyEngine(const ZVAnyMap& params) {
    if (!params.hasKey("engineID"))
        return Error{"Missing 'engineID' parameter in destroyEngine action."};
    return destroyEngine(params.get<std::string>("engineID")).toAny();
}

Result<ZVAny> ZentrovaSDK::handleResolveFilePath(const ZVAnyMap& params) {
    if (!params.hasKey("path"))
        return Error{"Missing 'path' parameter."};
    const std::string path = params.get<std::string>("path");
    if (assetManager_ == nullptr)
        return notInitialized();
    return assetManager_->resolvePath(path).toAny();
}

Result<ZVAny> ZentrovaSDK::handleListAssetFiles(const ZVAnyMap& params) {
    const AssetManager* assets = getAssetManager();
    if (assets == nullptr)
        return notInitialized();
    return assets->listFiles(params);
}

Result<ZVAny> ZentrovaSDK::handleDownloadFile(const ZVAnyMap& params) {
    const AssetManager* assets = getAssetManager();
    if (assets == nullptr)
        return notInitialized();
    return assets->downloadFile(params);
}

Result<ZVAny> ZentrovaSDK::handleUploadFile(const ZVAnyMap& params) {
    const AssetManager* assets = getAssetManager();
    if (assets == nullptr)
        return notInitialized();
    return assets->uploadFile(params);
}

Result<ZVAny> ZentrovaSDK::handleDeleteFile(const ZVAnyMap& params) {
    const AssetManager* assets = getAssetManager();
    if (assets == nullptr)
        return notInitialized();
    return assets->deleteFile(params);
}

} // namespace zentrova
