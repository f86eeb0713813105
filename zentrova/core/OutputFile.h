#pragma once

#include <zentrova/core/ConfinedDirectory.h>

#include <cstdint>
#include <string>

namespace zentrova::filesystem {

// A file being written for a caller who named where it goes, in one of two ways:
//
// - at a path of the caller's own (the host's): opened there as it stands, links followed, created or
//   emptied; a failed write removes it again;
// - into a confined directory (a path a peer chose): written as a new private file beside the name,
//   created without following links, and moved into place only when complete. What holds the name
//   by then is looked at without following it: a link or a directory refuses the file, so nothing a
//   stranger left there can redirect it, and no half-written file is ever seen under the name.
//
// Not committed, the file is removed when the object goes. Movable, not copyable; one thread at a
// time.
class OutputFile {
public:
    static OutputFile atPath(const std::string& path);
    static OutputFile inDirectory(ConfinedDirectory directory, const std::string& name);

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

    // Closes the file and puts it in place; false when closing fails or (confined) when the name
    // holds a link or a directory. A file that could not be put in place is removed.
    bool commit();

private:
    OutputFile() = default;
    void discard();

    int descriptor_ = -1;
    std::string path_;               // at a path: the file
    ConfinedDirectory directory_;    // confined: where the name is
    std::string name_;
    std::string privateName_;
    bool confined_ = false;
};

} // namespace zentrova::filesystem
