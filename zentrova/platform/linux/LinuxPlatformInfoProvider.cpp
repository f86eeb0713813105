#include <zentrova/platform/linux/LinuxPlatformInfoProvider.h>

#include <zentrova/core/Logger.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zentrova {

namespace {

std::string makePrivateDirectoryUnder(std::string base) {
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::string pattern = (base == "/" ? "" : base) + "/zentrova-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp picks an unused name and creates it with mode 0700 in one step.
    if (::mkdtemp(buffer.data()) == nullptr)
        return {};
    return std::string(buffer.data());
}

std::string makeTemporaryDirectory() {
    const char* fromEnvironment = std::getenv("TMPDIR");
    if (fromEnvironment != nullptr && fromEnvironment[0] == '/') {
        std::string path = makePrivateDirectoryUnder(fromEnvironment);
        if (!path.empty())
            return path;
    }
    std::string path = makePrivateDirectoryUnder("/tmp");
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
