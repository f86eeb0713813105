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
    // Why a file beginning with these bytes is no `wanted` file ("WAV", "MP3", "Ogg"), in the words
    // every decoder refuses it with: "The file is empty", "The file holds WAV audio, not MP3".
    // Empty when the bytes begin `wanted` or no format named here (the decoder then decides).
    static std::string mismatch(const uint8_t* head, size_t size, const std::string& wanted);
    // The same for the file at path; empty when it cannot be read (a FIFO included).
    static std::string mismatchOfFile(const std::string& path, const std::string& wanted);
};

} // namespace zentrova
