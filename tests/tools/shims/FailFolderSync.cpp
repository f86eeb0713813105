// Preloaded into a host process (LD_PRELOAD) to make every folder's fsync fail as a failing disk
// does (EIO): no file system at hand fails to push a folder to the disk on demand. Files sync as
// the system syncs them.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

extern "C" int fsync(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, descriptor));
}
