#pragma once

#include <zentrova/network/http/UploadedFile.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zentrova::http {

// Reads a multipart/form-data body that arrives in pieces and writes each file part straight to
// disk in an upload directory, never holding the body whole: between pieces only a short tail (or
// one part's header block, at most 16 KiB) is kept.
//
// A file part is written to a private ".upload-<pid>-XXXXXX.partial" file (see PartialUpload),
// created exclusively without following links, and renamed to its name once the part is complete;
// without overwriting that rename never replaces an existing entry. A partial file never stays
// behind while the process runs: it is deleted when the part fails, when the body ends without its
// closing delimiter, and when the parser is destroyed before the part completed (an aborted body).
// It is locked (ScratchLock) until it has its name, so that one a killed process left is told from
// one being written: each file part first removes those of ended writers from the directory.
// Files of earlier parts stay stored. Plain form fields and parts with an empty file name are
// passed over. A file name that holds a line break, or whose quote is never closed (a line break
// cut it), fails the body: "Invalid file name: ...".
//
// One thread at a time (the control server's upload writer, or the network thread); no lock.
class StreamingMultipartParser {
public:
    struct Config {
        std::string uploadDir; // validated by the caller
        std::string boundary;  // without leading dashes; not empty
        uint64_t maxFileSize = 0;
        bool generateUniqueFilenames = false;
        bool allowOverwrite = false;
        // Told the path (uploadDir, "/" and the name) and size of each file as it is placed under
        // its name (on the parser's thread).
        std::function<void(const std::string& path, uint64_t bytes)> onFileStored;
    };

    enum class State { SeekingBoundary = 0, ReadingHeaders = 1, ReadingContent = 2, Complete = 3, Failed = 4 };

    // What kind of failure ended the body, so the answer can carry a fitting status.
    enum class ErrorKind {
        None,
        Conflict,  // the name is taken: "File already exists: <name>"
        TooLarge,  // "File exceeds maximum upload size"
        Storage,   // creating, writing, closing or placing a file failed
        Malformed, // "Malformed multipart body", "Part headers too large", "Invalid file name: ..."
    };

    struct Result {
        std::vector<UploadedFile> files; // the stored parts, in body order
        std::string error;               // empty until a failure; a later failure replaces it; names
                                         // files as sent or as stored, never by a server path
        bool hasError = false;
        ErrorKind errorKind = ErrorKind::None;
    };

    static constexpr std::size_t kMaxPartHeaderBytes = 16 * 1024;

    explicit StreamingMultipartParser(Config config);
    ~StreamingMultipartParser();

    StreamingMultipartParser(const StreamingMultipartParser&) = delete;
    StreamingMultipartParser& operator=(const StreamingMultipartParser&) = delete;

    // Feeds the next piece of the body; isLast marks the piece that ends it. False once the parser
    // has failed (the failure is in the result), including a body that ends before its closing
    // delimiter. After the closing delimiter, further pieces are ignored and answer true.
    bool processChunk(const std::vector<uint8_t>& chunk, bool isLast);
    bool processChunk(const uint8_t* data, std::size_t size, bool isLast);

    Result getResult() const { return result_; }
    State getState() const { return state_; }
    // Sets the state and does nothing else.
    void setState(State state) { state_ = state; }

private:
    struct CurrentPart {
        std::string name;
        std::string filename;
        std::string contentType;
        std::string storedName;  // the name the file gets in the upload directory
        std::string partialName; // the private file being written
        uint64_t bytesWritten = 0;
        int fd = -1;
        bool isFile = false;
    };

    // Each step answers whether the loop goes on; when it does not, it has set pending bytes
    // (more data needed), completed, or failed.
    bool findBoundary(const uint8_t* data, std::size_t size, std::size_t& position);
    bool parseHeaders(const uint8_t* data, std::size_t size, std::size_t& position);
    bool writeContent(const uint8_t* data, std::size_t size, std::size_t& position);
    bool openPart();
    bool writeBytes(const uint8_t* data, std::size_t size);
    bool finalizeCurrentPart();
    bool placePartial();
    void discardPartial();
    void setError(ErrorKind kind, const std::string& text);

    Config config_;
    Result result_;
    State state_ = State::SeekingBoundary;
    std::vector<uint8_t> pending_;
    std::vector<uint8_t> joined_; // pending bytes and the current piece, when there are pending bytes
    CurrentPart current_;
    std::string delimiter_;  // "--" + boundary
    std::string contentEnd_; // "\r\n--" + boundary: where a part's content ends
    int directoryFd_ = -1;
};

} // namespace zentrova::http
