#include "zentrova/OutputChecks.h"

#include "zentrova/HostCommands.h"

#include <zentrova/core/ConfinedDirectory.h>
#include <zentrova/core/FileIdentity.h>
#include <zentrova/core/OutputFile.h>

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

namespace zentrova::host {

namespace {

std::string parentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A path the system would refuse for its length (ENAMETOOLONG) only when the output is written,
// after the whole render or play: a name longer than its directory's file system allows, or a path longer
// than a path may be. False with `error` naming the file and the limit.
bool checkNameLengths(const std::string& filePath, const std::filesystem::path& parent, std::string& error) {
    long nameMax = ::pathconf(parent.c_str(), _PC_NAME_MAX);
    if (nameMax <= 0)
        nameMax = NAME_MAX;
    for (const std::filesystem::path& component : std::filesystem::path(filePath)) {
        const size_t length = component.native().size();
        if (length > static_cast<size_t>(nameMax)) {
            error = "cannot write '" + filePath + "': the name '" + component.native() + "' is " +
                    std::to_string(length) + " bytes long, more than the " + std::to_string(nameMax) +
                    " a file name may have there";
            return false;
        }
    }
    std::error_code ignored;
    const std::string absolute = std::filesystem::absolute(filePath, ignored).native();
    const size_t length = std::max(filePath.size(), absolute.size());
    if (length >= PATH_MAX) {
        error = "cannot write '" + filePath + "': the path is " + std::to_string(length) +
                " bytes long, more than the " + std::to_string(PATH_MAX - 1) + " a path may have";
        return false;
    }
    return true;
}

} // namespace

bool checkOutputCanBeMade(const std::string& filePath, std::string& error) {
    const std::filesystem::path path(filePath);
    const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
    if (!checkNameLengths(filePath, parent, error))
        return false;
    if (!checkOutputPath(filePath, error))
        return false;
    std::error_code ignored;
    if (!std::filesystem::is_directory(parent, ignored)) {
        error = "cannot write '" + filePath + "': there is no directory '" + parent.string() + "'";
        return false;
    }
    // Whether a file can be made there, tried for real: permissions, a read-only file system and
    // the like all answer, for every user. The file is made as an output's private file is: one a
    // kill leaves behind is removed by the next writer there.
    const ConfinedDirectory folder(parent.string());
    std::string probe;
    const int fd = folder.isOpen() ? folder.createPrivateFile(probe) : -1;
    if (fd < 0) {
        error = "cannot write '" + filePath + "': the directory '" + parent.string() + "' takes no new file (" +
                std::strerror(errno) + ")";
        return false;
    }
    // Removed while its lock is held, as an output's private file is.
    folder.removeEntry(probe);
    ::close(fd);
    return true;
}

bool checkOutputCanBeReplaced(const std::string& path, std::string& error) {
    const std::string name = nameOf(path);
    long nameMax = ::pathconf(parentOf(path).c_str(), _PC_NAME_MAX);
    if (nameMax <= 0)
        nameMax = NAME_MAX;
    if (name.size() > static_cast<size_t>(nameMax)) {
        error = "cannot write '" + path + "': its name is " + std::to_string(name.size()) +
                " bytes long, more than the " + std::to_string(nameMax) + " a file name may have there";
        return false;
    }
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) {
        // Nothing there yet (a dangling link names a file to be made): the folder is checked when
        // the file is made, before the first block.
        if (errno == ENOENT)
            return true;
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(file.st_mode))
        return true; // the caller's own check names what it is
    if (::access(path.c_str(), W_OK) != 0) {
        error = "cannot write '" + path + "': " + std::strerror(errno) + " (the file it would replace)";
        return false;
    }
    // Only another user's file can be held by a sticky folder: the path is resolved for that case
    // alone. The file that takes the name is the one the links lead to, in its own folder.
    const uid_t self = ::geteuid();
    if (self == 0 || file.st_uid == self)
        return true;
    const std::unique_ptr<char, decltype(&std::free)> target(::realpath(path.c_str(), nullptr), &std::free);
    const std::string folder = parentOf(target ? std::string(target.get()) : path);
    struct stat directory {};
    if (::stat(folder.c_str(), &directory) == 0 && (directory.st_mode & S_ISVTX) != 0 && directory.st_uid != self) {
        error = "cannot write '" + path + "': it belongs to another user, in the sticky folder '" + folder +
                "' where only its owner may replace it";
        return false;
    }
    return true;
}

bool checkOutputsAreDistinct(const std::vector<std::string>& paths, std::string& error) {
    std::vector<filesystem::FileIdentity> seen;
    for (size_t i = 0; i < paths.size(); ++i) {
        const filesystem::FileIdentity identity = filesystem::FileIdentity::of(paths[i]);
        for (size_t k = 0; k < seen.size(); ++k) {
            if (identity.isSameFile(seen[k])) {
                error = "cannot write '" + paths[i] + "': it is the same file as the output '" + paths[k] +
                        "', which it would replace";
                return false;
            }
        }
        seen.push_back(identity);
    }
    return true;
}

bool checkOutputIsNoInput(const std::string& path, const std::vector<std::string>& inputs, std::string& error) {
    const filesystem::FileIdentity output = filesystem::FileIdentity::of(path);
    if (!output.exists())
        return true; // nothing there yet, so no input
    for (const std::string& input : inputs) {
        if (filesystem::FileIdentity::of(input).isSameFile(output)) {
            error = "cannot write '" + path + "': it is the input file '" + input + "'";
            return false;
        }
    }
    return true;
}

} // namespace zentrova::host
