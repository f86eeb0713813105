#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zentrova {

// The WebSocket audio payload: one binary message of consecutive 32-bit IEEE-754 float samples,
// each little-endian in 4 bytes, with no header; several channels interleaved frame by frame.
// Sample rate and channel count travel out of band. Shared by the WebSocket audio engine and the
// WebSocket client and server nodes. Pure functions, any thread.
class WebSocketAudioBuffer {
public:
    // The longest payload the engine and the nodes accept from a peer: 16 MiB (4,194,304 samples).
    static constexpr std::size_t MAX_PAYLOAD_BYTES = 16u * 1024 * 1024;

    // The samples of a payload. Throws std::runtime_error "Payload size is not a multiple of float
    // size (4 bytes)." for a length that is not a multiple of 4.
    static std::vector<float> bytesToFloats(const std::vector<uint8_t>& bytes);

    // The payload of count samples.
    static std::vector<uint8_t> floatsToBytes(const float* samples, std::size_t count);

    // The same for a part of a payload, into storage the caller holds: count x 4 bytes to count
    // samples, and back.
    static void bytesToFloats(const uint8_t* bytes, std::size_t count, float* samples) noexcept;
    static void floatsToBytes(const float* samples, std::size_t count, uint8_t* bytes) noexcept;
};

} // namespace zentrova
