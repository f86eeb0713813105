#include <zentrova/core/ConfinedDirectory.h>

#include <zentrova/core/ScratchLock.h>
#include <zentrova/core/TemporaryLeftovers.h>
#include <zentrova/core/UniqueFileName.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zentrova {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// A single name inside a directory: no separator, not "." or "..", no zero byte.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

void closeQuietly(int descriptor) {
    if (descriptor >= 0)
        ::close(descriptor);
}

bool writeAll(int descriptor, const std::vector<uint8_t>& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// The mode of a file replacing one of `replacedMode` when it could (or could not) be given the
// replaced file's owner and group: no one gains a right the old file denied them.
mode_t narrowedMode(mode_t replacedMode, bool sameOwner, bool sameGroup) {
    const mode_t owner = (replacedMode >> 6) & 7;
    const mode_t group = (replacedMode >> 3) & 7;
    mode_t others = replacedMode & 7;
    mode_t newGroup = group;
    mode_t special = replacedMode & mode_t(S_ISUID | S_ISGID | S_ISVTX);
    // The group's rights were given to the replaced file's group: a group the file could not keep
    // (the writer's own) gets none, rather than another group's. The old group's members now
    // count as others, so others keep only what that group had too.
    if (!sameGroup) {
        newGroup = 0;
        others &= group;
        special &= ~mode_t(S_ISGID);
    }
    // The old owner, no longer the owner, counts as the group's or as others.
    if (!sameOwner) {
        newGroup &= owner;
        others &= owner;
        special &= ~mode_t(S_ISUID);
    }
    return special | (owner << 6) | (newGroup << 3) | others;
}

} // namespace

int ConfinedDirectory::renameWithoutReplacing(int directory, const char* from, const char* to) {
    if (::renameat2(directory, from, directory, to, RENAME_NOREPLACE) == 0)
        return 0;
    // A file system without RENAME_NOREPLACE: a hard link fails on a taken name just the same.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    if (::linkat(directory, from, directory, to, 0) != 0)
        return -1;
    ::unlinkat(directory, from, 0);
    return 0;
}

ConfinedDirectory::ConfinedDirectory(const std::string& path)
    : descriptor_(path.find('\0') == std::string::npos ? ::open(path.c_str(), kDirectoryFlags) : -1) {}

ConfinedDirectory::~ConfinedDirectory() {
    closeQuietly(descriptor_);
}

ConfinedDirectory::ConfinedDirectory(ConfinedDirectory&& other) noexcept : descriptor_(other.descriptor_) {
    other.descriptor_ = -1;
}

ConfinedDirectory& ConfinedDirectory::operator=(ConfinedDirectory&& other) noexcept {
    if (this != &other) {
        closeQuietly(descriptor_);
        descriptor_ = other.descriptor_;
        other.descriptor_ = -1;
    }
    return *this;
}

ConfinedDirectory ConfinedDirectory::openDirectory(const std::string& relativePath) const {
    if (!isOpen() || relativePath.find('\0') != std::string::npos)
        return ConfinedDirectory(-1);
    int current = ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
    std::size_t start = 0;
    while (current >= 0 && start <= relativePath.size()) {
        std::size_t end = relativePath.find('/', start);
        if (end == std::string::npos)
            end = relativePath.size();
        const std::string component = relativePath.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".")
            continue;
        // ".." would climb out of where the walk started; the caller's path is already folded.
        const int next = component == ".." ? -1 : ::openat(current, component.c_str(), kDirectoryFlags | O_NOFOLLOW);
        ::close(current);
        current = next;
    }
    return ConfinedDirectory(current);
}

ConfinedDirectory ConfinedDirectory::openParent(const std::string& relativePath, std::string& name) const {
    std::string path = relativePath;
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name == ".")
        name.clear();
    return openDirectory(slash == std::string::npos ? std::string() : path.substr(0, slash));
}

int ConfinedDirectory::openFileForReading(const std::string& name, bool& isDirectory) const {
    isDirectory = false;
    if (!isOpen() || !isPlainName(name))
        return -1;
    // Not blocking: opening a pipe for reading would otherwise wait for a writer.
    const int file = ::openat(descriptor_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0)
        return -1;
    struct stat status {};
    if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode))
        return file;
    isDirectory = S_ISDIR(status.st_mode);
    ::close(file);
    return -1;
}

ConfinedDirectory::ReadResult ConfinedDirectory::readFile(const std::string& name, uint64_t maxBytes,
                                                          std::vector<uint8_t>& bytes) const {
    bytes.clear();
    bool isDirectory = false;
    const int file = openFileForReading(name, isDirectory);
    if (file < 0)
        return ReadResult::CannotRead;
    const ReadResult result = readOpenedFile(file, maxBytes, bytes);
    ::close(file);
    return result;
}

ConfinedDirectory::ReadResult ConfinedDirectory::readOpenedFile(int file, uint64_t maxBytes,
                                                                std::vector<uint8_t>& bytes) {
    bytes.clear();
    struct stat status {};
    ReadResult result = ReadResult::Read;
    if (::fstat(file, &status) != 0)
        result = ReadResult::CannotRead;
    else if (static_cast<uint64_t>(status.st_size) > maxBytes)
        result = ReadResult::TooLarge;
    if (result == ReadResult::Read) {
        // One byte more than fstat reported, to notice a file that grew meanwhile.
        bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
        std::size_t filled = 0;
        for (;;) {
            if (filled == bytes.size()) {
                if (bytes.size() > maxBytes) {
                    result = ReadResult::TooLarge;
                    break;
                }
                bytes.resize(static_cast<std::size_t>(std::min<uint64_t>(bytes.size() * 2, maxBytes + 1)));
            }
            const ssize_t n = ::read(file, bytes.data() + filled, bytes.size() - filled);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                result = ReadResult::CannotRead;
                break;
            }
            if (n == 0)
                break;
            filled += static_cast<std::size_t>(n);
        }
        bytes.resize(result == ReadResult::Read ? filled : 0);
    }
    return result;
}

std::string ConfinedDirectory::storeNewFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
    if (!isOpen() || !isPlainName(name))
        return {};
    std::string privateName;
    const int file = createPrivateFile(privateName);
    if (file < 0)
        return {};
    // Locked until it has its name, or a start elsewhere would take it for an ended run's.
    const filesystem::ScratchLock lock = filesystem::ScratchLock::keep(file);
    const bool written = writeAll(file, bytes);
    const bool closed = ::close(file) == 0;
    std::string stored;
    if (written && closed) {
        // Each candidate is taken by the rename itself, so a name another writer takes meanwhile
        // is skipped, never replaced.
        stored = UniqueFileName::find(name, [&](const std::string& candidate) {
            if (!isPlainName(candidate))
                return UniqueFileName::Answer::Failed;
            if (renameWithoutReplacing(descriptor_, privateName.c_str(), candidate.c_str()) == 0)
                return UniqueFileName::Answer::Chosen;
            return errno == EEXIST ? UniqueFileName::Answer::Taken : UniqueFileName::Answer::Failed;
        });
    }
    if (stored.empty())
        removeEntry(privateName);
    return stored;
}

int ConfinedDirectory::createPrivateFile(std::string& privateName) const {
    privateName.clear();
    if (!isOpen())
        return -1;
    // What writers killed here before left (a render's whole output, perhaps) would stay for good.
    // The folder is looked through once in the process's life, not on every write: a folder of
    // many files would make each write slow.
    filesystem::TemporaryLeftovers::removePartialFilesOfEndedRunsOnce(descriptor_);
    static std::atomic<uint32_t> privateCounter{0};
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string candidate = ".zentrova-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(privateCounter.fetch_add(1) + 1) + ".partial";
        const int file = ::openat(descriptor_, candidate.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (file >= 0 && filesystem::ScratchLock::lockCreatedFile(descriptor_, candidate, file)) {
            privateName = candidate;
            return file;
        }
        if (file >= 0) {
            ::close(file); // a cleaner took it before it was locked: the next one
        } else if (errno != EEXIST) {
            return -1;
        } else {
            // Another writer has the name, or one that ended left it (a run of the same process
            // ID in another PID namespace): that one goes. Either way the next name is tried.
            filesystem::TemporaryLeftovers::removePartialFileOfEndedRun(descriptor_, candidate);
        }
    }
    return -1;
}

void ConfinedDirectory::matchOwnerAndMode(int file, const std::string& name) const {
    struct stat replaced {}, made {};
    if (!isOpen() || !isPlainName(name) || ::fstatat(descriptor_, name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(replaced.st_mode) || ::fstat(file, &made) != 0)
        return;
    // Owner and group where the process may set them (root: both; anyone: a group of its own).
    // Before the mode: a change of owner clears the set-ID bits.
    bool sameOwner = made.st_uid == replaced.st_uid;
    bool sameGroup = made.st_gid == replaced.st_gid;
    if ((!sameOwner || !sameGroup) && ::fchown(file, replaced.st_uid, replaced.st_gid) == 0)
        sameOwner = sameGroup = true;
    else if (!sameGroup)
        sameGroup = ::fchown(file, static_cast<uid_t>(-1), replaced.st_gid) == 0;
    (void)::fchmod(file, narrowedMode(replaced.st_mode, sameOwner, sameGroup));
}

bool ConfinedDirectory::sync() const {
    return isOpen() && ::fsync(descriptor_) == 0;
}

bool ConfinedDirectory::placeFile(const std::string& privateName, const std::string& name, Replaceable replaceable) const {
    if (!isOpen() || !isPlainName(privateName) || !isPlainName(name))
        return false;
    struct stat status {};
    if (::fstatat(descriptor_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(status.st_mode) && !(S_ISLNK(status.st_mode) && replaceable == Replaceable::FileOrLink))
            return false;
    }
    // A link or a directory put at the name after the look above is replaced or refuses the
    // rename; it is never followed.
    return ::renameat(descriptor_, privateName.c_str(), descriptor_, name.c_str()) == 0;
}

void ConfinedDirectory::removeEntry(const std::string& name) const {
    if (isOpen() && isPlainName(name))
        ::unlinkat(descriptor_, name.c_str(), 0);
}

bool ConfinedDirectory::removeFile(const std::string& name) const {
    if (!isOpen() || !isPlainName(name))
        return false;
    struct stat status {};
    // Whatever the name holds by the time of the unlink stays inside this directory: a link put
    // there meanwhile is removed itself, a directory is refused by unlinkat.
    return ::fstatat(descriptor_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
           ::unlinkat(descriptor_, name.c_str(), 0) == 0;
}

std::vector<ConfinedDirectory::Entry> ConfinedDirectory::listFiles() const {
    std::vector<Entry> entries;
    if (!isOpen())
        return entries;
    const int listing = ::openat(descriptor_, ".", kDirectoryFlags);
    DIR* directory = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (directory == nullptr) {
        closeQuietly(listing);
        return entries;
    }
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat status {};
        const bool known = ::fstatat(::dirfd(directory), name.c_str(), &status, 0) == 0;
        if (known && S_ISDIR(status.st_mode))
            continue;
        entries.push_back({name, known && S_ISREG(status.st_mode) ? static_cast<uint64_t>(status.st_size) : 0});
    }
    ::closedir(directory); // closes listing too
    return entries;
}

} // namespace zentrova
