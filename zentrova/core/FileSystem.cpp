/*
 * Answers questions about paths and makes small changes on disk through POSIX calls and
 * std::filesystem, turning system failures into plain results, while listFiles throws. Larger
 * operations rest on smaller ones: deleteFile probes with fileExists, listFiles checks isDirectory
 * first, and getMediaType goes through getMimeType and getFileExtension. The private temporary
 * directory is tried under TMPDIR and then under /tmp by one shared helper, with a process-wide
 * flag limiting the warning about an unusable TMPDIR to one. Relative names resolve against the
 * application's resource directory, not the working directory.
 */
#include <zentrova/core/FileSystem.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/PlatformInfo.h>
#include <zentrova/core/ScratchLock.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zentrova::filesystem {

namespace fs = std::filesystem;

bool FileSystem::fileExists(const std::string& path) {
    // Non-blocking, so that a FIFO at the path answers at once instead of waiting for a writer.
    int fd;
    do {
        // A signal can interrupt the open, which says nothing about the file, so EINTR is retried.
        // O_NOCTTY keeps a terminal at the path from becoming the process's controlling terminal.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool FileSystem::deleteFile(const std::string& path) {
    // The probe follows links, so a dangling link gives false here and stays in place.
    if (!fileExists(path))
        return false;
    return std::remove(path.c_str()) == 0;
}

bool FileSystem::renameFile(const std::string& from, const std::string& to) {
    // The error_code overload reports failure without throwing. As with POSIX rename, an existing
    // file at the new name is replaced.
    std::error_code error;
    fs::rename(from, to, error);
    return !error;
}

bool FileSystem::isDirectory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool FileSystem::createDirectory(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0;
}

namespace {

std::string makePrivateDirectoryUnder(std::string base, ScratchLock& lock) {
    // Trailing slashes go, so "/var/tmp//" becomes "/var/tmp". A lone "/" is kept by the size test
    // and turned into "" below, which gives "/zentrova-..." and not "//zentrova-...".
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::string pattern = (base == "/" ? "" : base) + "/zentrova-" + std::to_string(::getpid()) + "-XXXXXX";
    // mkdtemp picks an unused name and creates it with mode 0700 in one step.
    lock = ScratchLock::makeDirectory(pattern);
    return lock.isHeld() ? pattern : std::string();
}

} // namespace

std::string FileSystem::createPrivateTemporaryDirectory(ScratchLock& lock) {
    const char* fromEnvironment = std::getenv("TMPDIR");
    // Why a TMPDIR that was set is not used; empty when none was set.
    std::string unusable;
    if (fromEnvironment != nullptr) {
        if (fromEnvironment[0] == '\0') {
            unusable = "it is empty";
        } else if (fromEnvironment[0] != '/') {
            unusable = "it is not an absolute path";
        } else {
            std::string path = makePrivateDirectoryUnder(fromEnvironment, lock);
            if (!path.empty())
                return path;
            // Read before the attempt under /tmp can overwrite errno. EIO stands in for 0, so the
            // warning never gives success as its reason.
            unusable = std::strerror(errno != 0 ? errno : EIO);
        }
    }
    std::string path = makePrivateDirectoryUnder("/tmp", lock);
    // Said once: the user set it and would look for the files there.
    static std::atomic<bool> warned{false};
    // The flag is touched only when there is a reason to report, and exchange lets just one of
    // several threads log it.
    if (!unusable.empty() && !warned.exchange(true))
        Logger::warning("TMPDIR '" + std::string(fromEnvironment) + "' cannot be used (" + unusable +
                        "): temporary files go to " + (path.empty() ? std::string("/tmp") : path) + " instead");
    return path;
}

bool FileSystem::getAvailableSpace(const std::string& path, uint64_t& bytes) {
    struct statvfs status {};
    if (::statvfs(path.c_str(), &status) != 0)
        return false;
    // Free blocks are counted in units of f_frsize; widening first keeps the product in 64 bits.
    // 1000 blocks of 4096 bytes give 4096000.
    bytes = static_cast<uint64_t>(status.f_bavail) * status.f_frsize;
    return true;
}

std::string FileSystem::getFileExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    // "archive.tar.gz" gives "gz", and a path ending in "." gives "", the same as one without a
    // dot.
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

std::string FileSystem::getFileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool FileSystem::isAbsolutePath(const std::string& path) {
    return !path.empty() && path.front() == '/';
}

bool FileSystem::isRelativePath(const std::string& path) {
    return !isAbsolutePath(path);
}

std::string FileSystem::getAbsoluteFilePath(const std::string& path) {
    return isAbsolutePath(path) ? path : getAbsoluteFilePathForFileInMainBundle(path);
}

uint32_t FileSystem::getFileSize(const std::string& path) {
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    if (error)
        return 0;
    // A 5 GiB file, 5368709120 bytes, is reported as 4294967295; a plain cast would wrap it to 1
    // GiB.
    constexpr uintmax_t largest = std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(size > largest ? largest : size);
}

std::string FileSystem::getMimeType(const std::string& path) {
    return getMimeTypeForExtension(getFileExtension(path));
}

std::string FileSystem::getMediaType(const std::string& path) {
    const std::string mimeType = getMimeType(path);
    return mimeType.substr(0, mimeType.find('/'));
}

std::vector<std::string> FileSystem::listFiles(const std::string& directoryPath, bool includeDirectories) {
    if (!isDirectory(directoryPath))
        throw std::runtime_error("Path is not a directory: " + directoryPath);
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directoryPath)) {
        std::error_code error;
        // The error is dropped on purpose of the listing: an entry whose type cannot be read
        // counts as no directory and is still listed.
        if (!includeDirectories && entry.is_directory(error))
            continue;
        names.push_back(getFileName(entry.path().string()));
    }
    return names;
}

std::string getAbsoluteFilePathForFileInMainBundle(const std::string& fileName) {
    // The explicit length 2 keeps the zero byte in the search set. A name holding one would be cut
    // short in stat below, while the returned string kept the rest.
    if (fileName.empty() || fileName == "." || fileName == ".." ||
        fileName.find_first_of(std::string("/\0", 2)) != std::string::npos)
        return {};
    std::string directory = PlatformInfo::getResourceDirectoryPath();
    if (directory.empty())
        return {};
    if (directory.back() != '/')
        directory += '/';
    const std::string path = directory + fileName;
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? path : std::string();
}

} // namespace zentrova::filesystem
