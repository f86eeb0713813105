#pragma once

#include <zentrova/engines/AssetManager.h>
#include <zentrova/objects/AssetPathPolicy.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zentrova {

// The SDK's asset directories as the file-path check and the asset actions reach them: an
// AssetManager made when something first needs a directory, not before. Without directories of
// their own naming, the three lie in the SDK temporary directory, and a run that never uses an
// asset (a render of files to files) then makes neither them nor that directory.
//
// Until the manager is made, what needs no directory is answered without one: a path that is no
// asset path ("@...") resolves to itself, and no path lies inside the directories (nothing can be
// there: the temporary directory's name is chosen when it is made), so no output is counted
// against maxOutputBytes nor written through them. Anything else (an asset path, the account of
// what they hold, the checks of a restricted host) makes the manager first.
//
// Any thread; the manager is made once and lives as long as this object.
class LazyAssetManager : public AssetPathPolicy {
public:
    // A directory not given is "system", "user" or "output" in the SDK temporary directory, asked
    // for when the manager is made.
    LazyAssetManager(std::optional<std::string> systemAssetsDirectory, std::optional<std::string> userAssetsDirectory,
                     std::optional<std::string> outputAssetsDirectory);
    ~LazyAssetManager() override;

    // The manager, made now when it was not yet.
    const AssetManager& get() const;

    Result<std::string> resolvePath(const std::string& path) const override;
    Result<std::string> checkFilePath(const std::string& path, const std::string& extraDirectory) const override;
    bool isPathWithinAssetDirectories(const std::string& path) const override;
    AssetSpace& getAssetSpace() const override;
    ConfinedDirectory openOutputDirectory(const std::string& path, std::string& name) const override;

private:
    const std::optional<std::string> systemAssetsDirectory_;
    const std::optional<std::string> userAssetsDirectory_;
    const std::optional<std::string> outputAssetsDirectory_;
    mutable std::mutex making_;
    mutable std::unique_ptr<const AssetManager> manager_;
    // manager_ once made: read without the lock.
    mutable std::atomic<const AssetManager*> made_{nullptr};
};

} // namespace zentrova
