/*
 * Converts float samples to and from little-endian bytes: the vector overloads size the result and
 * leave the work to the pointer overloads, which check no lengths.
 */
#include <zentrova/network/WebSocketAudioBuffer.h>

#include <bit>
#include <cstring>
#include <stdexcept>

namespace zentrova {

namespace {

// The wire is little-endian whatever the host is; on a little-endian host both directions are a copy.
void copySwapped(uint8_t* dst, const uint8_t* src, std::size_t count) {
    // Reversing four bytes undoes itself, so one loop serves both directions: sample 1's bytes 4,
    // 5, 6, 7 land at 7, 6, 5, 4. The two ranges must not overlap.
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t b = 0; b < 4; ++b)
            dst[4 * i + b] = src[4 * i + 3 - b];
}

} // namespace

std::vector<float> WebSocketAudioBuffer::bytesToFloats(const std::vector<uint8_t>& bytes) {
    // 12 bytes give 3 samples, 10 throw, and 0 pass, giving an empty vector.
    if (bytes.size() % sizeof(float) != 0)
        throw std::runtime_error("Payload size is not a multiple of float size (4 bytes).");
    std::vector<float> samples(bytes.size() / sizeof(float));
    bytesToFloats(bytes.data(), samples.size(), samples.data());
    return samples;
}

std::vector<uint8_t> WebSocketAudioBuffer::floatsToBytes(const float* samples, std::size_t count) {
    static_assert(sizeof(float) == 4);
    std::vector<uint8_t> bytes(count * sizeof(float));
    floatsToBytes(samples, count, bytes.data());
    return bytes;
}

void WebSocketAudioBuffer::bytesToFloats(const uint8_t* bytes, std::size_t count, float* samples) noexcept {
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (count == 0)
        return;
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(samples, bytes, count * sizeof(float));
    else
        copySwapped(reinterpret_cast<uint8_t*>(samples), bytes, count);
}

void WebSocketAudioBuffer::floatsToBytes(const float* samples, std::size_t count, uint8_t* bytes) noexcept {
    if (count == 0)
        return;
    // memcpy needs no float alignment of the byte side.
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(bytes, samples, count * sizeof(float));
    else
        copySwapped(bytes, reinterpret_cast<const uint8_t*>(samples), count);
}

} // namespace zentrova
