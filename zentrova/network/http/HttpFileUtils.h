#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zentrova::http {

// A byte range of a file, both ends inclusive; the result of HttpFileUtils::parseRangeHeader.
struct ByteRange {
    uint64_t start = 0;
    uint64_t end = 0;
    bool valid = false;
};

// Path, range and file-name helpers of the file server. Stateless; any thread. Nothing here throws
// on what a peer sends: a bad path is refused with empty text, a bad range is not valid.
class HttpFileUtils {
public:
    HttpFileUtils() = delete;

    // The real absolute path of `path` taken below `baseDirectory`, or empty text when it does not
    // exist or does not stay inside. Both sides are resolved (links, "." and ".."), and only the
    // real base itself or a path under the real base followed by "/" is admitted, so neither a link
    // leading out nor a sibling sharing the base's name as a prefix gets through. A path holding
    // ".." inside a name after normalising, or a NUL byte, is refused. An empty base admits any
    // existing path.
    static std::string validateAndResolvePath(const std::string& path, const std::string& baseDirectory);

    // "/" followed by the path's segments with empty and "." segments dropped and each ".."
    // removing the segment before it; "/" when nothing is left. Backslashes are ordinary bytes.
    static std::string normalizePath(const std::string& path);

    // The first range of a "bytes=" header against a file of `fileSize` bytes; an end beyond the
    // file is clipped, a suffix range ("bytes=-N") longer than the file is the whole file. Anything
    // unsatisfiable (a suffix of 0 bytes among them) or malformed is not valid.
    static ByteRange parseRangeHeader(const std::string& headerValue, uint64_t fileSize);

    // The whole regular file; false when it is empty, larger than maxSize or unreadable.
    static bool readFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t maxSize);
    // Bytes start to end inclusive (fewer when the file is shorter); false when none was read.
    static bool readFileRange(const std::string& path, std::vector<uint8_t>& bytes, uint64_t start, uint64_t end);

    // Reads up to `count` bytes at `offset` of an open descriptor, retrying interrupted reads; the
    // number read, fewer when the file ends first or a read fails.
    static uint64_t readAt(int fd, uint8_t* out, uint64_t count, uint64_t offset);

    // The boundary parameter of a multipart Content-Type value, quoted or not; empty when absent.
    static std::string extractBoundary(const std::string& contentType);

    // The text after the last '/' or '\\', without bytes below 32, cut to 255 bytes.
    static std::string sanitizeFilename(const std::string& name);

    // `name` when nothing of that name exists in the directory; else the first free
    // stem + "_" + N + extension for N from 1 to 9999 (the extension starts at the last '.'; the
    // names of UniqueFileName, which the asset actions' uploads use too); empty text when every
    // candidate is taken. Anything that exists counts as taken: a file, a
    // directory, a link (even a dangling one).
    static std::string generateUniqueFilename(const std::string& directory, const std::string& name);

    // The Content-Disposition value offering a file as a download: attachment; filename="..."
    // with '"' and '\\' escaped and control bytes dropped, and, for a name with bytes beyond
    // ASCII, filename*=UTF-8'' with the name percent-encoded.
    static std::string attachmentDisposition(const std::string& fileName);

    // The HTTP date (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT") of a time in seconds since the
    // epoch, whatever the process's locale and time zone.
    static std::string httpDate(int64_t secondsSinceEpoch);
    // The seconds an IMF-fixdate names; false for any other text (the obsolete formats included),
    // which a conditional request then ignores.
    static bool parseHttpDate(const std::string& text, int64_t& secondsSinceEpoch);
    // Whether an If-None-Match value names `entityTag` ("*" names every tag): the tags of the
    // comma-separated list compared weakly, so W/"x" matches "x".
    static bool entityTagListMatches(const std::string& headerValue, const std::string& entityTag);
};

} // namespace zentrova::http
