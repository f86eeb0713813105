#pragma once

#include <zentrova/core/AudioBuffer.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace zentrova {

// Encodes mono 16-bit samples as a constant-bit-rate MP3 stream (LAME at its default bit rate,
// 64 kbit/s for mono at 44.1 and 48 kHz). The stream carries no tag of any kind, not even the Info
// frame LAME would otherwise leave unfilled at the front.
//
// Either in one piece (the static encode, held in memory) or as a stream: an encoder object takes
// the samples piece by piece and hands back the bytes each piece completes, so neither side ever
// holds more than a piece. The library sees the same calls either way (pieces of 8192 samples), so
// both give the same bytes for the same samples.
//
// One thread at a time, any but the audio thread. On failure it logs at error level; the static
// encode then returns an empty vector (a partial stream is never returned).
class Mp3Encoder {
public:
    explicit Mp3Encoder(unsigned sampleRate);
    ~Mp3Encoder();
    Mp3Encoder(const Mp3Encoder&) = delete;
    Mp3Encoder& operator=(const Mp3Encoder&) = delete;

    // Whether the library accepted the settings; an encoder that is not open takes nothing.
    bool isOpen() const;
    // Appends to `out` the bytes these samples complete; false (logged) on a library failure.
    bool add(const short* samples, size_t count, std::vector<uint8_t>& out);
    // Appends the end of the stream; false (logged) on a library failure. Nothing may be added after.
    bool finish(std::vector<uint8_t>& out);

    static std::vector<uint8_t> encode(const std::vector<short>& samples, unsigned sampleRate);
    // A mono buffer's samples at sampleRate; any other channel count is refused with
    // "Error: Can only encode mono audio." and an empty vector.
    static std::vector<uint8_t> encode(const AudioBuffer<short>& buffer, unsigned sampleRate);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zentrova
