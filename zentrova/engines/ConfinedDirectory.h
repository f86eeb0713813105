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
    ~ConfinedDirectory();
    ConfinedDirectory(ConfinedDirectory&& other) noexcept;
    ConfinedDirectory& operator=(ConfinedDirectory&& other) noexcept;
    ConfinedDirectory(const ConfinedDirectory&) = delete;
    ConfinedDirectory& operator=(const ConfinedDirectory&) = delete;

    bool isOpen() const { return descriptor_ >= 0; }

    // The directory at a relative path below this one ("" or "." for this one itself). Not open
    // when a component is missing, is not a directory, is a link or is "..".
    ConfinedDirectory openDirectory(const std::string& relativePath) const;

    enum class ReadResult { Read, CannotRead, TooLarge };
    // Reads a regular file directly inside (a name, not a path) whole, when it holds at most
    // maxBytes. A link, a directory, a device or a pipe cannot be read.
    ReadResult readFile(const std::string& name, uint64_t maxBytes, std::vector<uint8_t>& bytes) const;

    // Writes the bytes to a new private file beside the name and renames it over the name, so a
    // failed or concurrent write never leaves a truncated file behind and a link at the name is
    // replaced rather than followed. Refused when the name holds anything but a regular file or a link.
    bool replaceFile(const std::string& name, const std::vector<uint8_t>& bytes) const;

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
