#include <zentrova/network/WebSocketAudioBuffer.h>

#include <bit>
#include <cstring>
#include <stdexcept>

namespace zentrova {

namespace {

// The wire is little-endian whatever the host is; on a little-endian host both directions are a copy.
void copySwapped(uint8_t* dst, const uint8_t* src, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t b = 0; b < 4; ++b)
            dst[4 * i + b] = src[4 * i + 3 - b];
}

} // namespace

std::vector<float> WebSocketAudioBuffer::bytesToFloats(const std::vector<uint8_t>& bytes) {
    if (bytes.size() % sizeof(float) != 0)
        throw std::runtime_error("Payload size is not a multiple of float size (4 bytes).");
    std::vector<float> samples(bytes.size() / sizeof(float));
    if (samples.empty())
        return samples;
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(samples.data(), bytes.data(), bytes.size());
    else
        copySwapped(reinterpret_cast<uint8_t*>(samples.data()), bytes.data(), samples.size());
    return samples;
}

std::vector<uint8_t> WebSocketAudioBuffer::floatsToBytes(const float* samples, std::size_t count) {
    static_assert(sizeof(float) == 4);
    std::vector<uint8_t> bytes(count * sizeof(float));
    if (count == 0)
        return bytes;
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(bytes.data(), samples, bytes.size());
    else
        copySwapped(bytes.data(), reinterpret_cast<const uint8_t*>(samples), count);
    return bytes;
}

} // namespace zentrova
