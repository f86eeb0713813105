/*
 * Puts off building an AssetManager until a call needs one, then forwards to it. get() builds it
 * under a mutex and publishes its address in an atomic pointer, which the other methods load to
 * tell whether it exists. isPathWithinAssetDirectories and openOutputDirectory never build it
 * themselves.
 */
#include <zentrova/engines/LazyAssetManager.h>

#include <zentrova/objects/ZentrovaRuntime.h>

#include <utility>

namespace zentrova {

namespace {

std::string inTemporaryDirectory(const std::string& name) {
    const std::string directory = ZentrovaRuntime::getTemporaryDirectoryPath();
    // With no directory the bare name is returned, a relative path. Otherwise a slash is added
    // only when missing: "/tmp/x" and "/tmp/x/" both give "/tmp/x/system".
    if (directory.empty())
        return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

} // namespace

LazyAssetManager::LazyAssetManager(std::optional<std::string> systemAssetsDirectory,
                                   std::optional<std::string> userAssetsDirectory,
                                   std::optional<std::string> outputAssetsDirectory)
    : systemAssetsDirectory_(std::move(systemAssetsDirectory)), userAssetsDirectory_(std::move(userAssetsDirectory)),
      outputAssetsDirectory_(std::move(outputAssetsDirectory)) {}

LazyAssetManager::~LazyAssetManager() = default;

const AssetManager& LazyAssetManager::get() const {
    if (const AssetManager* made = made_.load(std::memory_order_acquire))
        return *made;
    const std::lock_guard<std::mutex> lock(making_);
    // Checked again under the lock, since another thread may have built the manager after the load
    // above. If building throws, nothing is stored and the next call tries again.
    if (manager_ == nullptr) {
        const auto orDefault = [](const std::optional<std::string>& given, const char* name) {
            return given.has_value() ? *given : inTemporaryDirectory(name);
        };
        manager_ = std::make_unique<const AssetManager>(orDefault(systemAssetsDirectory_, "system"),
                                                        orDefault(userAssetsDirectory_, "user"),
                                                        orDefault(outputAssetsDirectory_, "output"));
        // Published last, with release order, so a thread that acquires the pointer sees a fully
        // built manager.
        made_.store(manager_.get(), std::memory_order_release);
    }
    return *manager_;
}

Result<std::string> LazyAssetManager::resolvePath(const std::string& path) const {
    // The empty test must precede front(), which needs a character. Once a manager exists, plain
    // paths go through it too.
    if (made_.load(std::memory_order_acquire) == nullptr && (path.empty() || path.front() != '@'))
        return path;
    return get().resolvePath(path);
}

Result<std::string> LazyAssetManager::checkFilePath(const std::string& path, const std::string& extraDirectory) const {
    return get().checkFilePath(path, extraDirectory);
}

bool LazyAssetManager::isPathWithinAssetDirectories(const std::string& path) const {
    const AssetManager* made = made_.load(std::memory_order_acquire);
    return made != nullptr && made->isPathWithinAssetDirectories(path);
}

AssetSpace& LazyAssetManager::getAssetSpace() const {
    return get().getAssetSpace();
}

ConfinedDirectory LazyAssetManager::openOutputDirectory(const std::string& path, std::string& name) const {
    if (const AssetManager* made = made_.load(std::memory_order_acquire))
        return made->openOutputDirectory(path, name);
    // Cleared so the caller keeps no stale name beside the default-constructed directory.
    name.clear();
    return ConfinedDirectory();
}

} // namespace zentrova
