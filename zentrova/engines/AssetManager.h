#pragma once

#include <zentrova/core/Result.h>
#include <zentrova/core/ZVAny.h>
#include <zentrova/engines/AssetPathResolver.h>
#include <zentrova/engines/FileInfo.h>
#include <zentrova/objects/AssetPathPolicy.h>
#include <zentrova/objects/AssetSpace.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zentrova {

// Controlled access to the three asset directories (system, user, output) for the SDK object's
// asset actions, which arrive from hosts and, through the control server, from remote peers.
//
// Every operation resolves its "path" parameter ("@output/take.wav" or a plain path) and refuses
// it unless it lies inside one of the directories. Containment is decided once, on canonical forms
// (links and ".." followed as the kernel would); the operation then opens that asset directory
// and walks down to the canonical target through descriptors without following links, so neither
// a link nor ".." nor a link swapped in while the operation runs can reach outside.
// Delete, download and upload touch regular files only, never a directory or an alias root.
//
// The directories are fixed at construction; operations may run on any thread. Their one shared
// state is the account of what the directories hold (AssetSpace: walked once at construction, at
// SDK start-up or the first use of an asset (LazyAssetManager), then kept up by uploads and deletes), through which every write is admitted
// under the limit maxOutputBytes. Concurrent operations on the same file are not coordinated, but
// an upload never leaves a half-written target: it writes a private sibling and renames it over
// the name, so a reader sees the old file or the new one whole.
//
// Files still being written (PartialUpload names) are nobody's asset: every operation refuses a
// path that names one, as the HTTP routes do.
//
// As the `AssetPathPolicy` that start-up hands to `ZentrovaRuntime`, it also answers the file-path
// check of nodes and media, which may not include the engines.
class AssetManager : public AssetPathPolicy {
public:
    // 512 MiB: the largest upload the control protocol admits.
    static constexpr uint32_t MAX_UPLOAD_SIZE = 536870912;
    // Downloads travel as Base64 inside one JSON-RPC reply; larger files are for HTTP.
    static constexpr uint64_t MAX_DOWNLOAD_SIZE = 64ull * 1024 * 1024;

    // Creates each missing directory (one level; failures are logged, never fatal) and registers
    // the aliases "system", "user" and "output".
    AssetManager(const std::string& systemAssetsDirectory, const std::string& userAssetsDirectory,
                 const std::string& outputAssetsDirectory);
    ~AssetManager() override;

    static void createAssetsDirectoryIfNeeded(const std::string& path);

    // An asset path of a known alias becomes its directory plus the rest, lexically normalised;
    // when that lies outside the asset directories: "Permission denied to resolve path: " + the
    // path as messages show it (below). Any other text comes back unchanged (the file-path check
    // decides about plain paths).
    Result<std::string> resolvePath(const std::string& path) const override;

    // Whether the path (already resolved) lies inside one of the three directories; a directory
    // counts as inside itself. A file still being written, or anything below one, does not.
    bool isPathWithinAssetDirectories(const std::string& path) const override;
    // The bytes the three directories hold together (the limit maxOutputBytes is on this): their
    // regular files at every depth when the manager was made, links not followed, a directory that
    // lies inside another counted once, files still being written left out; since then, what went
    // through the manager and the SDK's writers, file by file (and what a later walk found).
    uint64_t getStoredBytes() const;
    AssetSpace& getAssetSpace() const override { return *space_; }
    // The same test against one directory; false for an empty directory or an empty path.
    static bool isPathWithinDirectory(const std::string& path, const std::string& directory);

    bool canListFiles(const std::string& path) const;
    bool canDownloadFile(const std::string& path) const;
    bool canDeleteFile(const std::string& path) const;
    // Also requires 1 <= size <= MAX_UPLOAD_SIZE.
    bool canUploadFile(const std::string& path, uint32_t size) const;

    // For objects that receive file paths: the resolved path, refused with "Permission denied to
    // use file path: " + the path as messages show it, unless it lies inside the asset directories
    // or inside extraDirectory (when that is not empty).
    Result<std::string> checkFilePath(const std::string& path, const std::string& extraDirectory) const override;
    ConfinedDirectory openOutputDirectory(const std::string& path, std::string& name) const override;

    // A path as error messages show it: they reach remote peers, who may not learn where the
    // server keeps its files. The asset path of the resolved path when it lies below an asset
    // directory ("@user/takes/a.wav"), else the text the caller gave.
    std::string messagePath(const std::string& given, const std::string& resolved) const;

    // file when absolute, else the absolute form of directory + "/" + file.
    static std::string getAbsoluteAssetFilePath(const std::string& directory, const std::string& file);
    static FileInfo getFileInfo(const std::string& path, bool includeData);

    // The asset actions. Each takes the action's parameter map; a parameter of the wrong kind and
    // undecodable Base64 throw a standard exception (the facade turns it into an error). Their
    // messages name the resolved path.
    // An upload replaces the regular file of the name (through a link, the file the link leads
    // to), never a directory, and answers an empty value; it is refused when its bytes, beside
    // those of the file it replaces (both are on the disk until the rename), would take the asset
    // directories past maxOutputBytes.
    Result<ZVAny> listFiles(const ZVAnyMap& params) const;
    // The file is opened and checked at once; its bytes are read and encoded when the result is
    // made, which a caller with a DeferredResult scope open may leave for later, on another thread.
    Result<ZVAny> downloadFile(const ZVAnyMap& params) const;
    Result<ZVAny> uploadFile(const ZVAnyMap& params) const;
    Result<ZVAny> deleteFile(const ZVAnyMap& params) const;

    const std::string& getSystemAssetsDirectory() const { return systemAssetsDirectory_; }
    const std::string& getUserAssetsDirectory() const { return userAssetsDirectory_; }
    const std::string& getOutputAssetsDirectory() const { return outputAssetsDirectory_; }
    const AssetPathResolver& getResolver() const { return resolver_; }

private:
    // The caller's path resolved (as the messages show it); the canonical asset directory that
    // holds the target and the target's canonical path relative to it (both empty when the path
    // lies outside).
    struct Target {
        std::string resolved;
        std::string base;
        std::filesystem::path relative;
        // Inside, but naming a file still being written (or something below one): not an asset.
        bool partial = false;
        bool isInside() const { return !base.empty() && !partial; }
    };
    Target locate(const std::string& path) const;
    std::string resolveText(const std::string& path) const;

    std::string systemAssetsDirectory_;
    std::string userAssetsDirectory_;
    std::string outputAssetsDirectory_;
    // The three directories' canonical forms, in that order ("" for one that has none), resolved
    // once when the manager is made: every check compares with them instead of resolving each
    // directory again, a system call for every component of its path.
    std::vector<std::string> canonicalDirectories_;
    AssetPathResolver resolver_;
    std::unique_ptr<AssetSpace> space_;
};

} // namespace zentrova
