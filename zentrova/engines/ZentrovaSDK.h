#pragma once

#include <zentrova/objects/ZentrovaObject.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace zentrova {

// The base URL of the web service's REST endpoint (scheme and host, no path).
inline constexpr const char* ZENTROVA_DEFAULT_API_URL = "https://api.zentrova.io";

// The root of the object tree: a process-wide object with the ID "zentrova" and no parent, the
// parent of every engine and extension, holding the SDK-wide settings.
//
// It comes into being on first use, is filed in the object store at once and is deliberately
// never destroyed. No lock guards its settings: writers (start-up, setValue) are serialised by
// their callers; the initialised flag alone is read from any thread that builds nodes.
class ZentrovaSDK : public ZentrovaObject {
public:
    static ZentrovaSDK& getInstance();

    // True once start-up has completed. Any thread.
    static bool isInitialized();

    static std::string getVersionName();
    static uint32_t getBuildNumber();
    // The largest block any engine hands to a graph.
    static uint32_t getMaxNumberOfFrames();

    static std::string getTemporaryDirectoryPath();
    static std::string getHostAppVersion();
    static void setHostAppVersion(const std::string& version);
    static std::string getAppID();
    static std::string getAppSecret();
    static std::string getAPIUrl();

    // Creates the directory (one level) when it does not exist, then stores the path even when the
    // directory could not be created.
    void setTemporaryDirectoryPath(const std::string& path);

    // For tests, until start-up exists: sets the flag exactly as a completed start-up does, so
    // code that refuses to run before start-up (node construction) can be exercised. Start-up
    // itself replaces this.
    static void markInitializedForTesting();

private:
    ZentrovaSDK();

    std::atomic<bool> initialized_{false};
    std::string appID_;
    std::string appSecret_;
    std::string apiURL_ = ZENTROVA_DEFAULT_API_URL;
    std::string temporaryDirectoryPath_;
    std::string hostAppVersion_;
};

} // namespace zentrova
