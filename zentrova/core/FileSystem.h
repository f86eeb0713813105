#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zentrova::filesystem {

class ScratchLock;

// Path and file queries and changes over UTF-8 paths; a path is absolute when it begins with "/".
// Stateless, lock-free and safe from any thread. Queries report failure through their results
// (false, 0, empty text) and never log.
class FileSystem {
public:
    FileSystem() = delete;

    // Whether the path can be opened for reading (directories included). The probe does not block.
    static bool fileExists(const std::string& path);

    // Removes a file, or an empty directory; false when the path cannot be opened for reading or
    // the removal fails.
    static bool deleteFile(const std::string& path);
    static bool renameFile(const std::string& from, const std::string& to);

    static bool isDirectory(const std::string& path);

    // One directory, mode 0777 less the process's umask; parents are not created. False when it
    // could not be created, also when it already exists.
    static bool createDirectory(const std::string& path);

    // A fresh directory of mode 0700 made for this process, named "zentrova-", the process ID, "-"
    // and six random characters, under $TMPDIR when that is an absolute path it can be made in,
    // else under /tmp: temporary files then never sit at guessable names in a directory every user
    // can write to. It comes locked (`lock`, held for as long as the run owns the directory), so
    // that a start elsewhere can tell a run that ended from one still going (TemporaryLeftovers).
    // "" when none could be made (errno tells why).
    static std::string createPrivateTemporaryDirectory(ScratchLock& lock);

    // The bytes an unprivileged user may still write on the file system holding the path; false
    // when that cannot be asked (errno tells why).
    static bool getAvailableSpace(const std::string& path, uint64_t& bytes);

    // The text after the last "." anywhere in the path ("old/file" for "dir.old/file"), "" without one.
    static std::string getFileExtension(const std::string& path);
    // The text after the last "/"; the whole path without one.
    static std::string getFileName(const std::string& path);

    static bool isAbsolutePath(const std::string& path);
    static bool isRelativePath(const std::string& path);

    // An absolute path unchanged; a relative one looked up as an application resource ("" when it
    // is none).
    static std::string getAbsoluteFilePath(const std::string& path);

    // The size in bytes, 0 when it cannot be read. Saturates at 4294967295 for files from 4 GiB on,
    // so a large file is never mistaken for a small one.
    static uint32_t getFileSize(const std::string& path);

    static std::string getMimeType(const std::string& path);
    // The MIME type up to its "/": "audio" for ".mp3", "application" for an unlisted extension.
    static std::string getMediaType(const std::string& path);

    // The bare names of the directory's entries, one level, in the order the platform yields them.
    // Directories (links followed) are skipped unless includeDirectories. Throws std::runtime_error
    // "Path is not a directory: " + path, and passes on std::filesystem::filesystem_error from a
    // directory that cannot be walked.
    static std::vector<std::string> listFiles(const std::string& directoryPath, bool includeDirectories);
};

// The MIME type for an extension given with or without its leading "."; case-sensitive;
// "application/octet-stream" for one not listed.
std::string getMimeTypeForExtension(const std::string& extension);

// The path of an application resource in the installed provider's resource directory, or "". Only a
// plain file name that exists there resolves: names with "/" or a zero byte, "." and ".." are
// refused, so a name can never reach outside the directory.
std::string getAbsoluteFilePathForFileInMainBundle(const std::string& fileName);

} // namespace zentrova::filesystem
