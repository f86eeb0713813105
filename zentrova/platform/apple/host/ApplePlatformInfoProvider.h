#pragma once

#include <zentrova/core/PlatformInfoProvider.h>

#include <mutex>
#include <string>

namespace zentrova {

// The platform facts the core asks for, from the platform: the application's temporary directory
// (NSTemporaryDirectory, a private directory of mode 0700, read when first asked for and kept as it
// was then, trailing "/" included: the platform makes it on that first call, so a run that never
// asks makes nothing) and the resource directory of the main bundle (read
// on every call). SDK start-up installs it.
//
// One process-wide instance, made on first use and never destroyed, so the pointer the core keeps
// and the text it hands out stay valid until the process ends.
class ApplePlatformInfoProvider : public PlatformInfoProvider {
public:
    static ApplePlatformInfoProvider* getInstance();

    ApplePlatformInfoProvider(const ApplePlatformInfoProvider&) = delete;
    ApplePlatformInfoProvider& operator=(const ApplePlatformInfoProvider&) = delete;

    // The same text on every call; "" when the platform had no temporary directory to give.
    const char* getTemporaryDirectoryPath() const override;
    // Bundle::main().resourcePath(): "" while the application has no resources.
    std::string getResourceDirectoryPath() const override;

private:
    ApplePlatformInfoProvider();
    ~ApplePlatformInfoProvider() override = default;

    mutable std::once_flag temporaryDirectoryRead_;
    mutable std::string temporaryDirectory_;
};

} // namespace zentrova
