#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zentrova {

// An open directory below which files are found, read, replaced and removed through descriptors.
//
// A path checked as text and then used as text can be changed in between: a directory renamed or
// swapped for a link after the check leads the operation somewhere else. Here every component of
// a relative path is opened relative to the one before it and without following links, and each
// operation acts on what it opened, so nothing a concurrent rename or link does can take it out of
// the directory it started from.
//
// Threads: any; an instance only reads its descriptor. Move-only; closes its descriptor.
class ConfinedDirectory {
public:
    // Opens the directory itself, following links: it is the caller's own setting, not a
    // stranger's path. isOpen() tells whether that worked.
    explicit ConfinedDirectory(const std::string& path);
    // No directory: nothing can be opened below it.
    ConfinedDirectory() = default;
    ~ConfinedDirectory();
    ConfinedDirectory(ConfinedDirectory&& other) noexcept;
    ConfinedDirectory& operator=(ConfinedDirectory&& other) noexcept;
    ConfinedDirectory(const ConfinedDirectory&) = delete;
    ConfinedDirectory& operator=(const ConfinedDirectory&) = delete;

    bool isOpen() const { return descriptor_ >= 0; }

    // The directory at a relative path below this one ("" or "." for this one itself). Not open
    // when a component is missing, is not a directory, is a link or is "..".
    ConfinedDirectory openDirectory(const std::string& relativePath) const;

    // The directory that holds the last component of a relative path (walked as openDirectory
    // walks), with that component in `name`; for "" or "." this directory itself and an empty name.
    ConfinedDirectory openParent(const std::string& relativePath, std::string& name) const;

    // A regular file directly inside (a name, not a path), opened for reading and not blocking;
    // the caller owns the descriptor. -1 for a link, a device, a pipe or anything missing; a
    // directory (not a link) answers -1 with isDirectory set.
    int openFileForReading(const std::string& name, bool& isDirectory) const;

    enum class ReadResult { Read, CannotRead, TooLarge };
    // Reads a regular file directly inside (a name, not a path) whole, when it holds at most
    // maxBytes. A link, a directory, a device or a pipe cannot be read.
    ReadResult readFile(const std::string& name, uint64_t maxBytes, std::vector<uint8_t>& bytes) const;
    // The same for a file the caller opened (openFileForReading) and has not read from; the
    // descriptor stays the caller's.
    static ReadResult readOpenedFile(int file, uint64_t maxBytes, std::vector<uint8_t>& bytes);

    // Writes the bytes to a new file that replaces nothing: under the name when it is free, else
    // under the first free name of UniqueFileName ("take_1.wav", "take_2.wav", ...). Whatever
    // holds a name (a file, a directory, a link, even a dangling one) keeps it. The name the file
    // was stored under; empty when none was free or the write failed, and then nothing is left.
    std::string storeNewFile(const std::string& name, const std::vector<uint8_t>& bytes) const;

    // A new, empty private file directly inside, created exclusively without following links, for
    // a caller who writes it whole and then moves it into place with placeFile (or removes it with
    // removeEntry): OutputFile, which replaces a file, and storeNewFile. Its descriptor (the caller's), or -1; its name in `privateName`. The
    // descriptor holds the file's ScratchLock: a caller that closes it before placeFile keeps the
    // lock (ScratchLock::keep) until then. The first in the process's life to be made in this
    // folder removes the private files of ended writers directly inside; a name found taken by an
    // ended writer's file is removed then too (TemporaryLeftovers).
    int createPrivateFile(std::string& privateName) const;

    // Gives the open file (a private file about to replace `name`) the owner, group and mode of
    // the regular file at the name, where the process may set them, so that replacing never
    // widens who may read it: a file that cannot take the replaced file's group (a group the
    // writer is not in) gets no group rights at all, and grants others only what the old group
    // also had, since the old group's members now count as others (and likewise what the old
    // owner had, when the owner cannot be kept). Nothing for a name that holds no regular file.
    void matchOwnerAndMode(int file, const std::string& name) const;

    enum class Replaceable { File, FileOrLink };
    // Renames the private file to `name`. Whatever holds the name by then is looked at without
    // following it: a regular file is replaced; a link only with FileOrLink (it is replaced,
    // never followed); a directory or anything else refuses. A refused private file stays.
    bool placeFile(const std::string& privateName, const std::string& name, Replaceable replaceable) const;

    // rename(2) within the directory of descriptor `directory` that never replaces an existing
    // entry: renameat2 with RENAME_NOREPLACE, or a hard link and an unlink where the file system
    // does not offer it. 0, or -1 with errno set (EEXIST: the name is taken).
    static int renameWithoutReplacing(int directory, const char* from, const char* to);

    // Pushes the directory's entries (a rename into it) to the disk; false when that fails.
    bool sync() const;

    // Removes an entry directly inside that is not a directory (a private file left over).
    void removeEntry(const std::string& name) const;

    // Removes the name when it is a regular file (a link, a directory or anything else stays).
    bool removeFile(const std::string& name) const;

    struct Entry {
        std::string name;
        uint64_t size = 0; // 0 when it cannot be read
    };
    // The entries directly inside that are not directories (links judged by what they point to),
    // in the order the system lists them. Empty for a directory that cannot be listed.
    std::vector<Entry> listFiles() const;

private:
    explicit ConfinedDirectory(int descriptor) : descriptor_(descriptor) {}

    int descriptor_ = -1;
};

} // namespace zentrova
