#include <zentrova/core/FileWriter.h>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace zentrova::filesystem {

namespace {

// -1 with errno set when the file does not open.
int openForWriting(const std::string& path, bool exclusive) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (exclusive ? O_EXCL : O_TRUNC);
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::FILE* streamOver(int fd) {
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr)
        ::close(fd);
    return file;
}

bool writeAll(std::FILE* file, const void* data, uint64_t size) {
    if (size == 0)
        return std::ferror(file) == 0;
    if (data == nullptr)
        return false;
    return std::fwrite(data, 1, static_cast<size_t>(size), file) == size && std::ferror(file) == 0;
}

} // namespace

FileWriter::FileWriter(const std::string& path, bool overwrite) {
    const int fd = openForWriting(path, !overwrite);
    if (fd < 0 && errno == EEXIST)
        throw std::runtime_error("Should only write to a non-existing file. File already exists at path: " + path);
    if (fd < 0 || (file_ = streamOver(fd)) == nullptr)
        throw std::runtime_error("Could not open output stream for path: " + path);
    // Writers append many small pieces (a recorder writes block by block): a buffer well above a
    // block keeps that from being one system call per piece.
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
}

FileWriter::~FileWriter() {
    std::fclose(file_);
}

bool FileWriter::write(const void* data, uint64_t size) {
    return writeAll(file_, data, size);
}

bool FileWriter::write(const std::vector<uint8_t>& bytes) {
    return writeAll(file_, bytes.data(), bytes.size());
}

bool FileWriter::flush() {
    return std::fflush(file_) == 0;
}

bool FileWriter::write(const std::string& path, const void* data, uint64_t size) {
    const int fd = openForWriting(path, false);
    if (fd < 0)
        return false;
    std::FILE* file = streamOver(fd);
    if (file == nullptr)
        return false;
    bool ok = writeAll(file, data, size);
    // Buffered bytes may only fail on their way out (a full disk): flush and close count too.
    ok = std::fflush(file) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

} // namespace zentrova::filesystem
