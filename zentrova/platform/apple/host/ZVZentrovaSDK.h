#pragma once

#include <cstdint>
#include <string>

namespace zentrova {

// The SDK's set-up for hosts with the rooms web service's two settings, and what it reads back.
// Class methods only; the settings live in the SDK object. Texts are UTF-8.
class ZVZentrovaSDK {
public:
    ZVZentrovaSDK() = delete;

    // Starts the SDK with {"appID", "appSecret"} (null texts count as empty). Answers nothing: a
    // failed start-up (a second call, for instance) is logged by the SDK at error level and goes
    // no further; it never ends the host process.
    static void initializeWithAppID(const char* appID, const char* appSecret);

    // Empty until given at start-up.
    static std::string appID();
    static std::string appSecret();
    // The rooms web service's base URL (the build's ZENTROVA_DEFAULT_API_URL).
    static std::string apiUrl();
    // "1.0.0" and 1, before and after start-up.
    static std::string versionName();
    static int32_t buildNumber();
};

} // namespace zentrova
