#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zentrova {

// What a file holds, told by its first bytes rather than its name: the decoders refuse a file
// whose content is another format than the one its name or codec asks for, and say which it is.
class AudioFileSignature {
public:
    // Bytes enough to tell every format named here.
    static constexpr size_t kHeadBytes = 12;

    // "WAV", "Ogg", "FLAC", "AIFF" or "MP3" (an ID3v2 tag or an MPEG audio frame header at the
    // start); empty when the bytes begin none of them (text, noise, a truncated file).
    static std::string formatOf(const uint8_t* head, size_t size);
    // The first bytes of the file at path, as above; empty when it cannot be read.
    static std::string formatOfFile(const std::string& path);
};

} // namespace zentrova
