#include <zentrova/objects/ZentrovaRuntime.h>

#include <zentrova/core/ResourceLimits.h>
#include <zentrova/objects/AssetPathPolicy.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <limits>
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

std::optional<Error> ZentrovaRuntime::checkAssetSpace(uint64_t moreBytes, const std::vector<std::string>& paths) {
    const AssetPathPolicy* policy = assetPathPolicy.load(std::memory_order_acquire);
    if (policy == nullptr)
        return std::nullopt;
    return checkAssetSpace(*policy, moreBytes, paths);
}

std::optional<Error> ZentrovaRuntime::checkAssetSpace(const AssetPathPolicy& policy, uint64_t moreBytes,
                                                      const std::vector<std::string>& paths) {
    const uint64_t limit = ResourceLimits::get().maxOutputBytes;
    if (limit == 0)
        return std::nullopt;
    if (!paths.empty() && std::none_of(paths.begin(), paths.end(), [&policy](const std::string& path) {
            return policy.isPathWithinAssetDirectories(path);
        }))
        return std::nullopt;
    const uint64_t stored = policy.getStoredBytes();
    if (moreBytes <= limit && stored <= limit - moreBytes)
        return std::nullopt;
    const uint64_t total = stored + std::min(moreBytes, std::numeric_limits<uint64_t>::max() - stored);
    return Error{ResourceLimits::refusal("A total of " + std::to_string(total) +
                                             " bytes in the asset directories (@system, @user, @output)",
                                         std::to_string(limit) + " bytes", "maxOutputBytes")};
}

filesystem::OutputFile ZentrovaRuntime::createOutputFile(const std::string& checkedPath) {
    if (!areFilePathsRestricted())
        return filesystem::OutputFile::atPath(checkedPath);
    // The path was checked as text; a link or a rename since (or a dangling link, which the check
    // takes for a new name) must not carry the file outside: it is made below its asset directory.
    const AssetPathPolicy* policy = assetPathPolicy.load(std::memory_order_acquire);
    std::string name;
    ConfinedDirectory directory = policy != nullptr ? policy->openOutputDirectory(checkedPath, name) : ConfinedDirectory();
    if (!directory.isOpen()) {
        // Files of our own making directly in the SDK temporary directory, which checkFilePath
        // admits for them (no peer names a path there).
        std::string temporary = getTemporaryDirectoryPath();
        while (temporary.size() > 1 && temporary.back() == '/')
            temporary.pop_back();
        const std::size_t slash = checkedPath.rfind('/');
        if (!temporary.empty() && slash != std::string::npos && checkedPath.compare(0, slash, temporary) == 0 &&
            slash == temporary.size()) {
            directory = ConfinedDirectory(temporary);
            name = checkedPath.substr(slash + 1);
        }
    }
    return filesystem::OutputFile::inDirectory(std::move(directory), name);
}

bool ZentrovaRuntime::writeOutputFile(const std::string& checkedPath, const void* data, uint64_t size) {
    // What a file it replaces held is given back, so saving a recording again does not count twice.
    uint64_t replaced = 0;
    std::error_code error;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(checkedPath, error))) {
        const uintmax_t bytes = std::filesystem::file_size(checkedPath, error);
        replaced = error ? 0 : bytes;
    }
    if (const std::optional<Error> full = checkAssetSpace(size - std::min(size, replaced), {checkedPath})) {
        ResourceLimits::keepRefusal(full->message);
        return false;
    }
    filesystem::OutputFile file = createOutputFile(checkedPath);
    return file.write(data, size) && file.commit();
}

} // namespace zentrova
