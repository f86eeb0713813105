#include <zentrova/core/ScratchLock.h>

#include <zentrova/core/FileIdentity.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace zentrova::filesystem {

namespace {

// A cleaner holds an ended run's lock only while it removes the file: a few system calls.
// Tries enough to outlast a few cleaners in a row; a running owner outlasts them all.
constexpr int kAttempts = 16;
constexpr auto kCleanerPause = std::chrono::milliseconds(1);

// 0 when locked, else errno: EWOULDBLOCK when another open file holds the lock.
int tryLock(int descriptor) {
    int result;
    do {
        result = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

} // namespace

ScratchLock::~ScratchLock() {
    release();
}

ScratchLock::ScratchLock(ScratchLock&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

ScratchLock& ScratchLock::operator=(ScratchLock&& other) noexcept {
    if (this != &other) {
        release();
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

void ScratchLock::release() {
    if (descriptor_ >= 0)
        ::close(std::exchange(descriptor_, -1));
}

bool ScratchLock::lockCreatedFile(int directory, const std::string& name, int descriptor) {
    const int error = tryLock(descriptor);
    if (error != 0)
        return error != EWOULDBLOCK; // unlockable file systems go on without; a cleaner's is going
    struct stat opened {}, named {};
    // A cleaner that locked, removed and let go of it before the lock above leaves it nameless.
    return ::fstat(descriptor, &opened) == 0 &&
           ::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           FileIdentity::isSameFile(opened, named);
}

ScratchLock ScratchLock::keep(int descriptor) {
    return ScratchLock(descriptor >= 0 ? ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0) : -1);
}

ScratchLock ScratchLock::lockFile(const std::string& path) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        int fd;
        do {
            fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0)
            return {};
        ScratchLock lock(fd);
        struct stat status {};
        // Only a regular file is ever a cleaner's to remove; a device (a test's /dev/full) is
        // shared by every process and is not locked.
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
            return lock;
        const int error = tryLock(fd);
        if (error != 0 && error != EWOULDBLOCK)
            return lock;
        // Locked, the file must still be the one at the path: a cleaner may have removed it just
        // before. Not locked, a cleaner is removing it or a running process owns it.
        if (error == 0 && lock.isAtPath(path))
            return lock;
        lock.release();
        if (error == EWOULDBLOCK)
            std::this_thread::sleep_for(kCleanerPause);
    }
    return {};
}

ScratchLock ScratchLock::makeDirectory(std::string& pattern) {
    const std::string unfilled = pattern;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        pattern = unfilled;
        if (::mkdtemp(pattern.data()) == nullptr)
            return {};
        const int directory = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (directory < 0)
            continue; // a cleaner took it: it cannot tell a directory just made from a user's
        const int file = ::openat(directory, kRunLockName, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        const int error = errno;
        const bool locked = file >= 0 && lockCreatedFile(directory, kRunLockName, file);
        ::close(directory);
        if (locked)
            return ScratchLock(file);
        if (file >= 0) {
            // A cleaner took the lock file before it was locked, and goes on to the directory.
            ::close(file);
        } else if (error != ENOENT) {
            ::rmdir(pattern.c_str());
            errno = error;
            return {};
        }
    }
    errno = EEXIST;
    return {};
}

ScratchLock ScratchLock::takeIfUnowned(int descriptor) {
    ScratchLock lock(descriptor);
    if (descriptor < 0 || tryLock(descriptor) != 0)
        lock.release();
    return lock;
}

bool ScratchLock::isAtPath(const std::string& path) const {
    struct stat locked {}, named {};
    return isHeld() && ::fstat(descriptor_, &locked) == 0 && ::stat(path.c_str(), &named) == 0 &&
           FileIdentity::isSameFile(locked, named);
}

bool ScratchLock::isAt(int directory, const std::string& name) const {
    struct stat locked {}, named {};
    return isHeld() && ::fstat(descriptor_, &locked) == 0 &&
           ::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           FileIdentity::isSameFile(locked, named);
}

} // namespace zentrova::filesystem
