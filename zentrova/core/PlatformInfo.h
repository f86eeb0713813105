#pragma once

#include <zentrova/core/PlatformInfoProvider.h>

#include <string>

namespace zentrova {

// The one place where the core reads platform facts. No instances: one process-wide provider.
class PlatformInfo {
public:
    PlatformInfo() = delete;

    // Installs the provider unless one is installed already: the first one stays for the life of the
    // process. Not owned. Meant for SDK start-up, but safe from any thread.
    static void setProvider(PlatformInfoProvider* provider);

    // The provider's temporary directory, or "" without a provider. Never fails.
    static std::string getTemporaryDirectoryPath();

    // The provider's resource directory, or "" without a provider or without resources.
    static std::string getResourceDirectoryPath();
};

} // namespace zentrova
