#include <zentrova/core/OutputFile.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zentrova::filesystem {

OutputFile OutputFile::atPath(const std::string& path) {
    OutputFile file;
    if (path.find('\0') == std::string::npos)
        file.descriptor_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file.isOpen())
        file.path_ = path; // removed again unless committed
    return file;
}

OutputFile OutputFile::inDirectory(ConfinedDirectory directory, const std::string& name) {
    OutputFile file;
    file.confined_ = true;
    file.name_ = name;
    file.directory_ = std::move(directory);
    if (!name.empty())
        file.descriptor_ = file.directory_.createPrivateFile(file.privateName_);
    return file;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), path_(std::move(other.path_)),
      directory_(std::move(other.directory_)), name_(std::move(other.name_)),
      privateName_(std::move(other.privateName_)), confined_(other.confined_) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        discard();
        descriptor_ = std::exchange(other.descriptor_, -1);
        path_ = std::move(other.path_);
        directory_ = std::move(other.directory_);
        name_ = std::move(other.name_);
        privateName_ = std::move(other.privateName_);
        confined_ = other.confined_;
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
        if (n <= 0)
            return false;
        written += static_cast<uint64_t>(n);
    }
    return isOpen();
}

bool OutputFile::commit() {
    if (!isOpen())
        return false;
    const bool closed = ::close(std::exchange(descriptor_, -1)) == 0;
    if (closed && (!confined_ || directory_.placeFile(privateName_, name_, ConfinedDirectory::Replaceable::File))) {
        privateName_.clear();
        path_.clear();
        return true;
    }
    discard();
    return false;
}

void OutputFile::discard() {
    if (descriptor_ >= 0)
        ::close(std::exchange(descriptor_, -1));
    // A file that is not complete must not stay: under its name it would pass for the whole.
    if (confined_ && !privateName_.empty())
        directory_.removeEntry(privateName_);
    else if (!confined_ && !path_.empty())
        ::unlink(path_.c_str());
    privateName_.clear();
    path_.clear();
}

} // namespace zentrova::filesystem
