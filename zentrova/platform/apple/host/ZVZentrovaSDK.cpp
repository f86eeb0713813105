#include <zentrova/platform/apple/host/ZVZentrovaSDK.h>

#include <zentrova/engines/ZentrovaSDK.h>

#include <exception>
#include <limits>

namespace zentrova {

void ZVZentrovaSDK::initializeWithAppID(const char* appID, const char* appSecret) {
    try {
        ZentrovaSDK::initialize(appID, appSecret);
    } catch (const std::exception&) {
        // The SDK has logged "[ZentrovaSDK] Initialization failed: ..." already; the host learns of
        // the failure from the log, and its process goes on.
    }
}

std::string ZVZentrovaSDK::appID() {
    return ZentrovaSDK::getAppID();
}

std::string ZVZentrovaSDK::appSecret() {
    return ZentrovaSDK::getAppSecret();
}

std::string ZVZentrovaSDK::apiUrl() {
    return ZentrovaSDK::getAPIUrl();
}

std::string ZVZentrovaSDK::versionName() {
    return ZentrovaSDK::getVersionName();
}

int32_t ZVZentrovaSDK::buildNumber() {
    // The SDK counts builds unsigned; hosts read a signed word. Saturate rather than wrap.
    const uint32_t build = ZentrovaSDK::getBuildNumber();
    constexpr uint32_t largest = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(build > largest ? largest : build);
}

} // namespace zentrova
