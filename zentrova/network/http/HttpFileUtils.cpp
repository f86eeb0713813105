/*
 * Turns what a client sends (paths, ranges, file names, dates, entity tags) into values a file
 * server can act on, and formats dates and download headers for the answer. A request path is
 * first normalised as text, then resolved on disk and compared with the resolved base. Both file
 * readers get a descriptor and its size from openRegularFile and fill their buffer through readAt.
 * No state is kept between calls.
 */
#include <zentrova/network/http/HttpFileUtils.h>

#include <zentrova/core/UniqueFileName.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <climits>
#include <cstdlib>
#include <memory>

namespace zentrova::http {

namespace {

constexpr std::size_t kMaxFilenameBytes = 255;

// realpath(3) of a path without NUL bytes; empty when it does not resolve.
std::string realPath(const std::string& path) {
    // c_str() ends at the first NUL, so a longer text would resolve as a different, shorter path.
    if (path.empty() || path.find('\0') != std::string::npos)
        return {};
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

bool endsWithSeparator(const std::string& text) {
    return !text.empty() && (text.back() == '/' || text.back() == '\\');
}

// An unsigned decimal number after optional blanks, up to the first non-digit; false without a
// digit or when it does not fit 64 bits.
bool readNumber(const std::string& text, uint64_t& value) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i == text.size() || text[i] < '0' || text[i] > '9')
        return false;
    value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tested before multiplying, since unsigned overflow wraps silently. With value
        // 1844674407370955161 a digit 5 still fits as 2^64 - 1, while a digit 6 lowers the bound
        // to 1844674407370955160 and the number is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

// A regular file opened for reading, or -1. Non-blocking, so a FIFO cannot stall the caller.
int openRegularFile(const std::string& path, uint64_t& size) {
    if (path.find('\0') != std::string::npos)
        return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat info {};
    // Checked on the open descriptor, not on the path, so type and size belong to the very file
    // that is read even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    size = static_cast<uint64_t>(info.st_size);
    return fd;
}

bool isAttrChar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!': case '#': case '$': case '&': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

} // namespace

// Works on text alone, with the segments as a stack; a ".." at the root finds nothing to remove,
// so "/a/../../b/" becomes "/b".
std::string HttpFileUtils::normalizePath(const std::string& path) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string segment = path.substr(start, slash - start);
        if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = slash + 1;
    }
    std::string out;
    for (const auto& segment : segments)
        out += "/" + segment;
    return out.empty() ? "/" : out;
}

std::string HttpFileUtils::validateAndResolvePath(const std::string& path, const std::string& baseDirectory) {
    if (path.find('\0') != std::string::npos || baseDirectory.find('\0') != std::string::npos)
        return {};
    const std::string normalized = normalizePath(path);
    if (normalized.find("..") != std::string::npos)
        return {};
    std::string joined = normalized;
    if (!baseDirectory.empty())
        joined = baseDirectory + (endsWithSeparator(baseDirectory) ? "" : "/") + normalized.substr(1);
    const std::string real = realPath(joined);
    if (real.empty() || baseDirectory.empty())
        return real;
    const std::string realBase = realPath(baseDirectory);
    if (realBase.empty())
        return {};
    if (real == realBase)
        return real;
    // For the root as base a further "/" would give "//", which no resolved path begins with on
    // Linux.
    const std::string prefix = realBase == "/" ? realBase : realBase + "/";
    return real.compare(0, prefix.size(), prefix) == 0 ? real : std::string();
}

ByteRange HttpFileUtils::parseRangeHeader(const std::string& value, uint64_t size) {
    ByteRange range;
    static const std::string kUnit = "bytes=";
    if (value.size() < kUnit.size() || value.compare(0, kUnit.size(), kUnit) != 0)
        return range;
    const std::string bounds = value.substr(kUnit.size());
    const std::size_t dash = bounds.find('-');
    if (dash == std::string::npos)
        return range;
    const std::string startText = bounds.substr(0, dash);
    // Only the first dash splits, so "bytes=0-99,200-299" leaves "99,200-299" here, of which
    // readNumber takes 99.
    const std::string endText = bounds.substr(dash + 1);
    if (!startText.empty()) {
        uint64_t start = 0;
        uint64_t end = 0;
        // start >= size also holds for every start in an empty file, so size - 1 below cannot
        // wrap.
        if (!readNumber(startText, start) || start >= size)
            return range;
        if (endText.empty())
            end = size - 1;
        else if (!readNumber(endText, end))
            return range;
        if (end >= size)
            end = size - 1;
        if (end < start)
            return range;
        return ByteRange{start, end, true};
    }
    uint64_t suffix = 0;
    // The last 0 bytes are no bytes at all: unsatisfiable (RFC 9110, 14.1.2), not the whole file.
    if (endText.empty() || !readNumber(endText, suffix) || suffix == 0 || size == 0)
        return range;
    // For 1000 bytes, "-300" gives 700 to 999 and "-5000" gives 0 to 999; the comparison keeps
    // size - suffix from wrapping.
    const uint64_t start = suffix <= size ? size - suffix : 0;
    return ByteRange{start, size - 1, true};
}

bool HttpFileUtils::readFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t maxSize) {
    uint64_t size = 0;
    const int fd = openRegularFile(path, size);
    if (fd < 0)
        return false;
    bool ok = false;
    // The limit is checked before the buffer is sized, so a huge file costs no memory. A refusal
    // up to here leaves bytes as the caller passed it; a failed read empties it.
    if (size != 0 && size <= maxSize) {
        bytes.resize(static_cast<std::size_t>(size));
        ok = readAt(fd, bytes.data(), size, 0) == size;
        if (!ok)
            bytes.clear();
    }
    ::close(fd);
    return ok;
}

bool HttpFileUtils::readFileRange(const std::string& path, std::vector<uint8_t>& bytes, uint64_t start,
                                  uint64_t end) {
    // Keeps end - start + 1 from wrapping to 0 (start 0, end 2^64 - 1) and the count within size_t
    // for the resize.
    if (end < start || end - start >= SIZE_MAX)
        return false;
    uint64_t size = 0;
    const int fd = openRegularFile(path, size);
    if (fd < 0)
        return false;
    // start >= size comes first, as size - start would wrap. For 1000 bytes and the range 900 to
    // 1999, min(1100, 100) gives 100.
    const uint64_t wanted = start >= size ? 0 : std::min(end - start + 1, size - start);
    bytes.resize(static_cast<std::size_t>(wanted));
    // Shrinks to what was really read, so zero bytes left from the first resize do not pass for
    // file content.
    bytes.resize(static_cast<std::size_t>(readAt(fd, bytes.data(), wanted, start)));
    ::close(fd);
    return !bytes.empty();
}

uint64_t HttpFileUtils::readAt(int fd, uint8_t* out, uint64_t count, uint64_t offset) {
    uint64_t done = 0;
    while (done < count) {
        // pread takes its own offset and leaves the descriptor's position alone. It may return
        // fewer bytes than asked, hence the loop.
        const ssize_t n = ::pread(fd, out + done, static_cast<std::size_t>(count - done),
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    return done;
}

std::string HttpFileUtils::extractBoundary(const std::string& contentType) {
    static const std::string kKey = "boundary=";
    const std::size_t at = contentType.find(kKey);
    if (at == std::string::npos)
        return {};
    std::string rest = contentType.substr(at + kKey.size());
    const std::size_t first = rest.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    rest.erase(0, first);
    std::string boundary;
    if (rest[0] == '"') {
        // Inside quotes a ';' or a blank does not end the value; without a closing quote the rest
        // of the text is taken.
        const std::size_t close = rest.find('"', 1);
        boundary = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else {
        boundary = rest.substr(0, rest.find_first_of("\t\n\r ;"));
    }
    const std::size_t last = boundary.find_last_not_of("\t\n\r ");
    boundary.erase(last == std::string::npos ? 0 : last + 1);
    return boundary;
}

std::string HttpFileUtils::sanitizeFilename(const std::string& name) {
    // Both separators count on every platform, so "C:\dir\a.txt" gives "a.txt"; a name ending in a
    // separator gives empty text.
    const std::size_t separator = name.find_last_of("/\\");
    std::string out;
    for (std::size_t i = separator == std::string::npos ? 0 : separator + 1; i < name.size(); ++i)
        if (static_cast<unsigned char>(name[i]) >= 32)
            out.push_back(name[i]);
    if (out.size() > kMaxFilenameBytes)
        out.resize(kMaxFilenameBytes);
    return out;
}

std::string HttpFileUtils::generateUniqueFilename(const std::string& directory, const std::string& name) {
    return UniqueFileName::find(name, [&directory](const std::string& candidate) {
        struct stat info {};
        const std::string path = directory + "/" + candidate;
        // A name with a NUL byte is reported as taken, since lstat would test only the part before
        // it.
        const bool taken = path.find('\0') != std::string::npos || ::lstat(path.c_str(), &info) == 0;
        return taken ? UniqueFileName::Answer::Taken : UniqueFileName::Answer::Chosen;
    });
}

// Both forms are built in one pass, because whether the encoded one is needed is known only at the
// end. In UTF-8 "é.txt" is encoded as "%C3%A9.txt".
std::string HttpFileUtils::attachmentDisposition(const std::string& fileName) {
    std::string quoted;
    std::string encoded;
    bool beyondAscii = false;
    for (const char c : fileName) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127)
            continue;
        if (byte >= 128)
            beyondAscii = true;
        if (c == '"' || c == '\\')
            quoted.push_back('\\');
        quoted.push_back(c);
        if (isAttrChar(byte)) {
            encoded.push_back(c);
        } else {
            static const char* digits = "0123456789ABCDEF";
            encoded += '%';
            encoded += digits[byte >> 4];
            encoded += digits[byte & 15];
        }
    }
    std::string value = "attachment; filename=\"" + quoted + "\"";
    if (beyondAscii)
        value += "; filename*=UTF-8''" + encoded;
    return value;
}

namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1970-01-01 to the given civil date of the proleptic Gregorian calendar (negative
// before): done by arithmetic, as timegm is not everywhere and mktime reads the local zone.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, so a leap day comes last and shifts no later month; January
    // and February belong to the year before.
    year -= month <= 2;
    // Rounds down for negative years too: year -1 gives era -1 and yearOfEra 399, where plain
    // division would give era 0.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    // Five months from March have 153 days, as do the next five, so the division yields the days
    // before each month: 0, 31, 61 and so on.
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days. For 1970-01-01 the era is 4 and dayOfEra 135080, giving
    // 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

// The text must reach at + count; parseHttpDate ensures this by checking the length first. Signs
// and blanks are refused.
bool digitsAt(const std::string& text, std::size_t at, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

} // namespace

std::string HttpFileUtils::httpDate(int64_t secondsSinceEpoch) {
    const std::time_t seconds = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm fields{};
    if (::gmtime_r(&seconds, &fields) == nullptr)
        fields = std::tm{};
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekdays[fields.tm_wday % 7],
                  fields.tm_mday, kMonths[fields.tm_mon % 12], fields.tm_year + 1900, fields.tm_hour, fields.tm_min,
                  fields.tm_sec);
    return text;
}

bool HttpFileUtils::parseHttpDate(const std::string& text, int64_t& secondsSinceEpoch) {
    // "Sun, 06 Nov 1994 08:49:37 GMT": 29 bytes in fixed places.
    if (text.size() != 29 || text.compare(3, 2, ", ") != 0 || text[7] != ' ' || text[11] != ' ' ||
        text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.compare(25, 4, " GMT") != 0)
        return false;
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!digitsAt(text, 5, 2, day) || !digitsAt(text, 12, 4, year) || !digitsAt(text, 17, 2, hour) ||
        !digitsAt(text, 20, 2, minute) || !digitsAt(text, 23, 2, second))
        return false;
    unsigned month = 0;
    while (month < 12 && text.compare(8, 3, kMonths[month]) != 0)
        ++month;
    // Second 60 is allowed for a leap second and counts as the first second of the next minute.
    if (month == 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    // The date above gives 9075 days and 31777 seconds, so 784111777. The output is written only
    // here; a refusal leaves the caller's value alone.
    secondsSinceEpoch = daysFromCivil(year, month + 1, static_cast<unsigned>(day)) * 86400 + hour * 3600 +
                        minute * 60 + second;
    return true;
}

bool HttpFileUtils::entityTagListMatches(const std::string& headerValue, const std::string& entityTag) {
    const auto opaque = [](const std::string& tag) { return tag.rfind("W/", 0) == 0 ? tag.substr(2) : tag; };
    const std::string wanted = opaque(entityTag);
    std::size_t at = 0;
    while (at < headerValue.size()) {
        std::size_t end = headerValue.find(',', at);
        if (end == std::string::npos)
            end = headerValue.size();
        const std::size_t first = headerValue.find_first_not_of(" \t", at);
        // The search may run past the comma or find nothing (npos); either way the item is empty
        // and is skipped.
        if (first < end) {
            const std::size_t last = headerValue.find_last_not_of(" \t", end - 1);
            const std::string tag = headerValue.substr(first, last - first + 1);
            if (tag == "*" || opaque(tag) == wanted)
                return true;
        }
        at = end + 1;
    }
    return false;
}

} // namespace zentrova::http
