#include <zentrova/platform/linux/LinuxPlatformInfoProvider.h>

#include <zentrova/core/FileSystem.h>
#include <zentrova/core/Logger.h>

#include <cerrno>
#include <cstring>

namespace zentrova {

namespace {

std::string makeTemporaryDirectory() {
    std::string path = filesystem::FileSystem::createPrivateTemporaryDirectory();
    if (path.empty())
        Logger::error(std::string("[LinuxPlatformInfoProvider] Could not create a temporary directory: ") +
                      std::strerror(errno));
    return path;
}

} // namespace

LinuxPlatformInfoProvider* LinuxPlatformInfoProvider::getInstance() {
    // Never destroyed: objects that outlive static destruction may still ask for it.
    static LinuxPlatformInfoProvider* const instance = new LinuxPlatformInfoProvider();
    return instance;
}

LinuxPlatformInfoProvider::LinuxPlatformInfoProvider() : temporaryDirectory_(makeTemporaryDirectory()) {}

const char* LinuxPlatformInfoProvider::getTemporaryDirectoryPath() const {
    return temporaryDirectory_.c_str();
}

std::string LinuxPlatformInfoProvider::getResourceDirectoryPath() const {
    std::lock_guard lock(resourceMutex_);
    return resourceDirectory_;
}

void LinuxPlatformInfoProvider::setResourceDirectoryPath(const std::string& path) {
    std::lock_guard lock(resourceMutex_);
    resourceDirectory_ = path;
}

} // namespace zentrova
