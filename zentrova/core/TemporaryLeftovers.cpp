#include <zentrova/core/TemporaryLeftovers.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <string_view>
#include <vector>

namespace zentrova::filesystem {

namespace {

constexpr std::string_view kRecordingPrefix = "tmp_recording_";
constexpr std::string_view kPerRunPrefix = "zentrova-";
// mkdtemp's six characters.
constexpr size_t kPerRunSuffixLength = 6;
// Deeper trees are left alone: nothing this library makes goes that deep.
constexpr int kMaxDepth = 32;

bool isDigits(std::string_view text) {
    if (text.empty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A process ID in decimal without a leading zero; 0 for anything else.
pid_t parseProcessID(std::string_view text) {
    if (!isDigits(text) || text.front() == '0' || text.size() > 10)
        return 0;
    long long value = 0;
    for (const char c : text)
        value = value * 10 + (c - '0');
    return value <= INT_MAX ? static_cast<pid_t>(value) : 0;
}

std::vector<std::string> entriesOf(int directoryFd) {
    std::vector<std::string> names;
    const int listed = ::dup(directoryFd);
    if (listed < 0)
        return names;
    DIR* directory = ::fdopendir(listed);
    if (directory == nullptr) {
        ::close(listed);
        return names;
    }
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(directory);
    return names;
}

// Removes the directory `name` under `parentFd` and everything in it, links as links; the
// directory is opened without following a link, and checked to be the one looked at.
bool removeTree(int parentFd, const std::string& name, const struct stat& looked, int depth) {
    if (depth > kMaxDepth)
        return false;
    const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat opened {};
    bool whole = ::fstat(fd, &opened) == 0 && opened.st_dev == looked.st_dev && opened.st_ino == looked.st_ino;
    for (const std::string& entry : whole ? entriesOf(fd) : std::vector<std::string>()) {
        struct stat status {};
        if (::fstatat(fd, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            whole = false;
            continue;
        }
        const bool removed = S_ISDIR(status.st_mode) ? removeTree(fd, entry, status, depth + 1)
                                                     : ::unlinkat(fd, entry.c_str(), 0) == 0;
        whole = whole && removed;
    }
    ::close(fd);
    return whole && ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0;
}

} // namespace

pid_t TemporaryLeftovers::processOfRecording(const std::string& name) {
    const std::string_view text = name;
    if (text.substr(0, kRecordingPrefix.size()) != kRecordingPrefix)
        return 0;
    const std::string_view rest = text.substr(kRecordingPrefix.size());
    const size_t separator = rest.find('_');
    if (separator == std::string_view::npos || !isDigits(rest.substr(separator + 1)))
        return 0;
    return parseProcessID(rest.substr(0, separator));
}

pid_t TemporaryLeftovers::processOfPerRunDirectory(const std::string& name) {
    const std::string_view text = name;
    if (text.substr(0, kPerRunPrefix.size()) != kPerRunPrefix)
        return 0;
    const std::string_view rest = text.substr(kPerRunPrefix.size());
    const size_t separator = rest.find('-');
    if (separator == std::string_view::npos || rest.size() - separator - 1 != kPerRunSuffixLength)
        return 0;
    for (const char c : rest.substr(separator + 1))
        if (std::isalnum(static_cast<unsigned char>(c)) == 0)
            return 0;
    return parseProcessID(rest.substr(0, separator));
}

bool TemporaryLeftovers::isProcessRunning(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

size_t TemporaryLeftovers::removeThoseOfEndedProcesses(const std::string& directory) {
    if (directory.empty())
        return 0;
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const pid_t self = ::getpid();
    const uid_t user = ::geteuid();
    size_t removed = 0;
    for (const std::string& name : entriesOf(fd)) {
        const pid_t recorder = processOfRecording(name);
        const pid_t runner = processOfPerRunDirectory(name);
        const pid_t owner = recorder != 0 ? recorder : runner;
        if (owner == 0 || owner == self)
            continue;
        struct stat status {};
        if (::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || status.st_uid != user)
            continue;
        const bool isRecording = recorder != 0 && S_ISREG(status.st_mode);
        const bool isPerRunDirectory = runner != 0 && S_ISDIR(status.st_mode);
        if ((!isRecording && !isPerRunDirectory) || isProcessRunning(owner))
            continue;
        if (isRecording ? ::unlinkat(fd, name.c_str(), 0) == 0 : removeTree(fd, name, status, 0))
            ++removed;
    }
    ::close(fd);
    return removed;
}

} // namespace zentrova::filesystem
