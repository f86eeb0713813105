#include <zentrova/core/FileReader.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zentrova {

namespace {

// A regular file opened for reading, or -1. Closes whatever it opened but refuses.
int openRegularFile(const std::string& path, struct stat& status) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool FileReader::isReadable(const std::string& path) {
    struct stat status {};
    const int fd = openRegularFile(path, status);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

uint64_t FileReader::read(const std::string& path, uint8_t*& out) {
    struct stat status {};
    const int fd = openRegularFile(path, status);
    if (fd < 0)
        return 0;

    const auto size = static_cast<uint64_t>(status.st_size);
    auto* block = static_cast<uint8_t*>(size < SIZE_MAX ? std::malloc(static_cast<size_t>(size) + 1) : nullptr);
    out = block;
    uint64_t total = 0;
    while (block != nullptr && total < size) {
        const ssize_t n = ::read(fd, block + total, static_cast<size_t>(size - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the file shrank, or a read error: hand over what arrived
        total += static_cast<uint64_t>(n);
    }
    ::close(fd);
    if (total == 0 && block != nullptr) {
        // Nothing to hand over: free the block here, so that a caller who frees only after a
        // non-zero count cannot leak it.
        std::free(block);
        out = nullptr;
    }
    return total;
}

std::vector<uint8_t> FileReader::read(const std::string& path) {
    uint8_t* raw = nullptr;
    const uint64_t size = read(path, raw);
    const std::unique_ptr<uint8_t, decltype(&std::free)> block(raw, &std::free);
    std::vector<uint8_t> bytes;
    if (size > 0)
        bytes.assign(block.get(), block.get() + size);
    return bytes;
}

} // namespace zentrova
