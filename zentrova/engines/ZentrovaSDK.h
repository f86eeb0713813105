#pragma once

#include <zentrova/core/ResourceLimits.h>
#include <zentrova/objects/AssetSpaceReservation.h>
#include <zentrova/objects/ZentrovaObject.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentrova {

class AssetManager;
class LazyAssetManager;

// The base URL of the web service's REST endpoint (scheme and host, no path), chosen at build time
// (CMake cache variable ZENTROVA_DEFAULT_API_URL).
#ifndef ZENTROVA_API_URL
#define ZENTROVA_API_URL "https://rooms.invalid"
#endif
inline constexpr const char* ZENTROVA_DEFAULT_API_URL = ZENTROVA_API_URL;

// The root of the object tree: a process-wide object with the ID "zentrova" and no parent, the
// parent of every engine and extension, holding the SDK-wide settings and the asset manager.
//
// It comes into being on first use, is filed in the object store at once and is deliberately
// never destroyed. Start-up moves it once from uninitialised to initialised; nothing leads back.
//
// No lock guards its settings: writers (start-up, setValue, engine creation) are serialised by
// their callers, the control threads. The initialised flag, the temporary directory and the
// file-path policy live in `ZentrovaRuntime` (objects/), where code below the engines reads them;
// the functions here of the same names answer from there, from any thread.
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
    // Reachable in code only: getValue refuses "appSecret" like an unknown key.
    static std::string getAppSecret();
    static std::string getAPIUrl();

    // Start-up from the two service settings; logs and throws std::runtime_error
    // "ZentrovaSDK initialization failed: " + message when start-up fails.
    static void initialize(const std::string& appID, const std::string& appSecret);
    static void initialize(const char* appID, const char* appSecret);

    // Runs the start-up steps in their fixed order; refused once it has succeeded. A key of the
    // wrong kind throws out of it, leaving the steps already done in place.
    Result<void> initialize(const ZVAnyMap& config);
    // De-initialises the extensions and nothing else: the SDK stays initialised.
    Result<void> deinitialize();
    // The engine description ("type", "objectID"/"id", "config"/"configuration", "properties");
    // answers the new engine's object ID.
    Result<std::string> createEngine(const ZVAnyMap& config);
    // An engine's URI or object ID; only objects of type "engine" are deleted.
    Result<void> destroyEngine(const std::string& engineID);

    // Creates the directory (one level) when it does not exist, then stores the path even when the
    // directory could not be created. The asset manager keeps its directories. Unchecked: the
    // value "tempDirPath" is checked first while the file-path policy is on (see setValue).
    void setTemporaryDirectoryPath(const std::string& path);

    // Null before start-up. Asking makes the asset directories where they were not made yet
    // (see LazyAssetManager).
    const AssetManager* getAssetManager() const;

    // What requests may make the SDK create or hold (engines alive, nodes per graph, decoded
    // audio, render length, ...): none by default; the control server sets its own when it starts.
    // Any thread.
    static void setResourceLimits(const ResourceLimits::Settings& limits);
    static ResourceLimits::Settings getResourceLimits();
    // The limit on bytes in the asset directories together ("@system", "@user" and "@output";
    // maxOutputBytes): no value while a write leaving `bytes` in its files fits beside what the
    // directories hold, the files it replaces included until it is over (or no limit is set), else
    // the refusal. Files written to `paths` count only when
    // they lie in an asset directory; with no paths given the bytes count. What the directories hold is a
    // running account (AssetSpace), with the room of writes under way reserved in it
    // (ZentrovaRuntime::reserveAssetSpace). Any thread but the audio thread. reserveOutputSpace admits a
    // write: the room stays reserved in `reservation` until the write is over; checkOutputSpace only tests.
    static std::optional<Error> reserveOutputSpace(uint64_t bytes, const std::vector<std::string>& paths,
                                                   AssetSpaceReservation& reservation);
    static std::optional<Error> checkOutputSpace(uint64_t bytes, const std::vector<std::string>& paths = {});

    // The file-path policy. Off by default, for in-process hosts that pass their own paths; the
    // control server turns it on because its peers are not trusted. While on, every file path an
    // object takes from configuration, properties or actions must lie inside the asset
    // directories (or the SDK temporary directory, for temporary files). Any thread.
    static void setFilePathsRestricted(bool restricted);
    static bool areFilePathsRestricted();

    // Strict reading of what engines and graphs are created from (off by default, where unknown
    // keys are logged or ignored and setters take what they can convert): unknown keys of an
    // engine, graph, node or connection, unknown properties and configuration keys of a type,
    // values of the wrong type, nodes without an ID, duplicate node IDs and connections to no node
    // are refused by name, before anything is built. A number outside the type information's
    // "min"/"max" is taken (ZentrovaObjectFactory::checkEngineDescription lists them for a warning). For hosts that read
    // descriptions written by people (`zentrova render`, `play`). Any thread.
    static void setStrictReading(bool strict);
    static bool isStrictReading();

    // The one check for objects that take file paths, called as they take them: resolves an asset
    // path ("@output/take.wav"; refused when it leaves the asset directories) and, while the policy
    // is on, refuses with "Permission denied to use file path: " + path any path outside the asset
    // directories (or the temporary directory, when temporaryFile is true). Answers the path to use.
    static Result<std::string> checkFilePath(const std::string& path, bool temporaryFile = false);

    Result<void> setValue(const std::string& key, const ZVAny& value) override;
    // Set at once: "hostAppVersion" (a text stored as it came) and "logLevel" (an atomic word);
    // "tempDirPath" creates a directory. Read at once: every key but the path read from the
    // runtime, the service address and the lists made on each read; the texts it stores
    // ("hostAppVersion", "appID", which a peer may make any length) are handed on shared, never
    // copied.
    bool answersValueAtOnce(ValueAccess access, const std::string& key) const override;
    Result<ZVAny> getValue(const std::string& key) override;

    // The root's type information; its "subtype" is OBJECT_SUBTYPE.
    static constexpr const char* OBJECT_SUBTYPE = "Zentrova.SDK";
    static ZVAnyMap getObjectTypeInfo();

    // For tests that need nodes without a full start-up: sets the flag as a completed start-up does.
    static void markInitializedForTesting();

private:
    ZentrovaSDK();
    ~ZentrovaSDK() override;

    void registerMembers();
    // While the file-path policy is on, a new temporary directory must lie inside the asset
    // directories or the current temporary directory: the path to use (an asset path resolved),
    // or "Permission denied to resolve path: " + path.
    Result<std::string> checkTemporaryDirectoryPath(const std::string& path) const;
    Result<ZVAny> handleInitialize(const ZVAnyMap& params);
    Result<ZVAny> handleDeinitialize(const ZVAnyMap& params);
    Result<ZVAny> handleGetEngineTypes(const ZVAnyMap& params);
    Result<ZVAny> handleGetNodeTypes(const ZVAnyMap& params);
    Result<ZVAny> handleGetObjectTypes(const ZVAnyMap& params);
    Result<ZVAny> handleCreateEngine(const ZVAnyMap& params);
    Result<ZVAny> handleDestroyEngine(const ZVAnyMap& params);
    Result<ZVAny> handleResolveFilePath(const ZVAnyMap& params);
    Result<ZVAny> handleListAssetFiles(const ZVAnyMap& params);
    Result<ZVAny> handleDownloadFile(const ZVAnyMap& params);
    Result<ZVAny> handleUploadFile(const ZVAnyMap& params);
    Result<ZVAny> handleDeleteFile(const ZVAnyMap& params);

    ZVAny appID_ = ZVAny(std::string()); // shared by every read, as hostAppVersion_
    std::string appSecret_;
    std::string apiURL_ = ZENTROVA_DEFAULT_API_URL;
    // Held as a value so that every read shares the text rather than copying it: a peer may set
    // it megabytes long, and a copy per read would make each read cost the thread that answers
    // every session's requests as much as the text.
    ZVAny hostAppVersion_ = ZVAny(std::string());
    std::unique_ptr<LazyAssetManager> assetManager_;
};

} // namespace zentrova
