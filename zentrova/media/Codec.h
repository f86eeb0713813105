#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zentrova {

// The audio file formats the media code reads and writes. A codec's name is also the file
// extension used for it ("apple" included: files the platform's own reader decodes; nothing
// encodes them).
enum class Codec : uint32_t {
    WAV = 0,
    OGG = 1,
    MP3 = 2,
    APPLE = 3,
};

// Any thread. Exact, case-sensitive match of "wav", "ogg", "mp3" or "apple"; any other text
// throws std::invalid_argument "Invalid codec string: " + text.
Codec codecFromString(const std::string& text);

// Any thread. The codec's name; a value outside the enumeration throws std::invalid_argument
// "Invalid codec format: " + the value in decimal.
std::string fileExtensionFromCodec(Codec codec);

// Any thread. The extension without its dot, lower-cased (ASCII) and then matched as by
// codecFromString, so "WAV" gives Codec::WAV.
Codec codecFromFileExtension(const std::string& extension);

// Any thread. Decodes a whole MP3, OGG or WAV file held in memory into interleaved samples, with
// the decoder's own result; any other codec logs "Unsupported recording format." and gives false.
bool decodeFromMemory(const std::vector<uint8_t>& bytes, Codec codec, std::vector<float>& samples,
                      unsigned& sampleRate, unsigned& numberOfChannels);

} // namespace zentrova
