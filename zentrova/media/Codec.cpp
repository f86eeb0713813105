/*
 * Maps codecs to and from their names and hands in-memory files to the matching decoder. The
 * tables in codecFromString and fileExtensionFromCodec mirror each other, and
 * codecFromFileExtension relies on the first, so a new codec needs an entry in both.
 */
#include <zentrova/media/Codec.h>

#include <zentrova/core/Logger.h>
#include <zentrova/media/Mp3Decoder.h>
#include <zentrova/media/OggDecoder.h>
#include <zentrova/media/WavDecoder.h>

#include <stdexcept>

namespace zentrova {

Codec codecFromString(const std::string& text) {
    if (text == "wav")
        return Codec::WAV;
    if (text == "ogg")
        return Codec::OGG;
    if (text == "mp3")
        return Codec::MP3;
    if (text == "apple")
        return Codec::APPLE;
    throw std::invalid_argument("Invalid codec string: " + text);
}

std::string fileExtensionFromCodec(Codec codec) {
    switch (codec) {
    case Codec::WAV: return "wav";
    case Codec::OGG: return "ogg";
    case Codec::MP3: return "mp3";
    case Codec::APPLE: return "apple";
    }
    // Reached only by a value cast from outside the enumeration, since each enumerator returns
    // above.
    throw std::invalid_argument("Invalid codec format: " + std::to_string(static_cast<uint32_t>(codec)));
}

Codec codecFromFileExtension(const std::string& extension) {
    std::string lower = extension;
    // Shifts only A to Z, so the result does not depend on the locale; a leading dot stays and
    // makes the lookup throw.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return codecFromString(lower);
}

bool decodeFromMemory(const std::vector<uint8_t>& bytes, Codec codec, std::vector<float>& samples,
                      unsigned& sampleRate, unsigned& numberOfChannels) {
    switch (codec) {
    case Codec::MP3:
        return Mp3Decoder::decode(bytes, samples, sampleRate, numberOfChannels);
    case Codec::OGG:
        return OggDecoder::decode(bytes, samples, sampleRate, numberOfChannels);
    case Codec::WAV:
        return WavDecoder::decode(bytes, samples, sampleRate, numberOfChannels);
    // APPLE ends here too, with samples and both format outputs left untouched.
    default:
        Logger::error("Unsupported recording format.");
        return false;
    }
}

} // namespace zentrova
