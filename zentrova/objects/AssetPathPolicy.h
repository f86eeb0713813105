#pragma once

#include <zentrova/core/ConfinedDirectory.h>
#include <zentrova/core/Result.h>

#include <cstdint>
#include <string>

namespace zentrova {

class AssetSpace;

// What the file-path check needs from whoever owns the asset directories ("@system", "@user",
// "@output"). The SDK's asset manager implements it and hands itself to `ZentrovaRuntime` at
// start-up, so code below the engines can resolve and check paths without knowing the SDK.
// Implementations answer on any thread; their only state that changes after construction is the
// account of what the directories hold.
class AssetPathPolicy {
public:
    virtual ~AssetPathPolicy() = default;

    // An asset path of a known alias becomes its directory plus the rest, or an error when that
    // leaves the asset directories; any other text comes back unchanged.
    virtual Result<std::string> resolvePath(const std::string& path) const = 0;

    // The resolved path, or "Permission denied to use file path: " + it unless it lies inside the
    // asset directories or inside extraDirectory (when that is not empty).
    virtual Result<std::string> checkFilePath(const std::string& path, const std::string& extraDirectory) const = 0;

    // Whether a resolved path lies inside one of the asset directories (a directory counts as
    // inside itself).
    virtual bool isPathWithinAssetDirectories(const std::string& path) const = 0;

    // The account of the bytes the asset directories hold together and of the room writes under
    // way have reserved there (see AssetSpace); it lives as long as the policy.
    virtual AssetSpace& getAssetSpace() const = 0;

    // The directory that holds an output path (resolved), opened from the asset directory it lies
    // in down without following links, with the path's last component in `name`. Not open when the
    // path lies in no asset directory or names an asset directory itself.
    virtual ConfinedDirectory openOutputDirectory(const std::string& path, std::string& name) const = 0;
};

} // namespace zentrova
