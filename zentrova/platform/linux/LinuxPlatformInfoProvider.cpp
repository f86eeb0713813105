/*
 * Answers platform queries on Linux from one process-wide object: the temporary path comes from
 * ProcessTemporaryDirectory, the resource path from a string behind a mutex.
 */
#include <zentrova/platform/linux/LinuxPlatformInfoProvider.h>

#include <zentrova/platform/linux/ProcessTemporaryDirectory.h>

namespace zentrova {

LinuxPlatformInfoProvider* LinuxPlatformInfoProvider::getInstance() {
    // Never destroyed: objects that outlive static destruction may still ask for it.
    static LinuxPlatformInfoProvider* const instance = new LinuxPlatformInfoProvider();
    return instance;
}

LinuxPlatformInfoProvider::LinuxPlatformInfoProvider() = default;

const char* LinuxPlatformInfoProvider::getTemporaryDirectoryPath() const {
    return ProcessTemporaryDirectory::getPath().c_str();
}

std::string LinuxPlatformInfoProvider::getResourceDirectoryPath() const {
    // The string is copied out under the lock, so a later set cannot change what the caller holds.
    std::lock_guard lock(resourceMutex_);
    return resourceDirectory_;
}

void LinuxPlatformInfoProvider::setResourceDirectoryPath(const std::string& path) {
    std::lock_guard lock(resourceMutex_);
    resourceDirectory_ = path;
}

} // namespace zentrova
