/*
 * Forwards platform queries to one process-wide provider held in an atomic pointer. The release on
 * installing pairs with the acquire in the getters, so a thread that sees the provider sees it
 * fully built.
 */
#include <zentrova/core/PlatformInfo.h>

#include <atomic>

namespace zentrova {

namespace {
std::atomic<PlatformInfoProvider*> installedProvider{nullptr};
}

void PlatformInfo::setProvider(PlatformInfoProvider* provider) {
    PlatformInfoProvider* none = nullptr;
    // Succeeds only while the slot is null. The strong form cannot fail spuriously, which would
    // silently drop the first provider.
    installedProvider.compare_exchange_strong(none, provider, std::memory_order_acq_rel);
}

std::string PlatformInfo::getTemporaryDirectoryPath() {
    PlatformInfoProvider* provider = installedProvider.load(std::memory_order_acquire);
    if (provider == nullptr)
        return {};
    const char* path = provider->getTemporaryDirectoryPath();
    return path == nullptr ? std::string() : std::string(path);
}

std::string PlatformInfo::getResourceDirectoryPath() {
    PlatformInfoProvider* provider = installedProvider.load(std::memory_order_acquire);
    return provider == nullptr ? std::string() : provider->getResourceDirectoryPath();
}

} // namespace zentrova
