#pragma once

#include <cstdint>

namespace zentrova {

// A compressed audio file decoded from disk a piece at a time as it is read: the interface of the
// MP3 and Ogg Vorbis file decoders behind AudioPlayerDecodedFileSource. Its samples are the ones
// the codec's whole-file decoder gives. One thread at a time.
class AudioFileDecoder {
public:
    virtual ~AudioFileDecoder();

    virtual unsigned getSampleRate() const = 0;
    virtual unsigned getNumberOfChannels() const = 0;
    // The frame count the stream declares, else 0.
    virtual uint64_t getDeclaredNumberOfFrames() const = 0;

    // Writes up to numberOfFrames interleaved frames and answers how many; fewer only at the end.
    virtual unsigned read(float* output, unsigned numberOfFrames) = 0;
    // Passes over numberOfFrames frames; answers how many there were.
    virtual uint64_t skip(uint64_t numberOfFrames) = 0;
    // Whether the stream has no frame left (decodes the next piece ahead when needed).
    virtual bool atEnd() = 0;
    // Back to the first frame.
    virtual void rewind() = 0;
    // Whether the stream broke off on damaged data, where the whole-file decoder would have failed.
    virtual bool hasFailed() const { return false; }
};

} // namespace zentrova
