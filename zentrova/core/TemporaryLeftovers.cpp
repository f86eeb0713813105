#include <zentrova/core/TemporaryLeftovers.h>

#include <zentrova/core/FileIdentity.h>
#include <zentrova/core/KeptRecording.h>
#include <zentrova/core/PartialUpload.h>
#include <zentrova/core/ScratchLock.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <mutex>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace zentrova::filesystem {

namespace {

constexpr std::string_view kRecordingPrefix = "tmp_recording_";
constexpr std::string_view kPerRunPrefix = "zentrova-";
// mkdtemp's six characters.
constexpr size_t kPerRunSuffixLength = 6;
// Deeper trees are left alone: nothing this library makes goes that deep.
constexpr int kMaxDepth = 32;

bool isDigits(std::string_view text) {
    if (text.empty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A process ID in decimal without a leading zero; 0 for anything else.
pid_t parseProcessID(std::string_view text) {
    if (!isDigits(text) || text.front() == '0' || text.size() > 10)
        return 0;
    long long value = 0;
    for (const char c : text)
        value = value * 10 + (c - '0');
    return value <= INT_MAX ? static_cast<pid_t>(value) : 0;
}

std::atomic<uint64_t> listings{0};

std::vector<std::string> entriesOf(int directoryFd) {
    std::vector<std::string> names;
    listings.fetch_add(1, std::memory_order_relaxed);
    // A description of its own: a duplicate would share, and leave at the end, the caller's position.
    const int listed = ::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return names;
    DIR* directory = ::fdopendir(listed);
    if (directory == nullptr) {
        ::close(listed);
        return names;
    }
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(directory);
    return names;
}

// In a run's directory: private and partial files at any depth (names uploads cannot take).
bool isScratchFileName(const std::string& name) {
    return PartialUpload::isName(name);
}

// Directly in a run's directory (where a run makes them; below, in its asset folders, such a name
// may be an upload's): a temporary recording, or the note beside one.
bool isRecordingName(const std::string& name, int depth) {
    return depth == 0 && TemporaryLeftovers::processOfRecording(name) != 0;
}

bool isRecordingNoteName(const std::string& name, int depth) {
    std::string recording;
    return KeptRecording::isNoteName(name, recording) && isRecordingName(recording, depth);
}

std::string joinPath(const std::string& directory, const std::string& name) {
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// Folders already looked through in this process, by device, inode and birth time (where the
// file system keeps one): a folder removed and another made may get the same inode.
bool markSwept(int directoryFd) {
    struct statx status {};
    if (::statx(directoryFd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &status) != 0)
        return true;
    using Key = std::tuple<uint32_t, uint32_t, uint64_t, int64_t, uint32_t>;
    const bool born = (status.stx_mask & STATX_BTIME) != 0;
    const Key key{status.stx_dev_major, status.stx_dev_minor, status.stx_ino, born ? status.stx_btime.tv_sec : 0,
                  born ? status.stx_btime.tv_nsec : 0};
    static std::mutex* const guard = new std::mutex();
    static auto* const swept = new std::set<Key>();
    const std::lock_guard<std::mutex> locked(*guard);
    return swept->insert(key).second;
}

// Removes the regular file `name` (this user's) when no running process holds its lock; the lock
// is held while it goes, and only the file locked goes.
bool removeFileOfEndedRun(int directoryFd, const std::string& name, uid_t user) {
    struct stat looked {};
    if (::fstatat(directoryFd, name.c_str(), &looked, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(looked.st_mode) ||
        looked.st_uid != user)
        return false;
    const ScratchLock lock = ScratchLock::takeIfUnowned(
        ::openat(directoryFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    return lock.isHeld() && ::fstat(lock.descriptor(), &opened) == 0 && S_ISREG(opened.st_mode) &&
           lock.isAt(directoryFd, name) && ::unlinkat(directoryFd, name.c_str(), 0) == 0;
}

// What the recordings directly in an ended run's directory became.
struct Recordings {
    std::vector<std::string> kept;                        // names of kept recordings
    std::vector<TemporaryLeftovers::LeftRecording> left;  // paths: in their temporary files
};

// A temporary recording of an ended run (this user's regular file, its lock taken, so no running
// process writes it) is never removed while it holds samples: it is kept under a name of its own,
// as its note says (KeptRecording::keep), and its note goes; one that cannot be is left where it
// is, and named. One that holds nothing goes, with its note. False when it is still there (left,
// or not this cleaner's to touch).
bool keepRecordingOfEndedRun(int fd, const std::string& directory, const std::string& name, uid_t user,
                             Recordings& recordings) {
    struct stat looked {};
    if (::fstatat(fd, name.c_str(), &looked, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(looked.st_mode) ||
        looked.st_uid != user)
        return false;
    const ScratchLock lock =
        ScratchLock::takeIfUnowned(::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!lock.isHeld() || ::fstat(lock.descriptor(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        !lock.isAt(fd, name))
        return false;
    const std::string path = joinPath(directory, name);
    const std::string note = KeptRecording::notePath(name);
    if (opened.st_size == 0) {
        // It caught nothing: nothing is lost with it.
        if (::unlinkat(fd, name.c_str(), 0) != 0)
            return false;
        ::unlinkat(fd, note.c_str(), 0);
        return true;
    }
    const std::optional<KeptRecording::Note> format = KeptRecording::readNote(path);
    std::string error = "no note beside it says its channels and rate";
    if (format.has_value() && format->sampleRate != 0) {
        const std::string kept =
            KeptRecording::keep(path, format->stem, format->channels, format->sampleRate, error);
        if (!kept.empty()) {
            ::unlinkat(fd, note.c_str(), 0);
            recordings.kept.push_back(kept.substr(kept.find_last_of('/') + 1));
            return false;
        }
    } else if (format.has_value()) {
        error = "its note does not say its rate";
    }
    recordings.left.push_back({path, error});
    return false;
}

// Removes the scratch below an ended run's directory; true when nothing but directories is left.
// The temporary recordings directly inside are kept under names of their own, and the names of
// the kept recordings directly inside go to `recordings`, with those left where they are.
bool removeScratchBelow(int fd, const std::string& directory, uid_t user, int depth, Recordings& recordings) {
    if (depth > kMaxDepth)
        return false;
    bool onlyDirectories = true;
    std::vector<std::string> notes;
    for (const std::string& entry : entriesOf(fd)) {
        if (depth == 0 && entry == ScratchLock::kRunLockName)
            continue; // the run's lock goes last, with the directory
        if (isRecordingNoteName(entry, depth)) {
            notes.push_back(entry); // after their recordings, which read them
            continue;
        }
        struct stat status {};
        if (::fstatat(fd, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            onlyDirectories = false;
        } else if (S_ISDIR(status.st_mode)) {
            const int below = ::openat(fd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat opened {};
            const bool walked = below >= 0 && ::fstat(below, &opened) == 0 &&
                                FileIdentity::isSameFile(opened, status) &&
                                removeScratchBelow(below, std::string(), user, depth + 1, recordings);
            onlyDirectories = onlyDirectories && walked;
            if (below >= 0)
                ::close(below);
        } else if (isRecordingName(entry, depth)) {
            onlyDirectories = keepRecordingOfEndedRun(fd, directory, entry, user, recordings) && onlyDirectories;
        } else if (!isScratchFileName(entry) || !removeFileOfEndedRun(fd, entry, user)) {
            onlyDirectories = false;
            if (depth == 0 && S_ISREG(status.st_mode) && KeptRecording::isFileName(entry))
                recordings.kept.push_back(entry);
        }
    }
    // A note stays as long as its recording is left beside it; alone, it goes.
    for (const std::string& note : notes) {
        std::string recording;
        KeptRecording::isNoteName(note, recording);
        struct stat status {};
        if (::fstatat(fd, note.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            continue;
        if (::fstatat(fd, recording.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ||
            !removeFileOfEndedRun(fd, note, user))
            onlyDirectories = false;
    }
    return onlyDirectories;
}

// Removes the directory `name` under `parentFd` and the directories below it, children first.
// rmdir never removes a file: one made meanwhile keeps its directories.
bool removeDirectories(int parentFd, const std::string& name, int depth) {
    if (depth > kMaxDepth)
        return false;
    const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    for (const std::string& entry : entriesOf(fd))
        removeDirectories(fd, entry, depth + 1);
    ::close(fd);
    return ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0;
}

// NotARun: no lock file of this user in it, so a user's, never touched. Held: a running process
// holds its lock (or it cannot be opened to tell).
enum class RunDirectory { NotARun, Held, Removed, Kept };

// An ended run's per-run directory (`path`) loses its scratch, and goes when nothing else is left
// in it. The recordings directly inside a directory kept go to `recordings`.
RunDirectory removeRunDirectoryOfEndedRun(int parentFd, const std::string& name, const std::string& path, uid_t user,
                                         Recordings& recordings) {
    const int directory = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory < 0)
        return RunDirectory::Held;
    RunDirectory result = RunDirectory::NotARun;
    struct stat named {}, opened {}, lockFile {};
    if (::fstatat(parentFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(directory, &opened) == 0 &&
        FileIdentity::isSameFile(named, opened) &&
        ::fstatat(directory, ScratchLock::kRunLockName, &lockFile, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(lockFile.st_mode) && lockFile.st_uid == user) {
        const ScratchLock lock = ScratchLock::takeIfUnowned(::openat(
            directory, ScratchLock::kRunLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!lock.isAt(directory, ScratchLock::kRunLockName)) {
            result = RunDirectory::Held;
        } else {
            result = RunDirectory::Kept;
            // The lock file goes while it is still locked, then the directories: rmdir never
            // removes a file, so one made meanwhile keeps its directories.
            if (removeScratchBelow(directory, path, user, 0, recordings) &&
                ::unlinkat(directory, ScratchLock::kRunLockName, 0) == 0 && removeDirectories(parentFd, name, 0))
                result = RunDirectory::Removed;
        }
    }
    ::close(directory);
    return result;
}

} // namespace

pid_t TemporaryLeftovers::processOfRecording(const std::string& name) {
    const std::string_view text = name;
    if (text.substr(0, kRecordingPrefix.size()) != kRecordingPrefix)
        return 0;
    const std::string_view rest = text.substr(kRecordingPrefix.size());
    const size_t separator = rest.find('_');
    if (separator == std::string_view::npos || !isDigits(rest.substr(separator + 1)))
        return 0;
    return parseProcessID(rest.substr(0, separator));
}

pid_t TemporaryLeftovers::processOfPerRunDirectory(const std::string& name) {
    const std::string_view text = name;
    if (text.substr(0, kPerRunPrefix.size()) != kPerRunPrefix)
        return 0;
    const std::string_view rest = text.substr(kPerRunPrefix.size());
    const size_t separator = rest.find('-');
    if (separator == std::string_view::npos || rest.size() - separator - 1 != kPerRunSuffixLength)
        return 0;
    for (const char c : rest.substr(separator + 1))
        if (std::isalnum(static_cast<unsigned char>(c)) == 0)
            return 0;
    return parseProcessID(rest.substr(0, separator));
}

TemporaryLeftovers::Outcome TemporaryLeftovers::removeThoseOfEndedRuns(const std::string& directory) {
    Outcome outcome;
    if (directory.empty())
        return outcome;
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return outcome;
    const uid_t user = ::geteuid();
    // Only runs' directories: a file directly in a temporary folder is a user's, whatever its name.
    for (const std::string& name : entriesOf(fd)) {
        struct stat status {};
        if (processOfPerRunDirectory(name) == 0 || ::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            status.st_uid != user || !S_ISDIR(status.st_mode))
            continue;
        Recordings recordings;
        const std::string path = joinPath(directory, name);
        const RunDirectory result = removeRunDirectoryOfEndedRun(fd, name, path, user, recordings);
        if (result == RunDirectory::Removed) {
            ++outcome.removed;
        } else if (result == RunDirectory::Kept) {
            outcome.keptDirectories.push_back(path);
            for (const std::string& recording : recordings.kept)
                outcome.keptRecordings.push_back(joinPath(path, recording));
            outcome.leftRecordings.insert(outcome.leftRecordings.end(), recordings.left.begin(), recordings.left.end());
        }
    }
    ::close(fd);
    return outcome;
}

size_t TemporaryLeftovers::removePartialFilesOfEndedRuns(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const size_t removed = removePartialFilesOfEndedRuns(fd);
    ::close(fd);
    return removed;
}

size_t TemporaryLeftovers::removePartialFilesOfEndedRuns(int directory) {
    if (directory < 0)
        return 0;
    markSwept(directory);
    size_t removed = 0;
    const uid_t user = ::geteuid();
    for (const std::string& name : entriesOf(directory))
        if (PartialUpload::isName(name) && removeFileOfEndedRun(directory, name, user))
            ++removed;
    return removed;
}

size_t TemporaryLeftovers::removePartialFilesOfEndedRunsOnce(int directory) {
    return directory >= 0 && markSwept(directory) ? removePartialFilesOfEndedRuns(directory) : 0;
}

bool TemporaryLeftovers::removePartialFileOfEndedRun(int directory, const std::string& name) {
    return directory >= 0 && PartialUpload::isName(name) && removeFileOfEndedRun(directory, name, ::geteuid());
}

uint64_t TemporaryLeftovers::foldersListed() {
    return listings.load(std::memory_order_relaxed);
}

} // namespace zentrova::filesystem
