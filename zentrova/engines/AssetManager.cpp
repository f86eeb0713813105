#include <zentrova/engines/AssetManager.h>

#include <zentrova/core/Base64.h>
#include <zentrova/core/FileReader.h>
#include <zentrova/core/FileSystem.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/ConfinedDirectory.h>
#include <zentrova/core/OutputFile.h>
#include <zentrova/core/PartialUpload.h>
#include <zentrova/engines/DeferredResult.h>
#include <zentrova/objects/AssetSpaceReservation.h>
#include <zentrova/objects/ZentrovaRuntime.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <utility>

namespace zentrova {

namespace fs = std::filesystem;
using filesystem::FileSystem;

namespace {

// Absolute (a relative path names an application resource, as everywhere else), with links and
// ".." followed as far as the path exists and the rest folded lexically, without a trailing
// separator. Empty when the path has no such form: it then lies inside nothing.
std::string canonicalForm(const std::string& path) {
    // The kernel stops reading a path at a zero byte; a check on the longer text would not hold.
    if (path.find('\0') != std::string::npos)
        return {};
    const std::string absolute = FileSystem::getAbsoluteFilePath(path);
    if (absolute.empty())
        return {};
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(absolute, error);
    if (error || canonical.empty())
        return {};
    if (!canonical.has_filename() && canonical.has_relative_path())
        canonical = canonical.parent_path();
    return canonical.string();
}

bool containsCanonical(const std::string& directory, const std::string& path) {
    if (directory.empty() || path.empty())
        return false;
    const fs::path relative = fs::path(path).lexically_relative(directory);
    return !relative.empty() && *relative.begin() != "..";
}

// Whether a path below an asset directory passes through a file still being written.
bool namesPartialFile(const fs::path& relative) {
    return std::any_of(relative.begin(), relative.end(),
                       [](const fs::path& component) { return PartialUpload::isName(component.string()); });
}

Error missingParameter(const std::string& name, const std::string& action) {
    return Error{"Missing '" + name + "' parameter in " + action + " action."};
}

// The directory that holds the target and the target's name in it, opened from the asset
// directory down without following links. An empty name when the target is the asset directory.
struct OpenedParent {
    ConfinedDirectory directory;
    std::string name;
};

// A file opened for a download, closed when the last who may read it lets go.
struct OpenedFile {
    explicit OpenedFile(int fd) : descriptor(fd) {}
    ~OpenedFile() {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    const int descriptor;
};

OpenedParent openParent(const std::string& base, const fs::path& relative) {
    std::string name;
    ConfinedDirectory directory = ConfinedDirectory(base).openParent(relative.string(), name);
    return {std::move(directory), std::move(name)};
}

} // namespace

AssetManager::AssetManager(const std::string& systemAssetsDirectory, const std::string& userAssetsDirectory,
                           const std::string& outputAssetsDirectory)
    : systemAssetsDirectory_(systemAssetsDirectory), userAssetsDirectory_(userAssetsDirectory),
      outputAssetsDirectory_(outputAssetsDirectory) {
    createAssetsDirectoryIfNeeded(systemAssetsDirectory_);
    createAssetsDirectoryIfNeeded(userAssetsDirectory_);
    createAssetsDirectoryIfNeeded(outputAssetsDirectory_);
    resolver_.registerAlias("system", systemAssetsDirectory_);
    resolver_.registerAlias("user", userAssetsDirectory_);
    resolver_.registerAlias("output", outputAssetsDirectory_);
    std::vector<std::string> directories;
    for (const std::string* directory : {&systemAssetsDirectory_, &userAssetsDirectory_, &outputAssetsDirectory_}) {
        canonicalDirectories_.push_back(directory->empty() ? std::string() : canonicalForm(*directory));
        if (!canonicalDirectories_.back().empty())
            directories.push_back(canonicalDirectories_.back());
    }
    space_ = std::make_unique<AssetSpace>(std::move(directories));
}

AssetManager::~AssetManager() = default;

void AssetManager::createAssetsDirectoryIfNeeded(const std::string& path) {
    if (path.empty() || FileSystem::fileExists(path))
        return;
    Logger::debug("[AssetsManager] Creating assets directory at path: " + path);
    if (!FileSystem::createDirectory(path))
        Logger::error("[AssetsManager] Failed to create assets directory at path: " + path);
}

std::string AssetManager::resolveText(const std::string& path) const {
    const std::string resolved = resolver_.resolve(path);
    if (resolved == path)
        return path;
    fs::path normal = fs::path(resolved).lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    return normal.string();
}

Result<std::string> AssetManager::resolvePath(const std::string& path) const {
    const std::string resolved = resolveText(path);
    if (resolved != path && !isPathWithinAssetDirectories(resolved))
        return Error{"Permission denied to resolve path: " + messagePath(path, resolved)};
    return resolved;
}

bool AssetManager::isPathWithinDirectory(const std::string& path, const std::string& directory) {
    if (directory.empty())
        return false;
    return containsCanonical(canonicalForm(directory), canonicalForm(path));
}

bool AssetManager::isPathWithinAssetDirectories(const std::string& path) const {
    const std::string canonical = canonicalForm(path);
    for (const std::string& base : canonicalDirectories_)
        if (containsCanonical(base, canonical))
            return !namesPartialFile(fs::path(canonical).lexically_relative(base));
    return false;
}

uint64_t AssetManager::getStoredBytes() const {
    return space_->getStoredBytes();
}

bool AssetManager::canListFiles(const std::string& path) const {
    return isPathWithinAssetDirectories(path);
}

bool AssetManager::canDownloadFile(const std::string& path) const {
    return isPathWithinAssetDirectories(path);
}

bool AssetManager::canDeleteFile(const std::string& path) const {
    return isPathWithinAssetDirectories(path);
}

bool AssetManager::canUploadFile(const std::string& path, uint32_t size) const {
    return size >= 1 && size <= MAX_UPLOAD_SIZE && isPathWithinAssetDirectories(path);
}

Result<std::string> AssetManager::checkFilePath(const std::string& path, const std::string& extraDirectory) const {
    const std::string resolved = resolveText(path);
    if (isPathWithinAssetDirectories(resolved) || isPathWithinDirectory(resolved, extraDirectory))
        return resolved;
    return Error{"Permission denied to use file path: " + messagePath(path, resolved)};
}

std::string AssetManager::messagePath(const std::string& given, const std::string& resolved) const {
    const std::string aliased = resolver_.toAliasedPath(resolved);
    return aliased != resolved ? aliased : given;
}

ConfinedDirectory AssetManager::openOutputDirectory(const std::string& path, std::string& name) const {
    name.clear();
    const Target target = locate(path);
    if (!target.isInside())
        return ConfinedDirectory();
    OpenedParent parent = openParent(target.base, target.relative);
    name = std::move(parent.name);
    return std::move(parent.directory);
}

AssetManager::Target AssetManager::locate(const std::string& path) const {
    // Resolved once: the canonical form decides which asset directory holds the target, and from
    // then on the operation walks from that directory's descriptor down to the target (see
    // ConfinedDirectory). A link changed after this point can make the walk fail, never leave.
    Target target;
    target.resolved = resolveText(path);
    const std::string canonical = canonicalForm(target.resolved);
    for (const std::string& base : canonicalDirectories_) {
        if (containsCanonical(base, canonical)) {
            target.base = base;
            target.relative = fs::path(canonical).lexically_relative(base);
            target.partial = namesPartialFile(target.relative);
            break;
        }
    }
    return target;
}

std::string AssetManager::getAbsoluteAssetFilePath(const std::string& directory, const std::string& file) {
    if (FileSystem::isAbsolutePath(file))
        return file;
    return FileSystem::getAbsoluteFilePath(directory) + "/" + file;
}

FileInfo AssetManager::getFileInfo(const std::string& path, bool includeData) {
    FileInfo info;
    info.path = FileSystem::getAbsoluteFilePath(path);
    info.name = FileSystem::getFileName(info.path);
    info.size = FileSystem::getFileSize(info.path);
    info.mimeType = FileSystem::getMimeType(info.path);
    if (includeData)
        info.data = base64::Base64::encode(FileReader::read(info.path));
    return info;
}

Result<ZVAny> AssetManager::listFiles(const ZVAnyMap& params) const {
    if (!params.hasKey("path"))
        return missingParameter("path", "listFiles");
    const Target target = locate(params.get<std::string>("path"));
    if (target.partial)
        return Error{"Failed to list asset files."};
    if (!target.isInside())
        return Error{"Permission denied to list files in directory: " + target.resolved};
    const ConfinedDirectory directory = ConfinedDirectory(target.base).openDirectory(target.relative.string());
    if (!directory.isOpen())
        return Error{"Failed to list asset files."};
    ZVAnyVector files;
    constexpr uint64_t largest = std::numeric_limits<uint32_t>::max();
    for (const ConfinedDirectory::Entry& entry : directory.listFiles()) {
        // An upload still being written is no asset yet.
        if (PartialUpload::isName(entry.name))
            continue;
        FileInfo info;
        info.path = getAbsoluteAssetFilePath(target.resolved, entry.name);
        info.name = entry.name;
        info.size = static_cast<uint32_t>(std::min(entry.size, largest));
        info.mimeType = FileSystem::getMimeType(info.path);
        files.push_back(info.toMap());
    }
    return ZVAny(files);
}

Result<ZVAny> AssetManager::downloadFile(const ZVAnyMap& params) const {
    if (!params.hasKey("path"))
        return missingParameter("path", "downloadFile");
    const Target target = locate(params.get<std::string>("path"));
    // A file still being written is not found, as over HTTP.
    if (target.partial)
        return Error{"File cannot be read at path: " + target.resolved};
    if (!target.isInside())
        return Error{"Permission denied to download file at path: " + target.resolved};
    // Opened and looked at now, read when the result is made: a download sees the file that was
    // there when it was asked for, also when its bytes are read later on another thread.
    const OpenedParent parent = openParent(target.base, target.relative);
    bool isDirectory = false;
    const auto file = std::make_shared<OpenedFile>(parent.directory.openFileForReading(parent.name, isDirectory));
    struct stat status {};
    if (file->descriptor < 0 || ::fstat(file->descriptor, &status) != 0)
        return Error{"File cannot be read at path: " + target.resolved};
    if (static_cast<uint64_t>(status.st_size) > MAX_DOWNLOAD_SIZE)
        return Error{"File too large to download through JSON-RPC: " + target.resolved};
    FileInfo info;
    info.path = FileSystem::getAbsoluteFilePath(target.resolved);
    info.name = FileSystem::getFileName(info.path);
    info.size = static_cast<uint32_t>(status.st_size);
    info.mimeType = FileSystem::getMimeType(info.path);
    DeferredResult::Make make = [file, info, resolved = target.resolved]() -> Result<ZVAny> {
        FileInfo made = info;
        try {
            std::vector<uint8_t> bytes;
            switch (ConfinedDirectory::readOpenedFile(file->descriptor, MAX_DOWNLOAD_SIZE, bytes)) {
            case ConfinedDirectory::ReadResult::CannotRead:
                return Error{"File cannot be read at path: " + resolved};
            case ConfinedDirectory::ReadResult::TooLarge:
                return Error{"File too large to download through JSON-RPC: " + resolved};
            case ConfinedDirectory::ReadResult::Read:
                break;
            }
            if (bytes.empty())
                return Error{"File is empty at path: " + resolved};
            made.size = static_cast<uint32_t>(bytes.size());
            // The file's bytes go before the result is built: a download holds its encoded form once.
            made.data = base64::Base64::encode(bytes);
        } catch (const std::exception& e) {
            // As the call that makes it at once fails (memory ran out): made later, it fails alike.
            const std::string message = std::string("Could not call action 'downloadFile': ") + e.what();
            Logger::error("[Zentrova] " + message);
            return Error{message};
        }
        return ZVAny(std::move(made).toMap());
    };
    const uint64_t encodedBytes = (static_cast<uint64_t>(status.st_size) + 2) / 3 * 4;
    if (DeferredResult::leave(encodedBytes, make)) {
        // Stands in with empty data: its text is the made result's but for the encoded bytes.
        info.data = std::string();
        return ZVAny(std::move(info).toMap());
    }
    return make();
}

Result<ZVAny> AssetManager::uploadFile(const ZVAnyMap& params) const {
    for (const char* name : {"path", "size", "data"}) {
        if (!params.hasKey(name))
            return missingParameter(name, "uploadFile");
    }
    const Target target = locate(params.get<std::string>("path"));
    const uint32_t size = params.get<unsigned int>("size");
    // Such a file would pass for one still being written: never listed or served, and removed as
    // an ended writer's once nobody holds it.
    if (target.partial)
        return Error{"Permission denied to upload file at path: " + target.resolved + " (size: " +
                     std::to_string(size) + " bytes): " + PartialUpload::kReservedNames};
    if (size < 1 || size > MAX_UPLOAD_SIZE || !target.isInside()) {
        return Error{"Permission denied to upload file at path: " + target.resolved + " (size: " +
                     std::to_string(size) + " bytes)"};
    }
    const std::vector<uint8_t> bytes = base64::Base64::decode(params.get<std::string>("data"));
    if (bytes.size() != size)
        return Error{"File size does not match expected size."};

    // The whole file counts while it is written: the one it replaces stays until the rename. Once
    // in place, the name counts the new file only.
    AssetSpaceReservation reservation;
    if (const std::optional<Error> full =
            ZentrovaRuntime::reserveAssetSpace(*this, size, {target.resolved}, reservation))
        return *full;

    // Written beside the name, pushed to the disk and renamed over it, as every output file is: a
    // reader sees the old file or the new one whole. A link at the name is replaced, never
    // followed.
    OpenedParent parent = openParent(target.base, target.relative);
    if (parent.name.empty())
        return Error{"Failed to create file at path: " + target.resolved};
    filesystem::OutputFile file = filesystem::OutputFile::inDirectory(std::move(parent.directory), parent.name,
                                                                      ConfinedDirectory::Replaceable::FileOrLink);
    if (!file.write(bytes.data(), bytes.size()) || !file.commit())
        return Error{"Failed to create file at path: " + target.resolved};
    Logger::debug("[AssetsManager] Uploaded file to path: " + target.resolved);
    return ZVAny();
}

Result<ZVAny> AssetManager::deleteFile(const ZVAnyMap& params) const {
    if (!params.hasKey("path"))
        return missingParameter("path", "deleteFile");
    const Target target = locate(params.get<std::string>("path"));
    // An upload still being written is its writer's: removing it would fail the upload.
    if (target.partial)
        return Error{"Failed to delete file at path: " + target.resolved};
    if (!target.isInside())
        return Error{"Permission denied to delete file at path: " + target.resolved};
    // Nothing is reserved; the file's bytes leave the account when it is gone.
    AssetSpaceReservation removal;
    (void)ZentrovaRuntime::reserveAssetSpace(*this, 0, {target.resolved}, removal);
    const OpenedParent parent = openParent(target.base, target.relative);
    if (!parent.directory.removeFile(parent.name))
        return Error{"Failed to delete file at path: " + target.resolved};
    return ZVAny();
}

} // namespace zentrova
