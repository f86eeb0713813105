#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zentrova::filesystem {

// An output file that never appends and never replaces an existing file unless told to. Owns the
// file from construction to destruction; one thread at a time.
class FileWriter {
public:
    // Without overwrite the file is created exclusively, so an existing file (or a link at the path)
    // is never touched, even one that appears between a check and the open. Throws std::runtime_error
    // "Should only write to a non-existing file. File already exists at path: " + path when something
    // is there, and "Could not open output stream for path: " + path when the file does not open.
    // With overwrite an existing file is emptied and written from its start.
    FileWriter(const std::string& path, bool overwrite);
    ~FileWriter();

    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Buffered: true unless the stream reports a hard write failure. A failure that only the final
    // flush can see shows in flush(), not here.
    bool write(const void* data, uint64_t size);
    bool write(const std::vector<uint8_t>& bytes);

    // Pushes buffered bytes to the file; false when that fails.
    bool flush();

    // Writes a whole file in one go: opens path (truncating an existing file), writes, flushes and
    // closes. True only when every step succeeded, so a full disk is never reported as success.
    static bool write(const std::string& path, const void* data, uint64_t size);

private:
    std::FILE* file_ = nullptr;
};

} // namespace zentrova::filesystem
