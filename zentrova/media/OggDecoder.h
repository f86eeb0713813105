#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zentrova {

// Decodes an Ogg Vorbis file held in memory into its first channel: the output always has one
// channel, whatever the stream carries.
//
// Stateless; any thread but the audio thread. Failures are logged at error level and answered by
// false; no exception leaves decode().
class OggDecoder {
public:
    // Replaces samples with the first channel (16-bit decoding divided by 32767), sets
    // numberOfChannels to 1 first and sampleRate to the stream's rate. A read error mid-stream
    // answers false and leaves what was decoded before it. The output never holds more frames than
    // the stream declares nor more than the data decodes to. Memory is reserved from the declared
    // length only up to a small fixed amount and otherwise grows with the frames decoded.
    static bool decode(const std::vector<uint8_t>& bytes, std::vector<float>& samples, unsigned& sampleRate,
                       unsigned& numberOfChannels);

    // Where the callbacks read from: the caller's block and the read position inside it.
    struct MemorySource {
        const uint8_t* data = nullptr;
        size_t size = 0;
        size_t position = 0;
    };

    // vorbisfile callbacks over a MemorySource (source is a MemorySource*). read copies at most
    // what is left and answers the bytes copied; seek answers 0, or -1 for a bad origin (position
    // kept) or a target outside the block (position moved to the nearer end); tell answers the
    // position; close does nothing (the block is the caller's).
    static size_t readOgg(void* destination, size_t size, size_t count, void* source);
    static int seekOgg(void* source, int64_t offset, int origin);
    static int closeOgg(void* source);
    static long tellOgg(void* source);
};

} // namespace zentrova
