#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zentrova {

// Whole-file reading. Stateless; any thread.
//
// Only regular files are read: a directory, FIFO or device counts as unreadable. Opening is
// non-blocking, so a FIFO at the path cannot stall the caller waiting for a writer.
class FileReader {
public:
    FileReader() = delete;

    // Whether the path is a regular file this process can open for reading.
    static bool isReadable(const std::string& path);

    // Reads the whole file into a block allocated with malloc (one byte larger than the file, that
    // byte not set) and hands it over through out; the caller frees it. Returns the bytes read.
    // A return of 0 never leaves a block to free: out is untouched when the file cannot be opened or
    // is not a regular file, and null when the file is empty or the block cannot be allocated.
    static uint64_t read(const std::string& path, uint8_t*& out);

    // The file's bytes; empty when it cannot be read or holds nothing.
    static std::vector<uint8_t> read(const std::string& path);
};

} // namespace zentrova
