#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace zentrova::filesystem {

// The file a path leads to, as the system resolves it now, so that two paths are one file however
// they are written: "./x.wav" and "x.wav", a linked folder, a link and its file, a dangling link
// and the name it leads to, two hard links, and a folder seen through a bind mount (whose device
// and inode numbers are the folder's own, where its text is not).
//
// A path names a folder entry, found by the device and inode of its folder (links followed, as
// opening the folder would) and the name in it, after the links at its last component (as
// OutputFile::placeOf follows them); and, when a file is there, that file's device and inode. Two
// identities are one file when either matches: an entry's name is the file an output replaces
// whether or not it exists yet, and a file's numbers are the same under every name it has. A path
// whose folder cannot be resolved is known by its text alone.
//
// A value; stat calls only, any thread but the audio thread.
class FileIdentity {
public:
    static FileIdentity of(const std::string& path);

    // Whether the two paths lead to one file.
    bool isSameFile(const FileIdentity& other) const;
    // Whether two stat results are of one file (its device and inode), however it was reached: an
    // open descriptor and the name it was opened by, compared to see that the name still leads there.
    // Defined here, so that code comparing stat results needs nothing else of this class.
    static bool isSameFile(const struct stat& a, const struct stat& b) noexcept {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }
    // Whether a file was at the path when it was resolved.
    bool exists() const { return fileInode_ != 0; }

private:
    uint64_t folderDevice_ = 0;
    uint64_t folderInode_ = 0;
    // The name in the folder; while the folder is not known, the whole path as written.
    std::string name_;
    uint64_t fileDevice_ = 0;
    uint64_t fileInode_ = 0;
};

} // namespace zentrova::filesystem
