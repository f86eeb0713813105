#include <zentrova/platform/linux/ProcessTemporaryDirectory.h>

#include <zentrova/core/EndedRunsCleanup.h>
#include <zentrova/core/FileSystem.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/ScratchLock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace zentrova {

namespace {

namespace fs = std::filesystem;

// Deeper trees are left alone: nothing this library makes goes that deep.
constexpr int kMaxDepth = 32;

pid_t creator = 0;
// Held until the process ends, however it ends: the directory is this run's for as long as it
// runs. Never destroyed, as the path.
filesystem::ScratchLock* directoryLock = nullptr;

// The directories of the tree, parents before children; false when a file lies anywhere in it or
// the tree cannot be read whole.
bool collectDirectories(const fs::path& directory, int depth, std::vector<fs::path>& directories) {
    if (depth > kMaxDepth)
        return false;
    directories.push_back(directory);
    std::error_code error;
    for (fs::directory_iterator entry(directory, error), end; entry != end; entry.increment(error)) {
        if (error)
            return false;
        const fs::file_status status = entry->symlink_status(error);
        // The run's own lock file goes with the directory.
        if (!error && depth == 0 && fs::is_regular_file(status) &&
            entry->path().filename() == filesystem::ScratchLock::kRunLockName)
            continue;
        if (error || !fs::is_directory(status))
            return false;
        if (!collectDirectories(entry->path(), depth + 1, directories))
            return false;
    }
    return !error;
}

void removeAtExit() {
    // A child made by fork() inherits this handler, not the directory.
    if (::getpid() != creator)
        return;
    const std::string& path = ProcessTemporaryDirectory::getPath();
    if (!ProcessTemporaryDirectory::removeIfHoldsNoFiles(path))
        Logger::warning("[ProcessTemporaryDirectory] Kept the temporary directory " + path + ": it holds files.");
}

} // namespace

const std::string& ProcessTemporaryDirectory::getPath() {
    // Never destroyed: the exit handler reads it after static objects may have gone.
    static const std::string* const path = [] {
        directoryLock = new filesystem::ScratchLock();
        auto* made = new std::string(filesystem::FileSystem::createPrivateTemporaryDirectory(*directoryLock));
        if (made->empty()) {
            Logger::error(std::string("[ProcessTemporaryDirectory] Could not create a temporary directory: ") +
                          std::strerror(errno));
        } else {
            creator = ::getpid();
            std::atexit(&removeAtExit);
            // Its siblings are the per-run directories of other runs: those that ended without
            // cleaning up lose their scratch now, when this run first has scratch of its own, so a
            // run that makes none never even looks through the folder.
            const std::size_t slash = made->rfind('/');
            filesystem::EndedRunsCleanup::removeLeftoversIn(slash == 0 ? std::string("/") : made->substr(0, slash));
        }
        return made;
    }();
    return *path;
}

bool ProcessTemporaryDirectory::removeIfHoldsNoFiles(const std::string& path) {
    if (path.empty())
        return false;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 && errno == ENOENT)
        return true;
    std::vector<fs::path> directories;
    if (!S_ISDIR(status.st_mode) || !collectDirectories(path, 0, directories))
        return false;
    // The lock file first, while the lock is still held; then the directories, children first.
    // rmdir never removes a file: one made meanwhile keeps its directories.
    const std::string lockFile = path + "/" + filesystem::ScratchLock::kRunLockName;
    if (::unlink(lockFile.c_str()) != 0 && errno != ENOENT)
        return false;
    for (auto directory = directories.rbegin(); directory != directories.rend(); ++directory) {
        if (::rmdir(directory->c_str()) != 0)
            return false;
    }
    return true;
}

} // namespace zentrova
