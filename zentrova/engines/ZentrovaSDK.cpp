/*
 * Holds the process-wide root object, starts the SDK once, and creates and destroys engines on
 * behalf of callers who know them by ID. Start-up is one fixed sequence: service settings,
 * logging, temporary directory, asset manager, extensions, type registration and factories, and
 * finally the initialised flag, which the engine functions test before anything else. Several
 * static functions only pass on to the root object, ZentrovaRuntime, ObjectCreationMap or
 * ResourceLimits. createEngine hands out an ID and no pointer; destroyEngine looks the engine up
 * by it in the object store and deletes it.
 */
#include <zentrova/engines/ZentrovaSDK.h>

#include <zentrova/core/ConsoleLogDestination.h>
#include <zentrova/core/EndedRunsCleanup.h>
#include <zentrova/core/FileSystem.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/engines/AssetManager.h>
#include <zentrova/engines/LazyAssetManager.h>
#include <zentrova/engines/BuiltInComponents.h>
#include <zentrova/engines/Engine.h>
#include <zentrova/engines/ExtensionManager.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/objects/ObjectCreationMap.h>
#include <zentrova/objects/ZentrovaObjectRegistry.h>
#include <zentrova/objects/ZentrovaObjectStore.h>
#include <zentrova/objects/ZentrovaRuntime.h>

#include <optional>
#include <stdexcept>

namespace zentrova {

namespace {

constexpr const char* VERSION_NAME = ZENTROVA_VERSION_NAME;
constexpr uint32_t BUILD_NUMBER = 1;
constexpr uint32_t MAX_NUMBER_OF_FRAMES = 48000;

Error notInitialized() {
    return Error{"ZentrovaSDK has not been initialized yet."};
}

// The text of an optional configuration key; a value that is not text throws.
void readText(const ZVAnyMap& config, const char* key, std::string& target) {
    // An absent key leaves `target` as it was: a retried start-up without "appSecret" keeps the
    // one an earlier attempt stored.
    if (config.hasKey(key))
        target = config.get<std::string>(key);
}

} // namespace

ZentrovaSDK::ZentrovaSDK() : ZentrovaObject(ROOT_OBJECT_TYPE) {
    setObjectID(ROOT_OBJECT_ID);
    registerMembers();
}

ZentrovaSDK::~ZentrovaSDK() = default;

ZentrovaSDK& ZentrovaSDK::getInstance() {
    // Never destroyed: engines, extensions and the object store may still refer to the root
    // while static objects are torn down at exit.
    static ZentrovaSDK* const instance = [] {
        // The language runs this initialiser once even when several threads ask first at the same
        // moment, and the others wait until the root is filed. Nothing called from here may ask
        // for getInstance() itself, because entering the initialisation of the same static again
        // is undefined.
        auto* sdk = new ZentrovaSDK();
        sdk->setObjectID(ROOT_OBJECT_ID);
        sdk->setParentObject(nullptr);
        ZentrovaObjectStore::getInstance().addObject(sdk);
        return sdk;
    }();
    return *instance;
}

bool ZentrovaSDK::isInitialized() {
    // Asking also brings the root object into being, as every other SDK call does.
    getInstance();
    return ZentrovaRuntime::isInitialized();
}

void ZentrovaSDK::markInitializedForTesting() {
    ZentrovaRuntime::setInitialized();
}

std::string ZentrovaSDK::getVersionName() {
    return VERSION_NAME;
}

uint32_t ZentrovaSDK::getBuildNumber() {
    return BUILD_NUMBER;
}

uint32_t ZentrovaSDK::getMaxNumberOfFrames() {
    return MAX_NUMBER_OF_FRAMES;
}

std::string ZentrovaSDK::getTemporaryDirectoryPath() {
    return ZentrovaRuntime::getTemporaryDirectoryPath();
}

std::string ZentrovaSDK::getHostAppVersion() {
    // The dereference relies on the member holding text. It starts as an empty text, and whatever
    // is assigned to it must be text too; the same goes for `appID_`.
    return *getInstance().hostAppVersion_.asText();
}

void ZentrovaSDK::setHostAppVersion(const std::string& version) {
    getInstance().hostAppVersion_ = ZVAny(version);
}

std::string ZentrovaSDK::getAppID() {
    return *getInstance().appID_.asText();
}

std::string ZentrovaSDK::getAppSecret() {
    return getInstance().appSecret_;
}

std::string ZentrovaSDK::getAPIUrl() {
    return getInstance().apiURL_;
}

void ZentrovaSDK::setTemporaryDirectoryPath(const std::string& path) {
    using filesystem::FileSystem;
    // A directory that cannot be made is reported later, by whoever writes into it.
    if (!FileSystem::fileExists(path))
        FileSystem::createDirectory(path);
    ZentrovaRuntime::setTemporaryDirectoryPath(path);
}

const AssetManager* ZentrovaSDK::getAssetManager() const {
    return assetManager_ == nullptr ? nullptr : &assetManager_->get();
}

void ZentrovaSDK::setStrictReading(bool strict) {
    ObjectCreationMap::setStrictReading(strict);
}

bool ZentrovaSDK::isStrictReading() {
    return ObjectCreationMap::isStrictReading();
}

void ZentrovaSDK::setFilePathsRestricted(bool restricted) {
    ZentrovaRuntime::setFilePathsRestricted(restricted);
}

bool ZentrovaSDK::areFilePathsRestricted() {
    return ZentrovaRuntime::areFilePathsRestricted();
}

Result<std::string> ZentrovaSDK::checkFilePath(const std::string& path, bool temporaryFile) {
    return ZentrovaRuntime::checkFilePath(path, temporaryFile);
}

Result<std::string> ZentrovaSDK::checkTemporaryDirectoryPath(const std::string& path) const {
    const AssetManager* assets = getAssetManager();
    // Without an asset manager, that is before start-up, there are no directories to measure the
    // path against, so the answer is a refusal.
    if (assets == nullptr)
        return Error{"Permission denied to resolve path: " + path};
    // Resolved before it is judged, because an asset path such as "@output/tmp" says nothing about
    // its place until it has become a real path.
    const Result<std::string> resolved = assets->resolvePath(path);
    if (resolved.isError())
        return resolved;
    // Lying in either place is enough. With "/data/a" as the current temporary directory,
    // "/data/a/b" is accepted, while "/data/b" is refused unless an asset directory contains it.
    // The policy flag is not consulted here; whoever calls this has decided that the check
    // applies.
    if (!assets->isPathWithinAssetDirectories(resolved.value()) &&
        !AssetManager::isPathWithinDirectory(resolved.value(), getTemporaryDirectoryPath()))
        return Error{"Permission denied to resolve path: " + assets->messagePath(path, resolved.value())};
    return resolved;
}

void ZentrovaSDK::initialize(const std::string& appID, const std::string& appSecret) {
    const Result<void> result = getInstance().initialize(ZVAnyMap{{"appID", appID}, {"appSecret", appSecret}});
    if (result.isError()) {
        Logger::error("[ZentrovaSDK] Initialization failed: " + result.error().message);
        throw std::runtime_error("ZentrovaSDK initialization failed: " + result.error().message);
    }
}

void ZentrovaSDK::initialize(const char* appID, const char* appSecret) {
    // Building a std::string from a null pointer is undefined, so null is turned into an empty
    // text first.
    initialize(std::string(appID != nullptr ? appID : ""), std::string(appSecret != nullptr ? appSecret : ""));
}

Result<void> ZentrovaSDK::initialize(const ZVAnyMap& configuration) {
    // The flag is set only at the end, so a start-up that threw midway passes this test when tried
    // again and runs all its steps anew, over whatever the first attempt left behind.
    if (ZentrovaRuntime::isInitialized())
        return Error{"ZentrovaSDK has already been initialized."};
    const ZVAnyMap config = configuration;

    if (config.hasKey("appID"))
        appID_ = ZVAny(config.get<std::string>("appID"));
    readText(config, "appSecret", appSecret_);

    // A destination the host has set is kept. The console steps in only when there is none, and
    // early enough for the messages of the later steps.
    if (Logger::getLogDestination() == nullptr)
        Logger::setLogDestination(&ConsoleLogDestination::getInstance());
    BuiltInComponents::installPlatformInfoProvider();

    // The platform's temporary directory is made when something first asks for it (a recorder's
    // temporary recording, an asset): a run that needs none leaves the temporary folder untouched.
    // One named here is the host's own choice, made now, and the scratch that ended runs left in
    // it goes now (the platform's own folder is looked through as its directory is made).
    std::string temporaryDirectory;
    readText(config, "tempDirPath", temporaryDirectory);
    // An empty "tempDirPath" counts the same as none.
    if (temporaryDirectory.empty()) {
        ZentrovaRuntime::usePlatformTemporaryDirectory();
    } else {
        // Must come before the asset manager, whose directories lie in the temporary directory
        // unless named and may be made a few lines below.
        setTemporaryDirectoryPath(temporaryDirectory);
        filesystem::EndedRunsCleanup::removeLeftoversIn(temporaryDirectory);
    }

    // A directory the configuration names stands as named; the others lie in the temporary directory.
    const auto given = [&config](const char* key) {
        // Keeps "not given" apart from "given but empty": an absent key answers no value, while a
        // key with an empty text answers that text and counts as named.
        std::optional<std::string> path;
        if (config.hasKey(key))
            readText(config, key, path.emplace());
        return path;
    };
    const std::optional<std::string> systemPath = given("systemAssetsDirPath");
    const std::optional<std::string> userPath = given("userAssetsDirPath");
    const std::optional<std::string> outputPath = given("outputAssetsDirPath");
    // The file-path check of lower areas asks the new manager before a retried start-up lets the
    // previous one go.
    auto assetManager = std::make_unique<LazyAssetManager>(systemPath, userPath, outputPath);
    // Directories a host names are made at start-up, as before any use: only the three in a
    // temporary directory not yet made wait for their first use.
    if (!temporaryDirectory.empty() || systemPath || userPath || outputPath)
        assetManager->get();
    ZentrovaRuntime::setAssetPathPolicy(assetManager.get());
    // After the swap the local variable holds the manager of an earlier, failed attempt, or null
    // on the first one, and frees it when this function is left. The pointer given to the runtime
    // stays valid, since the swap moves only ownership and not the object.
    assetManager_.swap(assetManager);

    // Extensions run while the initialised flag is still off, so one that calls createEngine here
    // is refused. They also run before the built-in factories are added: a factory an extension
    // adds is asked first for a type without a prefix, and if it takes the built-in prefix, the
    // built-in one is dropped.
    if (config.hasKey("extensions")) {
        const ZVAnyMap extensions = ZVAny::convert<ZVAnyMap>(config.getAny("extensions"));
        for (const auto& [name, value] : extensions) {
            // An extension that answers an error is logged, and the rest still get their turn. A
            // value that is not a map throws instead and ends the start-up.
            const Result<void> result =
                ExtensionManager::getInstance().initializeExtension(name, ZVAny::convert<ZVAnyMap>(value));
            if (result.isSuccess())
                Logger::info("[ZentrovaSDK] Initialized extension '" + name + "'.");
            else
                Logger::error("[ZentrovaSDK] Failed to initialize extension '" + name + "': " + result.error().message);
        }
    }

    ZentrovaObjectRegistry& registry = ZentrovaObjectRegistry::getInstance();
    registry.setBaseTypeInfoBuilder("Engine", &Engine::getObjectTypeInfo);
    // Type information is built when a listing first asks for it.
    registry.registerObjectType(ROOT_OBJECT_TYPE, OBJECT_SUBTYPE, &ZentrovaSDK::getObjectTypeInfo);
    ZentrovaObjectFactory::addAudioEngineFactory(BuiltInComponents::createAudioEngineFactory());
    registry.setBaseTypeInfoBuilder("AudioGraph", &AudioGraph::getObjectTypeInfo);
    registry.registerObjectType(AudioGraph::OBJECT_TYPE, AudioGraph::OBJECT_SUBTYPE, &AudioGraph::getObjectTypeInfo);
    ZentrovaObjectFactory::addNodeFactory(BuiltInComponents::createNodeFactory());

    // From here on initialize refuses, and the engine functions stop answering that the SDK has
    // not been initialised.
    ZentrovaRuntime::setInitialized();
    Logger::info("[ZentrovaSDK] Initialized Zentrova SDK");
    return {};
}

Result<void> ZentrovaSDK::deinitialize() {
    if (!isInitialized())
        return notInitialized();
    // The initialised flag is not cleared, so a second call gets here again, and initialize stays
    // refused afterwards.
    ExtensionManager::getInstance().deinitializeAllExtensions();
    return {};
}

Result<std::string> ZentrovaSDK::createEngine(const ZVAnyMap& config) {
    if (!isInitialized())
        return notInitialized();
    // A limit of 0 means none. With a limit of 4, three living engines let a fourth through, and
    // four refuse the next. The count is taken before anything is built, so a refusal costs no
    // construction.
    if (const uint32_t limit = ResourceLimits::get().maxEngines; limit != 0 && Engine::getNumberOfEnginesAlive() >= limit)
        return Error{"Could not create engine: " + ResourceLimits::refusal("One more engine",
                                                                           std::to_string(limit) + " engines alive at once",
                                                                           "maxEngines")};
    const Result<ZentrovaObject*> created = ZentrovaObjectFactory::createEngine(config);
    if (created.isError())
        return Error{"Could not create engine: " + created.error().message};
    // Read back from the engine and not from `config`, which may name no ID, in which case the
    // factory drew one. The pointer is dropped on return, so the engine is reached through the
    // object store from then on.
    const Result<ZVAny> objectID = created.value()->getValue("objectID");
    if (objectID.isError())
        return objectID.error();
    return ZVAny::convert<std::string>(objectID.value());
}

void ZentrovaSDK::setResourceLimits(const ResourceLimits::Settings& limits) {
    ResourceLimits::set(limits);
}

ResourceLimits::Settings ZentrovaSDK::getResourceLimits() {
    return ResourceLimits::get();
}

std::optional<Error> ZentrovaSDK::reserveOutputSpace(uint64_t bytes, const std::vector<std::string>& paths,
                                                     AssetSpaceReservation& reservation) {
    return ZentrovaRuntime::reserveAssetSpace(bytes, paths, reservation);
}

std::optional<Error> ZentrovaSDK::checkOutputSpace(uint64_t bytes, const std::vector<std::string>& paths) {
    return ZentrovaRuntime::checkAssetSpace(bytes, paths);
}

Result<void> ZentrovaSDK::destroyEngine(const std::string& engineID) {
    if (!isInitialized())
        return notInitialized();
    ZentrovaObjectStore& store = ZentrovaObjectStore::getInstance();
    ZentrovaObject* object = store.findObjectByURI(engineID).value_or(nullptr);
    // The store holds other objects too, the root among them, and this test keeps them from being
    // deleted by their ID.
    if (object == nullptr || object->getObjectType() != "engine")
        return Error{"Could not find engine with ID: " + engineID};
    // The engine may object to being destroyed, and its error is handed on with nothing changed.
    // An object of type "engine" that is not derived from Engine is not asked.
    if (auto* engine = dynamic_cast<Engine*>(object)) {
        const Result<void> allowed = engine->canBeDestroyed();
        if (allowed.isError())
            return allowed.error();
    }
    // Taken out of the store before it is deleted, so no lookup can find an object that is being
    // torn down. The store only indexes, so the delete has to follow here.
    store.deleteObject(object);
    delete object;
    return {};
}

} // namespace zentrova
