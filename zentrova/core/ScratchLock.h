#pragma once

#include <string>

namespace zentrova::filesystem {

// The advisory lock (flock) by which a running process marks scratch it still owns: a temporary
// recording, a private file being written (".zentrova-<pid>-<n>.partial", an upload's part), its
// per-run temporary directory (through the lock file the directory carries). The owner holds it for as long as the scratch is its own; the
// kernel lets it go when the process ends however it ends (kill -9, a crash), so a cleaner that
// can take it knows the owner has ended (TemporaryLeftovers). A process ID cannot tell that: in
// another PID namespace (a container sharing the temporary volume) the owner's ID is unknown or
// is some other process's.
//
// Locks of two open files conflict even within one process, so a thread's own cleaner never
// takes another thread's scratch. On a file system that cannot lock, the owner goes on without
// the lock and cleaners, who cannot take it either, leave the scratch alone.
//
// Holds one descriptor (the lock is its open file's); move-only; one thread at a time.
class ScratchLock {
public:
    ScratchLock() = default;
    ~ScratchLock();
    ScratchLock(ScratchLock&& other) noexcept;
    ScratchLock& operator=(ScratchLock&& other) noexcept;
    ScratchLock(const ScratchLock&) = delete;
    ScratchLock& operator=(const ScratchLock&) = delete;

    // Whether this object holds a descriptor: locked, or on a file system that cannot lock.
    bool isHeld() const { return descriptor_ >= 0; }
    // The locked file's descriptor (this object's), or -1.
    int descriptor() const { return descriptor_; }
    // Closes the descriptor, which lets the lock go.
    void release();

    // Owner side. Locks a file just created under `name` in the directory (O_EXCL, so only a
    // cleaner can have it), before a cleaner takes it for an ended run's. False when a cleaner
    // got to it first: it is gone or going, and the caller makes another. The lock is the
    // descriptor's: it lasts until the descriptor (or keep()'s duplicate) is closed.
    static bool lockCreatedFile(int directory, const std::string& name, int descriptor);

    // Owner side. The lock the descriptor holds, kept by a duplicate of it: it outlasts the
    // descriptor, for a file closed before it is renamed into place.
    static ScratchLock keep(int descriptor);

    // Owner side. The file at the path (created when missing; a link at the path is the owner's
    // own setting and is followed) locked; not held when it cannot be opened or another running
    // process holds it (the file is then left as it is). Held but not locked when the path leads to
    // something other than a regular file, which no cleaner removes. For scratch with a fixed
    // name, as a recorder's.
    static ScratchLock lockFile(const std::string& path);

    // The lock file a per-run directory carries directly inside: only a directory with this file,
    // a regular file of the cleaner's user, is a run's at all; one without it is a user's.
    static constexpr const char* kRunLockName = ".zentrova-run.lock";

    // Owner side. A new directory made by mkdtemp from the pattern (updated to its name), with
    // its lock file (kRunLockName) made inside and locked, made again should a cleaner remove it
    // before the lock is taken; not held when none could be made (errno tells why).
    static ScratchLock makeDirectory(std::string& pattern);

    // Cleaner side. Takes the lock of the open file without waiting: held when no other open file
    // holds it (its owner has ended). Not held, and the descriptor closed, otherwise or when the
    // file system cannot lock.
    static ScratchLock takeIfUnowned(int descriptor);

    // Whether `name` in the directory is still the file the lock is on (not removed or replaced
    // while it was taken); links are not followed.
    bool isAt(int directory, const std::string& name) const;
    // Whether the path, links followed, still leads to the file the lock is on.
    bool isAtPath(const std::string& path) const;

private:
    explicit ScratchLock(int descriptor) : descriptor_(descriptor) {}

    int descriptor_ = -1;
};

} // namespace zentrova::filesystem
