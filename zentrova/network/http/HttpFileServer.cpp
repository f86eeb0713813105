// Downloads: one file of the root directory, as headers, a range, a complete body or chunks.
#include <zentrova/network/http/HttpFileServer.h>

#include <zentrova/core/FileSystem.h>
#include <zentrova/network/http/HttpFileUtils.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

namespace zentrova::http {

namespace {

constexpr const char* kCacheControl = "public, max-age=3600";

// A file opened for one download, shared by the response and its copies; closed with the last.
struct OpenFile {
    int fd = -1;
    uint64_t size = 0;
    uint64_t offset = 0; // next byte the chunk source reads
    ~OpenFile() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Opens a regular file without following a link in its last step (the path given is already
// resolved, so a link there appeared since). Null for anything else; directories are reported
// through isDirectory.
std::shared_ptr<OpenFile> openForReading(const std::string& path, bool& isDirectory) {
    isDirectory = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return nullptr;
    auto file = std::make_shared<OpenFile>();
    file->fd = fd;
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return nullptr;
    if (S_ISDIR(info.st_mode)) {
        isDirectory = true;
        return file;
    }
    if (!S_ISREG(info.st_mode))
        return nullptr;
    file->size = static_cast<uint64_t>(info.st_size);
    return file;
}

std::shared_ptr<OpenFile> openIndexFile(const OpenFile& directory, const std::string& indexFile) {
    if (indexFile.empty() || indexFile.find('\0') != std::string::npos)
        return nullptr;
    const int fd = ::openat(directory.fd, indexFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return nullptr;
    auto file = std::make_shared<OpenFile>();
    file->fd = fd;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    file->size = static_cast<uint64_t>(info.st_size);
    return file;
}

bool offeredAsAttachment(const std::string& mimeType) {
    return mimeType.rfind("application/", 0) == 0 || mimeType.rfind("audio/", 0) == 0 ||
           mimeType.rfind("video/", 0) == 0;
}

} // namespace

bool HttpFileServer::serveFile(const HttpRequest& request, const std::string& filePath, const Config& config,
                               HttpResponse& response) {
    std::string resolved = HttpFileUtils::validateAndResolvePath(filePath, config.rootDirectory);
    if (resolved.empty()) {
        response = HttpResponse::notFound();
        return false;
    }
    bool isDirectory = false;
    std::shared_ptr<OpenFile> file = openForReading(resolved, isDirectory);
    if (file && isDirectory) {
        if (config.indexFile.empty()) {
            response =
                HttpResponse::plainText(403, "Forbidden", "403 Forbidden - Directory access not allowed");
            return false;
        }
        file = openIndexFile(*file, config.indexFile);
        resolved += (resolved.back() == '/' ? "" : "/") + config.indexFile;
    }
    if (!file || file->size == 0) {
        response = HttpResponse::notFound();
        return false;
    }

    const uint64_t size = file->size;
    const std::string mimeType = filesystem::FileSystem::getMimeType(resolved);
    const std::size_t slash = resolved.find_last_of("/\\");
    const std::string fileName = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
    const std::string acceptRanges = config.enableRangeRequests ? "bytes" : "none";

    response = HttpResponse();
    if (request.method == "HEAD") {
        response.headers["Content-Type"] = mimeType;
        response.headers["Content-Length"] = std::to_string(size);
        response.headers["Accept-Ranges"] = acceptRanges;
        response.headers["Cache-Control"] = kCacheControl;
        return true;
    }

    if (config.enableRangeRequests && request.hasHeader("Range")) {
        ByteRange range = HttpFileUtils::parseRangeHeader(request.getHeader("Range"), size);
        if (!range.valid) {
            response = HttpResponse::plainText(416, "Range Not Satisfiable", "416 Range Not Satisfiable");
            response.headers["Content-Range"] = "bytes */" + std::to_string(size);
            return false;
        }
        // One answer holds at most maxFileSize bytes; Content-Range tells the peer where it ends.
        const uint64_t cap = config.maxFileSize == 0 ? 1 : config.maxFileSize;
        if (range.end - range.start >= cap)
            range.end = range.start + cap - 1;
        const uint64_t count = range.end - range.start + 1;
        std::vector<uint8_t> bytes(static_cast<std::size_t>(count));
        if (HttpFileUtils::readAt(file->fd, bytes.data(), count, range.start) != count) {
            response = HttpResponse::plainText(500, "Internal Server Error",
                                               "500 Internal Server Error - Failed to read file range");
            return false;
        }
        response.statusCode = 206;
        response.statusMessage = "Partial Content";
        response.body = std::move(bytes);
        response.headers["Content-Type"] = mimeType;
        response.headers["Content-Range"] = "bytes " + std::to_string(range.start) + "-" +
                                            std::to_string(range.end) + "/" + std::to_string(size);
        response.headers["Accept-Ranges"] = "bytes";
        response.headers["Cache-Control"] = kCacheControl;
        return true;
    }

    if (size > config.maxFileSize) {
        if (config.chunkSize == 0) {
            response = HttpResponse::plainText(
                413, "Payload Too Large",
                "413 Payload Too Large - File exceeds maximum size limit. Use Range requests to download "
                "in chunks.");
            response.headers["Accept-Ranges"] = "bytes";
            return false;
        }
        response.headers["Content-Type"] = mimeType;
        response.headers["Transfer-Encoding"] = "chunked";
        response.headers["Cache-Control"] = kCacheControl;
        if (offeredAsAttachment(mimeType))
            response.headers["Content-Disposition"] = HttpFileUtils::attachmentDisposition(fileName);
        const uint64_t chunkSize = config.chunkSize;
        response.chunkProvider = [file, chunkSize](std::vector<uint8_t>& chunk) {
            if (file->offset >= file->size) {
                chunk.clear();
                return false;
            }
            const uint64_t count = std::min(chunkSize, file->size - file->offset);
            chunk.resize(static_cast<std::size_t>(count));
            // A file cut short while it is sent must not end in a clean terminating chunk: the
            // peer would take the truncated body for the whole file. Throwing drops the connection.
            if (HttpFileUtils::readAt(file->fd, chunk.data(), count, file->offset) != count)
                throw std::runtime_error("file changed while it was being sent");
            file->offset += count;
            return file->offset < file->size;
        };
        return true;
    }

    std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
    if (HttpFileUtils::readAt(file->fd, bytes.data(), size, 0) != size) {
        response = HttpResponse::plainText(500, "Internal Server Error",
                                           "500 Internal Server Error - Failed to read file");
        return false;
    }
    response.body = std::move(bytes);
    response.headers["Content-Type"] = mimeType;
    response.headers["Accept-Ranges"] = acceptRanges;
    response.headers["Cache-Control"] = kCacheControl;
    if (offeredAsAttachment(mimeType))
        response.headers["Content-Disposition"] = HttpFileUtils::attachmentDisposition(fileName);
    return true;
}

} // namespace zentrova::http
