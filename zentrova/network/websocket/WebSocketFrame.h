#pragma once

#include <asio/streambuf.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

namespace zentrova::websocket {

// Why a frame was refused while decoding. The reader closes the connection with closeCode().
enum class FrameError : uint8_t {
    None,
    MessageTooBig, // announced payload above the decoder's limit: close 1009
    ProtocolError, // 64-bit length with its top bit set: close 1002
};

// "Message too big", "Protocol error", or "" for None.
const char* frameErrorText(FrameError error);
// 1009, 1002, or 0 for None.
uint16_t frameErrorCloseCode(FrameError error);

// "Continuation", "Text", "Binary", "Close", "Ping", "Pong", or "Unknown" for reserved codes.
const char* opcodeToString(uint8_t opcode);

// One WebSocket frame on the wire, both ways: a static encoder, and a three-step decoder that a
// connection's read chain drives as the bytes arrive. No I/O of its own and nothing shared, so a frame
// under decoding belongs to the one read chain holding it.
//
// Decoding: the reader asks bytesNeeded(), makes sure the read buffer holds at least that many bytes
// (reading only the shortfall: bytes of the next step may already be buffered), then runs the step that
// nextStep names. Steps whose byte count is 0 are skipped by nextStep itself. The frame is finished at
// Step::Done; at Step::Failed `error` says why, and nothing was allocated for the payload.
struct WebSocketFrame {
    static constexpr uint8_t Continuation = 0x0;
    static constexpr uint8_t Text = 0x1;
    static constexpr uint8_t Binary = 0x2;
    static constexpr uint8_t Close = 0x8;
    static constexpr uint8_t Ping = 0x9;
    static constexpr uint8_t Pong = 0xA;

    // What every sender in the system passes as its maximum frame size, and what the decoder accepts
    // by default: 100 MiB.
    static constexpr uint64_t kDefaultMaxPayloadSize = 104857600;

    // RFC 6455's registry: the connection ends for a passing condition (no slot left, audio held in
    // memory at its budget) and the peer may come back later. Not 1008: it broke no rule.
    static constexpr uint16_t kCloseTryAgainLater = 1013;
    // The peer broke a rule of the server's that no frame's format tells (a message not completed
    // in time).
    static constexpr uint16_t kClosePolicyViolation = 1008;

    enum class Step : uint8_t { Header, LengthAndMask, Payload, Done, Failed };

    bool frameComplete = false;
    bool fin = false;
    uint8_t opcode = 0;
    bool masked = false;
    std::array<uint8_t, 4> maskingKey{};
    uint64_t payloadLength = 0;
    uint64_t extendedPayloadLengthBytes = 0;
    std::vector<uint8_t> payload;

    // Decoder state beyond the wire fields.
    Step nextStep = Step::Header;
    FrameError error = FrameError::None;
    // A frame announcing more is refused before its payload is allocated. Set before decoding.
    uint64_t maxPayloadSize = kDefaultMaxPayloadSize;

    // The whole encoded frame in one contiguous vector, ready for a single write. An opcode above 15
    // keeps its low four bits. A masked frame draws a fresh key from the system's cryptographic random
    // source; when that fails, std::system_error propagates to the sender. The payload goes as given.
    static std::vector<uint8_t> build(std::span<const uint8_t> payload, bool fin, uint8_t opcode, bool mask);

    // Cuts one outgoing message into frames of at most maxFrameSize payload bytes: the first carries the
    // opcode, the rest are continuations, the last has FIN. An empty payload gives one empty final
    // frame; maxFrameSize 0 sends the whole message as one frame.
    //
    // A control message is one frame of at most 125 bytes (RFC 6455, 5.5), so peers do not drop the
    // connection over the ones we start: a longer ping payload is cut to 125 bytes; a close payload
    // keeps its status code and as much of its reason as fits without splitting a UTF-8 character,
    // and a lone byte, which cannot be a status code, is dropped. A pong repeats its ping as it came.
    static std::vector<std::vector<uint8_t>> buildMessageFrames(std::span<const uint8_t> payload, uint8_t opcode,
                                                                bool mask, std::size_t maxFrameSize);

    // Bytes the next step consumes; 0 once Done or Failed.
    std::size_t bytesNeeded() const;

    // The three decoding steps, called in the order nextStep gives. Each consumes exactly its bytes
    // from the front of the buffer. Each answers false, consuming and changing nothing, when the buffer
    // holds fewer bytes than the step needs (a reader fault, not a peer's).
    bool parseHeader(asio::streambuf& buffer);
    bool parsePayloadLengthAndMask(asio::streambuf& buffer);
    bool parsePayload(asio::streambuf& buffer);
    // The payload step with bytes the reader gathered itself (a large payload read straight into
    // its own storage rather than through the buffer: DirectPayload): false, changing nothing, unless exactly
    // payloadLength bytes come at Step::Payload.
    bool takePayload(std::vector<uint8_t>&& bytes);

    // One line for trace logs.
    std::string toString() const;
};

std::ostream& operator<<(std::ostream& stream, const WebSocketFrame& frame);

// XORs n bytes with the key, key byte i mod 4 for byte i. dst may equal src.
void applyWebSocketMask(uint8_t* dst, const uint8_t* src, std::size_t n, const std::array<uint8_t, 4>& key);

} // namespace zentrova::websocket
