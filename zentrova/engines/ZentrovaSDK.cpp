#include <zentrova/engines/ZentrovaSDK.h>

#include <zentrova/core/FileSystem.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

namespace zentrova {

namespace {

constexpr const char* VERSION_NAME = "1.0.0";
constexpr uint32_t BUILD_NUMBER = 1;
constexpr uint32_t MAX_NUMBER_OF_FRAMES = 48000;

} // namespace

ZentrovaSDK::ZentrovaSDK() : ZentrovaObject(ROOT_OBJECT_TYPE) {
    setObjectID(ROOT_OBJECT_ID);
}

ZentrovaSDK& ZentrovaSDK::getInstance() {
    // Never destroyed: engines, extensions and the object store may still refer to the root
    // while static objects are torn down at exit.
    static ZentrovaSDK* const instance = [] {
        auto* sdk = new ZentrovaSDK();
        sdk->setObjectID(ROOT_OBJECT_ID);
        sdk->setParentObject(nullptr);
        ZentrovaObjectStore::getInstance().addObject(sdk);
        return sdk;
    }();
    return *instance;
}

bool ZentrovaSDK::isInitialized() {
    return getInstance().initialized_.load(std::memory_order_acquire);
}

void ZentrovaSDK::markInitializedForTesting() {
    getInstance().initialized_.store(true, std::memory_order_release);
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
    return getInstance().temporaryDirectoryPath_;
}

std::string ZentrovaSDK::getHostAppVersion() {
    return getInstance().hostAppVersion_;
}

void ZentrovaSDK::setHostAppVersion(const std::string& version) {
    getInstance().hostAppVersion_ = version;
}

std::string ZentrovaSDK::getAppID() {
    return getInstance().appID_;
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
    temporaryDirectoryPath_ = path;
}

} // namespace zentrova
