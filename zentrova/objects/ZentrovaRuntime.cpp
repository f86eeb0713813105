#include <zentrova/objects/ZentrovaRuntime.h>

#include <zentrova/objects/AssetPathPolicy.h>

#include <atomic>
#include <mutex>

namespace zentrova {

namespace {

std::atomic<bool> initialized{false};
std::atomic<bool> filePathsRestricted{false};
std::atomic<const AssetPathPolicy*> assetPathPolicy{nullptr};

// Never destroyed, so objects that die during static destruction can still ask.
struct TemporaryDirectory {
    std::mutex mutex;
    std::string path;
};

TemporaryDirectory& temporaryDirectory() {
    static auto* directory = new TemporaryDirectory();
    return *directory;
}

} // namespace

bool ZentrovaRuntime::isInitialized() {
    return initialized.load(std::memory_order_acquire);
}

void ZentrovaRuntime::setInitialized() {
    initialized.store(true, std::memory_order_release);
}

std::string ZentrovaRuntime::getTemporaryDirectoryPath() {
    TemporaryDirectory& directory = temporaryDirectory();
    const std::lock_guard<std::mutex> lock(directory.mutex);
    return directory.path;
}

void ZentrovaRuntime::setTemporaryDirectoryPath(const std::string& path) {
    TemporaryDirectory& directory = temporaryDirectory();
    const std::lock_guard<std::mutex> lock(directory.mutex);
    directory.path = path;
}

void ZentrovaRuntime::setAssetPathPolicy(const AssetPathPolicy* policy) {
    assetPathPolicy.store(policy, std::memory_order_release);
}

void ZentrovaRuntime::setFilePathsRestricted(bool restricted) {
    filePathsRestricted.store(restricted, std::memory_order_release);
}

bool ZentrovaRuntime::areFilePathsRestricted() {
    return filePathsRestricted.load(std::memory_order_acquire);
}

Result<std::string> ZentrovaRuntime::resolveFilePath(const std::string& path) {
    const AssetPathPolicy* policy = assetPathPolicy.load(std::memory_order_acquire);
    if (policy == nullptr)
        return path;
    return policy->resolvePath(path);
}

Result<std::string> ZentrovaRuntime::checkFilePath(const std::string& path, bool temporaryFile) {
    const AssetPathPolicy* policy = assetPathPolicy.load(std::memory_order_acquire);
    const bool restricted = areFilePathsRestricted();
    if (policy == nullptr) {
        if (restricted)
            return Error{"Permission denied to use file path: " + path};
        return path;
    }
    const Result<std::string> resolved = policy->resolvePath(path);
    if (resolved.isError() || !restricted)
        return resolved;
    return policy->checkFilePath(resolved.value(), temporaryFile ? getTemporaryDirectoryPath() : std::string());
}

} // namespace zentrova
