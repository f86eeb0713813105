#pragma once

#include <zentrova/core/ConfinedDirectory.h>
#include <zentrova/core/OutputFileSet.h>
#include <zentrova/core/ScratchLock.h>

#include <cstdint>
#include <string>

namespace zentrova::filesystem {

// A file being written for a caller who named where it goes. Either way it is written as a new
// private file beside the name (".zentrova-<pid>-<n>.partial", hidden), pushed to the disk and
// renamed over the name only when complete: no half-written file is ever seen under the name, and
// a save that fails (or a process killed midway) leaves an earlier file of that name as it was.
//
// - at a path of the caller's own (the host's): links at the name are followed, so the file that
//   takes the place is the one the link leads to; an existing file the caller may not write is
//   not replaced;
// - into a confined directory (a path a peer chose): created without following links; what holds
//   the name by then is looked at without following it: a link or a directory refuses the file,
//   so nothing a stranger left there can redirect it.
//
// Replacing makes a new file: it takes the replaced file's owner, group (where the process may set
// them) and mode, without the group's rights when it could not take the group, so a replace never
// widens who may read it, but other hard links to the replaced file keep its old content.
//
// The private file is locked (ScratchLock) while it is written: killed midway, its process leaves
// it to the next writer into the directory, which removes it (ConfinedDirectory::createPrivateFile).
// Not committed, the private file is removed when the object goes. Movable, not copyable; one
// thread at a time.
class OutputFile {
public:
    static OutputFile atPath(const std::string& path);
    // Where atPath puts the file of `path`: the links at its last component followed (a dangling
    // one to the file it names), the folders as given. Two paths that lead to one place here are
    // one output, though neither file exists yet.
    static std::string placeOf(const std::string& path);
    // `replaceable`: what the file may take the place of by then. FileOrLink (an asset replaced
    // through the object model) replaces a link at the name, never following it.
    static OutputFile inDirectory(ConfinedDirectory directory, const std::string& name,
                                  ConfinedDirectory::Replaceable replaceable = ConfinedDirectory::Replaceable::File);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    bool isOpen() const { return descriptor_ >= 0; }
    // For writers that take a descriptor (libsndfile); it stays this object's.
    int descriptor() const { return descriptor_; }

    // All of the bytes, or false.
    bool write(const void* data, uint64_t size);

    // The file alone as an OutputFileSet commits it: pushed to the disk and closed, the stop check
    // asked, put in place and its folder pushed to the disk; false when any of that fails, when
    // the stop check answered true, or when the name holds a directory (or, confined, a link).
    // Before the rename a failure removes the private file and leaves the name as it was; once the
    // file is in place it stays, even when its folder could not be pushed to the disk (wasPlaced()
    // then tells so, and failure() says that its entry may not survive a crash).
    bool commit(const OutputFileSet::StopCheck& stopAsked = {});

    // Whether the file took its name (commit got as far as the rename).
    bool wasPlaced() const { return placed_; }

    // Why the file could not be made, written or put in place, in the system's words where it
    // gave them ("No space left on device"); empty while nothing failed.
    const std::string& failure() const { return failure_; }

private:
    friend class OutputFileSet;

    OutputFile() = default;
    // The steps of a commit, in order (OutputFileSet): `seal` gives the file the replaced file's
    // owner and mode, pushes it to the disk and closes it, keeping its lock; `place` renames it
    // over the name; `syncFolder` pushes the rename to the disk. Each false with failure() set;
    // a file that was not placed is removed.
    bool seal();
    bool place();
    bool syncFolder();
    void discard();
    // Keeps the first reason: what failed later is a consequence of it.
    void fail(const std::string& reason);
    void failWithErrno(int error);

    int descriptor_ = -1;
    ConfinedDirectory directory_;    // where the name is
    std::string name_;
    std::string privateName_;
    std::string failure_;
    ConfinedDirectory::Replaceable replaceable_ = ConfinedDirectory::Replaceable::File;
    // The private file's lock from its close to its rename (or removal).
    ScratchLock lock_;
    bool placed_ = false;
};

} // namespace zentrova::filesystem
