/*
 * Answers the core's questions about paths from the platform's Foundation calls, caching one
 * answer behind a once-flag and looking the other up afresh.
 */
#include <zentrova/platform/apple/host/ApplePlatformInfoProvider.h>

#include <zentrova/platform/apple/host/ZVLogger.h>
#include <zentrova/platform/sim/foundation/Bundle.h>
#include <zentrova/platform/sim/foundation/NSTemporaryDirectory.h>

namespace zentrova {

ApplePlatformInfoProvider* ApplePlatformInfoProvider::getInstance() {
    static ApplePlatformInfoProvider* const instance = new ApplePlatformInfoProvider();
    return instance;
}

ApplePlatformInfoProvider::ApplePlatformInfoProvider() = default;

const char* ApplePlatformInfoProvider::getTemporaryDirectoryPath() const {
    std::call_once(temporaryDirectoryRead_, [this] {
        temporaryDirectory_ = sim::NSTemporaryDirectory();
        // An empty answer is kept too: the once-flag is spent, so the error is logged a single
        // time and later calls return "" without asking again.
        if (temporaryDirectory_.empty())
            ZVLogger::error("[ApplePlatformInfoProvider] The platform gave no temporary directory.");
    });
    return temporaryDirectory_.c_str();
}

std::string ApplePlatformInfoProvider::getResourceDirectoryPath() const {
    return sim::Bundle::main().resourcePath();
}

} // namespace zentrova
