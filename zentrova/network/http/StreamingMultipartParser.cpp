#include <zentrova/network/http/StreamingMultipartParser.h>

#include <zentrova/core/ConfinedDirectory.h>
#include <zentrova/core/PartialUpload.h>
#include <zentrova/core/ScratchLock.h>
#include <zentrova/core/TemporaryLeftovers.h>
#include <zentrova/network/http/HttpFileUtils.h>
#include <zentrova/platform/linux/HttpSyntax.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string_view>

namespace zentrova::http {

namespace {

constexpr int kMaxPartialNameTries = 64;
constexpr int kMaxPlacementTries = 16;

const uint8_t* find(const uint8_t* data, std::size_t size, std::size_t from, std::string_view needle) {
    if (from >= size || size - from < needle.size())
        return nullptr;
    return static_cast<const uint8_t*>(::memmem(data + from, size - from, needle.data(), needle.size()));
}

std::string_view trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The parameters of a Content-Disposition value that this parser uses. A quoted value runs to the
// next double quote; a value whose quote is never closed counts as absent.
struct Disposition {
    std::string name;
    std::string filename;
    bool hasFilename = false;
    // The file name holds a CR or an LF, or its quote is never closed on the line (a CR LF in it
    // ended the line). Taken as no file name, the part would be skipped and the upload answered as
    // if it had stored a file.
    bool filenameBroken = false;
};

Disposition parseDisposition(std::string_view value) {
    Disposition result;
    std::size_t i = value.find(';'); // the disposition type ("form-data") comes first
    while (i != std::string_view::npos && i < value.size()) {
        ++i;
        const std::size_t equals = value.find_first_of("=;", i);
        if (equals == std::string_view::npos || value[equals] == ';') {
            i = equals;
            continue;
        }
        const std::string_view key = trim(value.substr(i, equals - i));
        std::size_t at = equals + 1;
        while (at < value.size() && (value[at] == ' ' || value[at] == '\t'))
            ++at;
        std::string parameter;
        bool present = true;
        if (at < value.size() && value[at] == '"') {
            const std::size_t close = value.find('"', at + 1);
            if (close == std::string_view::npos) {
                present = false;
                if (HttpSyntax::equalsIgnoringCase(key, "filename"))
                    result.filenameBroken = true;
                i = std::string_view::npos;
            } else {
                parameter = std::string(value.substr(at + 1, close - at - 1));
                i = value.find(';', close + 1);
            }
        } else {
            const std::size_t end = value.find(';', at);
            parameter = std::string(trim(value.substr(at, end == std::string_view::npos ? end : end - at)));
            i = end;
        }
        if (!present)
            break;
        if (HttpSyntax::equalsIgnoringCase(key, "name") && result.name.empty())
            result.name = std::move(parameter);
        else if (HttpSyntax::equalsIgnoringCase(key, "filename") && !result.hasFilename) {
            result.filename = std::move(parameter);
            result.hasFilename = true;
            if (result.filename.find_first_of("\r\n") != std::string::npos)
                result.filenameBroken = true;
        }
    }
    return result;
}

// A file name in an answer, quoted: the peer's text, never a path of this server's disk.
std::string quotedFileName(const std::string& name) {
    return "\"" + name + "\"";
}

std::string randomPartialName() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::string letters(6, '\0');
    for (char& c : letters)
        c = static_cast<char>(generator() & 0xFF);
    return PartialUpload::makeName(letters);
}

} // namespace

StreamingMultipartParser::StreamingMultipartParser(Config config)
    : config_(std::move(config)), delimiter_("--" + config_.boundary), contentEnd_("\r\n--" + config_.boundary) {
    if (config_.uploadDir.find('\0') == std::string::npos)
        directoryFd_ = ::open(config_.uploadDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

StreamingMultipartParser::~StreamingMultipartParser() {
    // A body that never finished: its part was not completed, so it is not stored.
    discardPartial();
    if (directoryFd_ >= 0)
        ::close(directoryFd_);
}

bool StreamingMultipartParser::processChunk(const std::vector<uint8_t>& chunk, bool isLast) {
    return processChunk(chunk.data(), chunk.size(), isLast);
}

bool StreamingMultipartParser::processChunk(const uint8_t* chunk, std::size_t chunkSize, bool isLast) {
    if (state_ == State::Complete)
        return true;
    if (state_ == State::Failed)
        return false;

    // The bytes kept back from the last piece go in front of this one. The buffer keeps its
    // storage from piece to piece: fresh memory for every 8 MiB piece costs more than the copy.
    const uint8_t* data = chunk;
    std::size_t size = chunkSize;
    if (state_ == State::ReadingContent && !pending_.empty() && pending_.size() < contentEnd_.size() &&
        chunkSize >= contentEnd_.size() - 1) {
        // The usual case inside a large part: when the end of the part does not begin among the
        // bytes kept back (any such end lies whole in the window), they are content; written
        // first, the piece needs no copy at all.
        joined_.assign(pending_.begin(), pending_.end());
        joined_.insert(joined_.end(), chunk, chunk + contentEnd_.size() - 1);
        if (find(joined_.data(), joined_.size(), 0, contentEnd_) == nullptr) {
            std::vector<uint8_t> kept;
            kept.swap(pending_);
            if (!writeBytes(kept.data(), kept.size()))
                return false;
        }
    }
    if (!pending_.empty()) {
        joined_.assign(pending_.begin(), pending_.end());
        if (chunkSize != 0)
            joined_.insert(joined_.end(), chunk, chunk + chunkSize);
        pending_.clear();
        data = joined_.data();
        size = joined_.size();
    }

    std::size_t position = 0;
    bool goOn = true;
    while (goOn && position < size) {
        switch (state_) {
        case State::SeekingBoundary:
            goOn = findBoundary(data, size, position);
            break;
        case State::ReadingHeaders:
            goOn = parseHeaders(data, size, position);
            break;
        case State::ReadingContent:
            goOn = writeContent(data, size, position);
            break;
        case State::Complete:
        case State::Failed:
            goOn = false;
            break;
        }
    }
    if (state_ == State::Complete)
        pending_.clear(); // the epilogue is of no interest
    if (isLast && state_ != State::Complete && state_ != State::Failed)
        setError(ErrorKind::Malformed, "Malformed multipart body");
    return state_ != State::Failed;
}

bool StreamingMultipartParser::findBoundary(const uint8_t* data, std::size_t size, std::size_t& position) {
    const uint8_t* found = find(data, size, position, delimiter_);
    if (found == nullptr) {
        // A delimiter may begin in the last bytes: keep just enough of them to find it whole.
        const std::size_t keep = std::min(size - position, delimiter_.size());
        pending_.assign(data + size - keep, data + size);
        position = size;
        return false;
    }
    const std::size_t after = static_cast<std::size_t>(found - data) + delimiter_.size();
    if (size - after < 2) {
        // What follows the delimiter (the closing dashes or the line end) is still to come.
        pending_.assign(found, data + size);
        position = size;
        return false;
    }
    if (data[after] == '-' && data[after + 1] == '-') {
        state_ = State::Complete;
        position = size;
        return false;
    }
    position = (data[after] == '\r' && data[after + 1] == '\n') ? after + 2 : after;
    state_ = State::ReadingHeaders;
    return true;
}

bool StreamingMultipartParser::parseHeaders(const uint8_t* data, std::size_t size, std::size_t& position) {
    std::size_t blockEnd = 0;
    std::size_t contentStart = 0;
    if (size - position >= 2 && data[position] == '\r' && data[position + 1] == '\n') {
        blockEnd = position; // a part without headers
        contentStart = position + 2;
    } else {
        const uint8_t* found = find(data, size, position, "\r\n\r\n");
        if (found == nullptr) {
            if (size - position > kMaxPartHeaderBytes) {
                setError(ErrorKind::Malformed, "Part headers too large");
                return false;
            }
            pending_.assign(data + position, data + size);
            position = size;
            return false;
        }
        blockEnd = static_cast<std::size_t>(found - data);
        contentStart = blockEnd + 4;
    }
    if (blockEnd - position > kMaxPartHeaderBytes) {
        setError(ErrorKind::Malformed, "Part headers too large");
        return false;
    }
    const std::string_view block(reinterpret_cast<const char*>(data + position), blockEnd - position);
    position = contentStart;

    current_ = CurrentPart{};
    bool filenameBroken = false;
    std::size_t lineStart = 0;
    while (lineStart <= block.size()) {
        std::size_t lineEnd = block.find("\r\n", lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = block.size();
        const std::string_view line = block.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = trim(line.substr(0, colon));
        const std::string_view value = trim(line.substr(colon + 1));
        if (HttpSyntax::equalsIgnoringCase(name, "Content-Disposition")) {
            Disposition disposition = parseDisposition(value);
            current_.name = std::move(disposition.name);
            current_.filename = std::move(disposition.filename);
            filenameBroken = filenameBroken || disposition.filenameBroken;
            // An empty file name is what a browser sends for a file input left empty.
            current_.isFile = disposition.hasFilename && !current_.filename.empty();
        } else if (HttpSyntax::equalsIgnoringCase(name, "Content-Type")) {
            current_.contentType = std::string(value);
        }
    }
    if (filenameBroken) {
        setError(ErrorKind::Malformed, "Invalid file name: the filename parameter holds a line break (CR or LF)");
        return false;
    }
    if (!current_.isFile) {
        state_ = State::SeekingBoundary;
        return true;
    }
    if (!openPart())
        return false;
    state_ = State::ReadingContent;
    return true;
}

bool StreamingMultipartParser::openPart() {
    const std::string sanitized = HttpFileUtils::sanitizeFilename(current_.filename);
    if (PartialUpload::isName(sanitized)) {
        // Such a file would pass for one still being written: never listed or served, and removed
        // as an ended writer's once nobody holds it.
        setError(ErrorKind::Malformed, "Invalid file name: " + quotedFileName(current_.filename) + ": " + PartialUpload::kReservedNames);
        return false;
    }
    std::string stored = sanitized;
    if (!stored.empty() && stored != "." && stored != "..") {
        if (config_.generateUniqueFilenames) {
            stored = HttpFileUtils::generateUniqueFilename(config_.uploadDir, sanitized);
            if (stored.empty()) {
                setError(ErrorKind::Conflict, "File already exists: " + sanitized);
                return false;
            }
        } else if (!config_.allowOverwrite) {
            struct stat info {};
            if (directoryFd_ >= 0 && ::fstatat(directoryFd_, stored.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
                setError(ErrorKind::Conflict, "File already exists: " + stored);
                return false;
            }
        }
    }
    current_.storedName = stored;
    if (stored.empty() || stored == "." || stored == "..") {
        // The peer's choice, not the server's failure.
        setError(ErrorKind::Malformed, "Invalid file name: " + quotedFileName(current_.filename));
        return false;
    }
    if (directoryFd_ < 0) {
        setError(ErrorKind::Storage, "Failed to create file " + quotedFileName(stored));
        return false;
    }
    // Parts that uploads killed here before left would stay for good. Looked for once in the
    // process's life, not on every upload: a folder of many files would make each one slow.
    filesystem::TemporaryLeftovers::removePartialFilesOfEndedRunsOnce(directoryFd_);
    for (int attempt = 0; attempt < kMaxPartialNameTries && current_.fd < 0; ++attempt) {
        const std::string partial = randomPartialName();
        const int fd = ::openat(directoryFd_, partial.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 && filesystem::ScratchLock::lockCreatedFile(directoryFd_, partial, fd)) {
            current_.fd = fd;
            current_.partialName = partial;
        } else if (fd >= 0) {
            ::close(fd); // a cleaner took it before it was locked: another name
        } else if (errno != EEXIST) {
            break;
        } else {
            // Taken: by a running upload, or left by an ended one, which goes. Another name.
            filesystem::TemporaryLeftovers::removePartialFileOfEndedRun(directoryFd_, partial);
        }
    }
    if (current_.fd < 0) {
        setError(ErrorKind::Storage, "Failed to create file " + quotedFileName(stored));
        return false;
    }
    return true;
}

bool StreamingMultipartParser::writeContent(const uint8_t* data, std::size_t size, std::size_t& position) {
    const uint8_t* found = find(data, size, position, contentEnd_);
    if (found != nullptr) {
        const auto end = static_cast<std::size_t>(found - data);
        if (!writeBytes(data + position, end - position) || !finalizeCurrentPart())
            return false;
        position = end + 2; // onto the delimiter
        state_ = State::SeekingBoundary;
        return true;
    }
    // The end of the part may begin in the last bytes: hold them back until the next piece.
    const std::size_t keep = std::min(size - position, contentEnd_.size() - 1);
    const std::size_t writable = size - position - keep;
    if (!writeBytes(data + position, writable))
        return false;
    pending_.assign(data + size - keep, data + size);
    position = size;
    return false;
}

bool StreamingMultipartParser::writeBytes(const uint8_t* data, std::size_t size) {
    if (size > config_.maxFileSize || current_.bytesWritten > config_.maxFileSize - size) {
        setError(ErrorKind::TooLarge, "File exceeds maximum upload size");
        return false;
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(current_.fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            setError(ErrorKind::Storage, "Failed to write file " + quotedFileName(current_.storedName));
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    current_.bytesWritten += size;
    return true;
}

bool StreamingMultipartParser::finalizeCurrentPart() {
    if (current_.fd < 0)
        return true;
    const int fd = current_.fd;
    current_.fd = -1;
    // Locked until it has its name, or a start elsewhere would take it for an ended upload's.
    const filesystem::ScratchLock lock = filesystem::ScratchLock::keep(fd);
    if (::close(fd) != 0) {
        setError(ErrorKind::Storage, "Failed to close file " + quotedFileName(current_.storedName));
        return false;
    }
    if (!placePartial())
        return false;
    UploadedFile file;
    file.fieldName = current_.name;
    file.originalFilename = current_.filename;
    file.contentType = current_.contentType.empty() ? "application/octet-stream" : current_.contentType;
    file.savedFilename = current_.storedName;
    file.size = current_.bytesWritten;
    file.success = true;
    if (config_.onFileStored)
        config_.onFileStored(config_.uploadDir + "/" + current_.storedName, file.size);
    result_.files.push_back(std::move(file));
    current_ = CurrentPart{};
    return true;
}

bool StreamingMultipartParser::placePartial() {
    const std::string sanitized = HttpFileUtils::sanitizeFilename(current_.filename);
    for (int attempt = 0; attempt < kMaxPlacementTries; ++attempt) {
        const char* from = current_.partialName.c_str();
        const char* to = current_.storedName.c_str();
        const int rc = config_.allowOverwrite && !config_.generateUniqueFilenames
                           ? ::renameat(directoryFd_, from, directoryFd_, to)
                           : ConfinedDirectory::renameWithoutReplacing(directoryFd_, from, to);
        if (rc == 0) {
            current_.partialName.clear();
            return true;
        }
        if (errno != EEXIST) {
            setError(ErrorKind::Storage, "Failed to create file " + quotedFileName(current_.storedName));
            return false;
        }
        // Someone took the name while the part was being written.
        if (!config_.generateUniqueFilenames) {
            setError(ErrorKind::Conflict, "File already exists: " + current_.storedName);
            return false;
        }
        const std::string next = HttpFileUtils::generateUniqueFilename(config_.uploadDir, sanitized);
        if (next.empty()) {
            setError(ErrorKind::Conflict, "File already exists: " + sanitized);
            return false;
        }
        current_.storedName = next;
    }
    setError(ErrorKind::Conflict, "File already exists: " + sanitized);
    return false;
}

void StreamingMultipartParser::discardPartial() {
    if (current_.fd >= 0) {
        ::close(current_.fd);
        current_.fd = -1;
    }
    if (!current_.partialName.empty() && directoryFd_ >= 0)
        ::unlinkat(directoryFd_, current_.partialName.c_str(), 0);
    current_.partialName.clear();
}

void StreamingMultipartParser::setError(ErrorKind kind, const std::string& text) {
    state_ = State::Failed;
    result_.hasError = true;
    result_.error = text;
    result_.errorKind = kind;
    discardPartial();
}

} // namespace zentrova::http
