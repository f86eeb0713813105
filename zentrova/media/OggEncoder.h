#pragma once

#include <zentrova/core/AudioBuffer.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace zentrova {

// Encodes mono 16-bit samples as an Ogg Vorbis file image (variable bit rate, quality 0.1, no
// comments). The headers sit on pages of their own and the last page carries the end-of-stream
// flag. Each encoding draws its stream serial number from its own random generator.
//
// Either in one piece (the static encode, held in memory) or as a stream: an encoder object takes
// the samples piece by piece and hands back the pages each piece completes. The library sees the
// same calls either way (pieces of 512 samples), so both give the same bytes for the same samples
// and serial number.
//
// One thread at a time, any but the audio thread. Inputs shorter than 5121 samples and library
// failures are logged at error level; the static encode then gives an empty vector.
class OggEncoder {
public:
    // The fewest samples a stream may hold.
    static constexpr size_t MIN_SAMPLES = 5121;

    // serialNumber: the stream's; drawn at random when not given.
    explicit OggEncoder(unsigned sampleRate);
    OggEncoder(unsigned sampleRate, int serialNumber);
    ~OggEncoder();
    OggEncoder(const OggEncoder&) = delete;
    OggEncoder& operator=(const OggEncoder&) = delete;

    // Whether the library accepted the settings; an encoder that is not open takes nothing.
    bool isOpen() const;
    // Appends to `out` the header pages (first call) and the pages these samples complete; false
    // (logged) on a library failure.
    bool add(const short* samples, size_t count, std::vector<uint8_t>& out);
    // Appends the last pages; false (logged) when fewer than MIN_SAMPLES samples came or the
    // library failed. Nothing may be added after.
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
