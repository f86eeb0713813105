#include <zentrova/core/OutputFile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace zentrova::filesystem {

namespace {

// The path with the links at its last component followed (as opening it would), so the file put
// in place is the one the link leads to; a dangling link leads to the file it names.
std::string followLinks(std::string path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return path;
        std::vector<char> target(size_t(status.st_size > 0 ? status.st_size : 255) + 1);
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || size_t(n) >= target.size())
            return path;
        const std::string next(target.data(), size_t(n));
        const size_t slash = path.rfind('/');
        path = next.front() == '/' || slash == std::string::npos ? next : path.substr(0, slash + 1) + next;
    }
    return path;
}

} // namespace

OutputFile OutputFile::atPath(const std::string& path) {
    OutputFile file;
    if (path.empty() || path.find('\0') != std::string::npos) {
        file.fail("no usable file name");
        return file;
    }
    const std::string target = followLinks(path);
    const size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    file.name_ = slash == std::string::npos ? target : target.substr(slash + 1);
    struct stat status {};
    const bool exists = ::stat(target.c_str(), &status) == 0;
    // What is there stays where the caller could not have written it: a protected file, a directory.
    if (file.name_.empty() || (exists && S_ISDIR(status.st_mode))) {
        file.failWithErrno(EISDIR);
        return file;
    }
    if (exists && !S_ISREG(status.st_mode)) {
        file.fail("it is not a regular file");
        return file;
    }
    if (exists && ::access(target.c_str(), W_OK) != 0) {
        file.failWithErrno(errno);
        return file;
    }
    file.directory_ = ConfinedDirectory(directory);
    if (!file.directory_.isOpen()) {
        file.failWithErrno(errno);
        return file;
    }
    file.descriptor_ = file.directory_.createPrivateFile(file.privateName_);
    if (!file.isOpen())
        file.failWithErrno(errno);
    return file;
}

std::string OutputFile::placeOf(const std::string& path) {
    return followLinks(path);
}

OutputFile OutputFile::inDirectory(ConfinedDirectory directory, const std::string& name,
                                   ConfinedDirectory::Replaceable replaceable) {
    OutputFile file;
    file.name_ = name;
    file.replaceable_ = replaceable;
    file.directory_ = std::move(directory);
    if (!name.empty())
        file.descriptor_ = file.directory_.createPrivateFile(file.privateName_);
    if (!file.isOpen())
        file.failWithErrno(name.empty() ? ENOENT : errno);
    return file;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), directory_(std::move(other.directory_)),
      name_(std::move(other.name_)), privateName_(std::move(other.privateName_)),
      failure_(std::move(other.failure_)), replaceable_(other.replaceable_), lock_(std::move(other.lock_)),
      placed_(std::exchange(other.placed_, false)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        discard();
        descriptor_ = std::exchange(other.descriptor_, -1);
        directory_ = std::move(other.directory_);
        name_ = std::move(other.name_);
        privateName_ = std::move(other.privateName_);
        failure_ = std::move(other.failure_);
        replaceable_ = other.replaceable_;
        lock_ = std::move(other.lock_);
        placed_ = std::exchange(other.placed_, false);
    }
    return *this;
}

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::write(const void* data, uint64_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint64_t written = 0;
    while (isOpen() && written < size) {
        const ssize_t n = ::write(descriptor_, bytes + written, static_cast<std::size_t>(size - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failWithErrno(n < 0 ? errno : EIO);
            return false;
        }
        written += static_cast<uint64_t>(n);
    }
    return isOpen();
}

bool OutputFile::commit(const OutputFileSet::StopCheck& stopAsked) {
    OutputFileSet alone;
    alone.add(*this, name_);
    return alone.commit(stopAsked);
}

bool OutputFile::seal() {
    // A write that failed left the file short: it is no output.
    if (!isOpen() || !failure_.empty()) {
        fail("the file could not be written");
        discard();
        return false;
    }
    // Locked until it has its name, or a start elsewhere would take it for an ended run's.
    lock_ = ScratchLock::keep(descriptor_);
    // A replaced file keeps who may read it: the new one takes its owner, group and mode before
    // anyone can see it under the name.
    directory_.matchOwnerAndMode(descriptor_, name_);
    // On the disk before it takes the name: a crash just after the rename must not leave an
    // empty or partial file under it.
    const bool synced = ::fsync(descriptor_) == 0;
    if (!synced)
        failWithErrno(errno);
    const bool closed = ::close(std::exchange(descriptor_, -1)) == 0;
    if (!closed)
        failWithErrno(errno);
    if (synced && closed)
        return true;
    discard();
    return false;
}

bool OutputFile::place() {
    errno = 0;
    if (privateName_.empty() || !directory_.placeFile(privateName_, name_, replaceable_)) {
        // Refused without a system call failing: something other than a file took the name.
        if (errno != 0)
            failWithErrno(errno);
        else
            fail("its name holds something other than a file");
        discard();
        return false;
    }
    privateName_.clear();
    lock_.release();
    placed_ = true;
    return true;
}

bool OutputFile::syncFolder() {
    // The rename is only on the disk once the folder is. A folder that cannot be pushed there is
    // reported, but the file stays: it is whole and synced, the earlier file is already gone, and
    // removing it would leave nothing at all. A file system that offers no folder sync at all
    // (EINVAL) loses nothing by it.
    if (directory_.sync() || errno == EINVAL)
        return true;
    const int error = errno != 0 ? errno : EIO;
    fail(std::string("the file was written, but its folder entry may not survive a crash: the folder could not be "
                     "pushed to the disk (") +
         std::strerror(error) + ")");
    return false;
}

void OutputFile::fail(const std::string& reason) {
    if (failure_.empty())
        failure_ = reason;
}

void OutputFile::failWithErrno(int error) {
    fail(std::strerror(error != 0 ? error : EIO));
}

void OutputFile::discard() {
    // A file that is not complete must not stay: under its name it would pass for the whole. It
    // goes while its lock is still held: let go first, it could be taken for an ended run's, and a
    // writer elsewhere (another PID namespace) could make a file of that very name meanwhile,
    // which the removal would then take.
    if (!privateName_.empty())
        directory_.removeEntry(privateName_);
    privateName_.clear();
    if (descriptor_ >= 0)
        ::close(std::exchange(descriptor_, -1));
    lock_.release();
}

} // namespace zentrova::filesystem
