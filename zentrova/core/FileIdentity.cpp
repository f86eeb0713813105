/*
 * Takes a path's numbers with one stat of the file and one of the folder holding its entry,
 * falling back to normalised text. Comparing uses only these stored values, so it reflects the
 * moment each identity was built.
 */
#include <zentrova/core/FileIdentity.h>

#include <zentrova/core/OutputFile.h>

#include <sys/stat.h>

#include <filesystem>

namespace zentrova::filesystem {

FileIdentity FileIdentity::of(const std::string& path) {
    FileIdentity identity;
    struct stat status {};
    if (!path.empty() && ::stat(path.c_str(), &status) == 0) {
        identity.fileDevice_ = static_cast<uint64_t>(status.st_dev);
        identity.fileInode_ = static_cast<uint64_t>(status.st_ino);
    }
    const std::string place = path.empty() ? path : OutputFile::placeOf(path);
    const size_t slash = place.find_last_of('/');
    // "x.wav" gives ".", "/x.wav" gives "/" and "a/b/x.wav" gives "a/b"; cutting at a leading
    // slash would leave an empty folder, which stat refuses.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : place.substr(0, slash);
    const std::string name = slash == std::string::npos ? place : place.substr(slash + 1);
    struct stat directory {};
    if (!name.empty() && name != "." && name != ".." && ::stat(folder.c_str(), &directory) == 0 &&
        S_ISDIR(directory.st_mode)) {
        identity.folderDevice_ = static_cast<uint64_t>(directory.st_dev);
        identity.folderInode_ = static_cast<uint64_t>(directory.st_ino);
        identity.name_ = name;
    } else {
        // The folder's numbers stay zero here, so such a path matches by folder entry only another
        // one with equal text.
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(place, error);
        identity.name_ = (error ? std::filesystem::path(place) : absolute).lexically_normal().string();
    }
    return identity;
}

bool FileIdentity::isSameFile(const FileIdentity& other) const {
    // Without both exists() checks, two missing files would match on their zero numbers.
    if (exists() && other.exists() && fileDevice_ == other.fileDevice_ && fileInode_ == other.fileInode_)
        return true;
    return !name_.empty() && folderDevice_ == other.folderDevice_ && folderInode_ == other.folderInode_ &&
           name_ == other.name_;
}

} // namespace zentrova::filesystem
