// Downloads: one file of the root directory, as headers, a range, a complete body or chunks, each
// body read from the open file piece by piece as the session sends it.
#include <zentrova/network/http/HttpFileServer.h>

#include <zentrova/core/ConfinedDirectory.h>
#include <zentrova/core/FileSystem.h>
#include <zentrova/core/PartialUpload.h>
#include <zentrova/network/http/HttpFileUtils.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

namespace zentrova::http {

namespace {

// A file opened for one download, shared by the response's body source and its copies; closed with
// the last of them.
struct OpenFile {
    int fd = -1;
    uint64_t size = 0;
    std::string entityTag;
    int64_t modifiedSeconds = 0;
    ~OpenFile() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The file a resolved path names, opened from the root's real directory down without following a
// link anywhere: the path was checked as text, and a directory swapped for a link since then must
// not lead the open elsewhere. `isDirectory` tells a directory (which has no descriptor) apart.
std::shared_ptr<OpenFile> openBelow(const std::string& realRoot, const std::string& relative, bool& isDirectory) {
    isDirectory = false;
    std::string name;
    const ConfinedDirectory parent = ConfinedDirectory(realRoot).openParent(relative, name);
    if (name.empty()) {
        isDirectory = parent.isOpen();
        return nullptr;
    }
    const int fd = parent.openFileForReading(name, isDirectory);
    if (fd < 0)
        return nullptr;
    auto file = std::make_shared<OpenFile>();
    file->fd = fd;
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return nullptr;
    file->size = static_cast<uint64_t>(info.st_size);
    // Which file and which version of it: a file replaced by a rename has another inode, one
    // rewritten in place another change time (and often size).
    char tag[128];
    std::snprintf(tag, sizeof tag, "\"%llx-%llx-%llx-%llx.%09lu\"", static_cast<unsigned long long>(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino), static_cast<unsigned long long>(info.st_size),
                  static_cast<unsigned long long>(info.st_mtim.tv_sec), static_cast<unsigned long>(info.st_mtim.tv_nsec));
    file->entityTag = tag;
    file->modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    return file;
}

// The request's copy is still the file's version: If-None-Match decides when present (RFC 9110,
// 13.2.2), else If-Modified-Since.
bool stillCurrent(const HttpRequest& request, const OpenFile& file) {
    if (request.hasHeader("If-None-Match"))
        return HttpFileUtils::entityTagListMatches(request.getHeader("If-None-Match"), file.entityTag);
    int64_t since = 0;
    return request.hasHeader("If-Modified-Since") &&
           HttpFileUtils::parseHttpDate(request.getHeader("If-Modified-Since"), since) && file.modifiedSeconds <= since;
}

bool offeredAsAttachment(const std::string& mimeType) {
    return mimeType.rfind("application/", 0) == 0 || mimeType.rfind("audio/", 0) == 0 ||
           mimeType.rfind("video/", 0) == 0;
}

// The body of a download: `length` bytes of the file from `start`, read as the session sends them.
std::shared_ptr<const HttpResponse::BodySource> fileBody(std::shared_ptr<OpenFile> file, uint64_t start,
                                                         uint64_t length, uint64_t chunkSize) {
    auto source = std::make_shared<HttpResponse::BodySource>();
    source->length = length;
    source->chunkSize = chunkSize;
    source->read = [file = std::move(file), start](uint64_t offset, uint8_t* out, std::size_t count) {
        // A file cut short while it is sent reads short: the session then drops the connection.
        return HttpFileUtils::readAt(file->fd, out, count, start + offset) == count;
    };
    return source;
}

} // namespace

bool HttpFileServer::serveFile(const HttpRequest& request, const std::string& filePath, const Config& config,
                               HttpResponse& response) {
    // Checked as text first (links resolved, the real path inside the real root), then opened from
    // the root down along that real path without following links, so nothing renamed or linked in
    // between can lead outside.
    std::string resolved = HttpFileUtils::validateAndResolvePath(filePath, config.rootDirectory);
    const std::string realRoot = HttpFileUtils::validateAndResolvePath("/", config.rootDirectory);
    if (resolved.empty() || realRoot.empty()) {
        response = HttpResponse::notFound();
        return false;
    }
    const std::string relative = resolved == realRoot ? std::string() : resolved.substr(realRoot == "/" ? 1 : realRoot.size() + 1);
    // An upload still being written (or left by a process that died) is not a file of the tree.
    if (PartialUpload::isName(relative.substr(relative.rfind('/') + 1))) {
        response = HttpResponse::notFound();
        return false;
    }
    bool isDirectory = false;
    std::shared_ptr<OpenFile> file = openBelow(realRoot, relative, isDirectory);
    if (isDirectory) {
        if (config.indexFile.empty()) {
            response =
                HttpResponse::plainText(403, "Forbidden", "403 Forbidden - Directory access not allowed");
            return false;
        }
        const std::string index = relative.empty() ? config.indexFile : relative + "/" + config.indexFile;
        file = config.indexFile.find('/') == std::string::npos ? openBelow(realRoot, index, isDirectory) : nullptr;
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
    // A cache may keep the file but must ask before each use: a file rendered again under the same
    // name is then fetched anew, and with a token each use passes the token check again.
    response.headers["Cache-Control"] = config.privateAnswers ? "private, no-cache" : "no-cache";
    response.headers["ETag"] = file->entityTag;
    response.headers["Last-Modified"] = HttpFileUtils::httpDate(file->modifiedSeconds);
    if (stillCurrent(request, *file)) {
        response.statusCode = 304;
        response.statusMessage = "Not Modified";
        return true;
    }
    if (request.method == "HEAD") {
        response.headers["Content-Type"] = mimeType;
        response.headers["Content-Length"] = std::to_string(size);
        response.headers["Accept-Ranges"] = acceptRanges;
        return true;
    }

    if (config.enableRangeRequests && request.hasHeader("Range")) {
        const ByteRange range = HttpFileUtils::parseRangeHeader(request.getHeader("Range"), size);
        if (!range.valid) {
            // An error answer: not the file, so none of its validators.
            response = HttpResponse::plainText(416, "Range Not Satisfiable", "416 Range Not Satisfiable");
            response.headers["Content-Range"] = "bytes */" + std::to_string(size);
            return false;
        }
        response.statusCode = 206;
        response.statusMessage = "Partial Content";
        response.bodySource = fileBody(file, range.start, range.end - range.start + 1, 0);
        response.headers["Content-Type"] = mimeType;
        response.headers["Content-Range"] = "bytes " + std::to_string(range.start) + "-" +
                                            std::to_string(range.end) + "/" + std::to_string(size);
        response.headers["Accept-Ranges"] = "bytes";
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
        if (offeredAsAttachment(mimeType))
            response.headers["Content-Disposition"] = HttpFileUtils::attachmentDisposition(fileName);
        response.bodySource = fileBody(file, 0, size, config.chunkSize);
        return true;
    }

    response.bodySource = fileBody(file, 0, size, 0);
    response.headers["Content-Type"] = mimeType;
    response.headers["Accept-Ranges"] = acceptRanges;
    if (offeredAsAttachment(mimeType))
        response.headers["Content-Disposition"] = HttpFileUtils::attachmentDisposition(fileName);
    return true;
}

} // namespace zentrova::http
