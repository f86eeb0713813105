// Preloaded into a host process (LD_PRELOAD) to strike while its output files are put in place,
// where no file system fails or no user signals on demand. ZENTROVA_OUTPUT_FAULT chooses:
// - "signal-after-first-rename": SIGTERM to the process itself as soon as the first private file
//   (".zentrova-*.partial") has taken its name, before any other is renamed;
// - "fail-second-sync": the second private file's fsync fails as a failing disk does (EIO);
// - "kill-at-private-removal": SIGKILL to the process itself when it removes a private file or a
//   probe (".zentrova-*"), which it has then made and not yet removed;
// - "stop-before-placing": SIGSTOP to the process itself just before each private file takes its
//   name, when it is whole on the disk beside the file it replaces: a watcher sees the process
//   stopped, looks at the folders at that moment and lets it go on (SIGCONT).
// Anything else passes through to the system.
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool chosen(const char* fault) {
    const char* value = std::getenv("ZENTROVA_OUTPUT_FAULT");
    return value != nullptr && std::strcmp(value, fault) == 0;
}

std::string baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

bool isPrivate(const std::string& name) {
    return name.rfind(".zentrova-", 0) == 0;
}

std::atomic<int> renames{0};
std::atomic<int> syncs{0};

} // namespace

extern "C" int renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
    if (chosen("stop-before-placing") && isPrivate(baseName(from)) && !isPrivate(baseName(to)))
        ::raise(SIGSTOP);
    const int result = static_cast<int>(::syscall(SYS_renameat, fromDirectory, from, toDirectory, to));
    if (result == 0 && chosen("signal-after-first-rename") && isPrivate(baseName(from)) && !isPrivate(baseName(to)) &&
        renames.fetch_add(1) == 0)
        ::raise(SIGTERM);
    return result;
}

extern "C" int fsync(int descriptor) {
    if (chosen("fail-second-sync")) {
        char link[64];
        char target[PATH_MAX];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        struct stat status {};
        if (n > 0 && ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
            target[n] = '\0';
            if (isPrivate(baseName(target)) && syncs.fetch_add(1) == 1) {
                errno = EIO;
                return -1;
            }
        }
    }
    return static_cast<int>(::syscall(SYS_fsync, descriptor));
}

extern "C" int unlinkat(int directory, const char* path, int flags) {
    if (chosen("kill-at-private-removal") && isPrivate(baseName(path)))
        ::raise(SIGKILL);
    return static_cast<int>(::syscall(SYS_unlinkat, directory, path, flags));
}

extern "C" int unlink(const char* path) {
    if (chosen("kill-at-private-removal") && isPrivate(baseName(path)))
        ::raise(SIGKILL);
    return static_cast<int>(::syscall(SYS_unlink, path));
}
