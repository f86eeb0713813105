/*
 * Turns outgoing messages into WebSocket frames and decodes incoming frames in steps from an asio
 * stream buffer. On the sending side, buildMessageFrames trims or splits the payload and build
 * writes each header, drawing a key and XORing the payload when masking is asked for. On the
 * receiving side, parseHeader, then parsePayloadLengthAndMask where needed, then parsePayload or
 * takePayload fill in the frame's fields. Each step relies on fields set by the one before, so
 * they run in the order nextStep gives. The pool of masking keys is the one state kept outside a
 * frame, and each thread has its own.
 */
#include <zentrova/network/websocket/WebSocketFrame.h>

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <sstream>
#include <system_error>

namespace zentrova::websocket {

namespace {

constexpr uint8_t kFinBit = 0x80;
// Same value as kFinBit but for another byte: FIN is the top bit of the first header byte, this
// the top bit of the second.
constexpr uint8_t kMaskBit = 0x80;
constexpr uint8_t kOpcodeBits = 0x0F;
constexpr uint8_t kLengthBits = 0x7F;
// In the seven length bits, 126 and 127 are markers: the real length follows in 2 or 8 bytes.
constexpr uint8_t kLength16 = 126;
constexpr uint8_t kLength64 = 127;

constexpr std::size_t kMaxControlPayload = 125;

// The payload a ping or close frame we send may carry (see WebSocketFrame::buildMessageFrames).
std::span<const uint8_t> controlPayload(std::span<const uint8_t> payload, uint8_t opcode) {
    if ((opcode & kOpcodeBits) == WebSocketFrame::Close) {
        if (payload.size() == 1)
            return {};
        if (payload.size() > kMaxControlPayload) {
            // Back to the start of the character the cut would split: peers refuse a reason that is
            // not UTF-8.
            std::size_t end = kMaxControlPayload;
            // payload[end] is the first byte left out; if it is a continuation byte (10xxxxxx),
            // the cut lies inside a character. With a three-byte character at 124 to 126, end
            // steps from 125 to 124, finds the lead byte and stops, so 124 bytes are sent. The
            // floor of 2 keeps the status code even if the reason holds nothing but continuation
            // bytes.
            while (end > 2 && (payload[end] & 0xC0) == 0x80)
                --end;
            return payload.first(end);
        }
        return payload;
    }
    if ((opcode & kOpcodeBits) == WebSocketFrame::Ping)
        return payload.first(std::min(payload.size(), kMaxControlPayload));
    return payload;
}

// Only 2 and 8 name extended length fields; anything else was never set by parseHeader.
std::size_t extendedLengthBytes(uint64_t field) {
    // Also keeps the read in parsePayloadLengthAndMask within its 8-byte array, since the field is
    // public and could hold any number.
    return field == 2 || field == 8 ? static_cast<std::size_t>(field) : 0;
}

// A key per frame from the cryptographic source: a predictable key would let a page script steer the
// bytes an intermediary sees, which is what masking exists to prevent. One call to the source costs
// microseconds (locks, generator state), a hundred times the rest of a small frame, so each thread
// draws 64 keys at a time.
std::array<uint8_t, 4> drawMaskingKey() {
    thread_local std::array<uint8_t, 256> pool;
    // Starting at the end marks the pool as spent, so a thread's first call fills it.
    thread_local std::size_t used = pool.size();
    // Equality is enough: used moves in steps of 4 and 256 is a multiple of 4, so it lands exactly
    // on the end.
    if (used == pool.size()) {
        if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1)
            throw std::system_error(std::make_error_code(std::errc::io_error),
                                    "Could not draw a WebSocket masking key");
        // Reached only after a successful draw; after a failure used stays at the end, and the
        // next call draws again instead of handing out old keys.
        used = 0;
    }
    std::array<uint8_t, 4> key;
    std::memcpy(key.data(), pool.data() + used, key.size());
    used += key.size();
    return key;
}

// Consumes the bytes it copies and does not report a short read, so callers check buffer.size()
// first.
void readBytes(asio::streambuf& buffer, uint8_t* dst, std::size_t n) {
    buffer.sgetn(reinterpret_cast<char*>(dst), static_cast<std::streamsize>(n));
}

} // namespace

const char* frameErrorText(FrameError error) {
    switch (error) {
    case FrameError::MessageTooBig:
        return "Message too big";
    case FrameError::ProtocolError:
        return "Protocol error";
    case FrameError::None:
        break;
    }
    return "";
}

uint16_t frameErrorCloseCode(FrameError error) {
    switch (error) {
    case FrameError::MessageTooBig:
        return 1009;
    case FrameError::ProtocolError:
        return 1002;
    case FrameError::None:
        break;
    }
    return 0;
}

const char* opcodeToString(uint8_t opcode) {
    // Compares the whole byte, unlike build, which masks it: 0x81 (Text with FIN) gives "Unknown".
    switch (opcode) {
    case WebSocketFrame::Continuation:
        return "Continuation";
    case WebSocketFrame::Text:
        return "Text";
    case WebSocketFrame::Binary:
        return "Binary";
    case WebSocketFrame::Close:
        return "Close";
    case WebSocketFrame::Ping:
        return "Ping";
    case WebSocketFrame::Pong:
        return "Pong";
    default:
        return "Unknown";
    }
}

void applyWebSocketMask(uint8_t* dst, const uint8_t* src, std::size_t n, const std::array<uint8_t, 4>& key) {
    // Eight bytes at a time through memcpy (no alignment assumptions); starting at a multiple of 8 keeps
    // the key phase, so the tail continues with key byte (i mod 4) as the byte loop would.
    uint64_t wide;
    // The key is laid twice in memory order, so the XOR pairs the same bytes on little- and
    // big-endian machines.
    std::memcpy(&wide, key.data(), 4);
    std::memcpy(reinterpret_cast<uint8_t*>(&wide) + 4, key.data(), 4);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, src + i, 8);
        word ^= wide;
        std::memcpy(dst + i, &word, 8);
    }
    // For n = 13 the wide loop covers bytes 0 to 7 and this one 8 to 12, with key bytes 0, 1, 2,
    // 3, 0.
    for (; i < n; ++i)
        dst[i] = src[i] ^ key[i & 3];
}

std::vector<uint8_t> WebSocketFrame::build(std::span<const uint8_t> payload, bool fin, uint8_t opcode, bool mask) {
    const std::size_t n = payload.size();
    // 125 bytes need no extra length field, 126 need 2 bytes, 65536 need 8.
    const std::size_t lengthBytes = n <= 125 ? 0 : n <= 65535 ? 2 : 8;
    const std::size_t headerSize = 2 + lengthBytes + (mask ? 4 : 0);

    std::vector<uint8_t> out;
    out.reserve(headerSize + n);
    out.push_back(static_cast<uint8_t>((fin ? kFinBit : 0) | (opcode & kOpcodeBits)));
    const uint8_t maskBit = mask ? kMaskBit : 0;
    if (lengthBytes == 0) {
        out.push_back(static_cast<uint8_t>(maskBit | n));
    } else {
        out.push_back(static_cast<uint8_t>(maskBit | (lengthBytes == 2 ? kLength16 : kLength64)));
        const uint64_t length = n;
        // Most significant byte first, as the wire wants: 300 goes out as 0x01, 0x2C. The test
        // decrements after comparing, so the body sees i = 0 and the unsigned counter ends the
        // loop there.
        for (std::size_t i = lengthBytes; i-- > 0;)
            out.push_back(static_cast<uint8_t>(length >> (8 * i)));
    }

    if (!mask) {
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    }

    const std::array<uint8_t, 4> key = drawMaskingKey();
    out.insert(out.end(), key.begin(), key.end());
    out.resize(headerSize + n);
    // Masks straight from the caller's bytes into the frame, leaving the caller's payload
    // unchanged.
    applyWebSocketMask(out.data() + headerSize, payload.data(), n, key);
    return out;
}

std::vector<std::vector<uint8_t>> WebSocketFrame::buildMessageFrames(std::span<const uint8_t> payload,
                                                                     uint8_t opcode, bool mask,
                                                                     std::size_t maxFrameSize) {
    // Opcodes 8 to 15 are control frames; they go out whole with FIN set, whatever maxFrameSize
    // says.
    if ((opcode & kOpcodeBits) >= Close)
        return {build(controlPayload(payload, opcode), true, opcode, mask)};
    const std::size_t total = payload.size();
    // 0 would otherwise cut empty frames without end.
    const std::size_t limit = maxFrameSize == 0 ? total : maxFrameSize;
    std::vector<std::vector<uint8_t>> frames;
    // An upper bound: 10 bytes at a limit of 4 make 3 frames, 8 bytes make 2 with room for 3.
    // limit is 0 only for an empty payload with maxFrameSize 0, where the division must not run.
    frames.reserve(limit == 0 ? 1 : total / limit + 1);
    std::size_t pos = 0;
    for (;;) {
        const std::size_t n = std::min(total - pos, limit);
        // Decided before the frame is built, so 8 bytes at a limit of 4 end with the second frame
        // and no empty one trails. An empty payload is last at once.
        const bool last = pos + n >= total;
        frames.push_back(build(payload.subspan(pos, n), last, pos == 0 ? opcode : Continuation, mask));
        if (last)
            break;
        pos += n;
    }
    return frames;
}

std::size_t WebSocketFrame::bytesNeeded() const {
    switch (nextStep) {
    case Step::Header:
        return 2;
    case Step::LengthAndMask:
        // From 2 bytes (16-bit length, no mask) to 12 (64-bit length and key).
        return extendedLengthBytes(extendedPayloadLengthBytes) + (masked ? 4 : 0);
    case Step::Payload:
        // Below maxPayloadSize, which fits in memory, or the frame would have failed.
        return static_cast<std::size_t>(payloadLength);
    case Step::Done:
    case Step::Failed:
        break;
    }
    return 0;
}

bool WebSocketFrame::parseHeader(asio::streambuf& buffer) {
    if (buffer.size() < 2)
        return false;
    uint8_t bytes[2];
    readBytes(buffer, bytes, 2);
    fin = (bytes[0] & kFinBit) != 0;
    opcode = bytes[0] & kOpcodeBits;
    masked = (bytes[1] & kMaskBit) != 0;
    payloadLength = bytes[1] & kLengthBits;
    if (payloadLength == kLength16 || payloadLength == kLength64) {
        // Until the next step replaces it, payloadLength holds the marker 126 or 127, not a size.
        extendedPayloadLengthBytes = payloadLength == kLength16 ? 2 : 8;
        frameComplete = false;
    } else {
        extendedPayloadLengthBytes = 0;
        // A masked empty frame is not complete yet: its four key bytes are still in the stream and
        // would be taken for the next header.
        frameComplete = !masked && payloadLength == 0;
        // Matters only for limits below 125; extended lengths are checked once they are read.
        if (payloadLength > maxPayloadSize) {
            error = FrameError::MessageTooBig;
            frameComplete = false;
            nextStep = Step::Failed;
            // True means the header was consumed, not that the frame was accepted: callers must
            // look at nextStep or error.
            return true;
        }
    }
    if (frameComplete)
        nextStep = Step::Done;
    else if (extendedPayloadLengthBytes == 0 && !masked)
        nextStep = Step::Payload;
    else
        nextStep = Step::LengthAndMask;
    return true;
}

bool WebSocketFrame::parsePayloadLengthAndMask(asio::streambuf& buffer) {
    const std::size_t lengthBytes = extendedLengthBytes(extendedPayloadLengthBytes);
    // Length and key are required together, so a false answer never leaves one of them read and
    // the other not.
    if (buffer.size() < lengthBytes + (masked ? 4 : 0))
        return false;
    if (lengthBytes > 0) {
        uint8_t bytes[8];
        readBytes(buffer, bytes, lengthBytes);
        uint64_t length = 0;
        // Big-endian: 0x01, 0x2C gives 1, then 256 + 44 = 300.
        for (std::size_t i = 0; i < lengthBytes; ++i)
            length = (length << 8) | bytes[i];
        payloadLength = length;
    }
    if (masked)
        readBytes(buffer, maskingKey.data(), maskingKey.size());
    frameComplete = payloadLength == 0;

    // Refuse here, before parsePayload would size the payload to whatever the peer announced.
    if (payloadLength >> 63) {
        // Tested ahead of the limit, which such a length would normally exceed as well: the close
        // code is then 1002 rather than 1009.
        error = FrameError::ProtocolError;
    } else if (payloadLength > maxPayloadSize) {
        error = FrameError::MessageTooBig;
    }
    if (error != FrameError::None) {
        frameComplete = false;
        nextStep = Step::Failed;
    } else {
        nextStep = frameComplete ? Step::Done : Step::Payload;
    }
    return true;
}

bool WebSocketFrame::parsePayload(asio::streambuf& buffer) {
    // Checked again so that a call after a refusal, or while the length is over the limit, never
    // reaches the resize.
    if (nextStep == Step::Failed || payloadLength > maxPayloadSize)
        return false;
    const auto n = static_cast<std::size_t>(payloadLength);
    if (buffer.size() < n)
        return false;
    payload.resize(n);
    readBytes(buffer, payload.data(), n);
    if (masked)
        applyWebSocketMask(payload.data(), payload.data(), n, maskingKey);
    frameComplete = true;
    nextStep = Step::Done;
    return true;
}

bool WebSocketFrame::takePayload(std::vector<uint8_t>&& bytes) {
    // Stricter than parsePayload, which rules out only Failed. The check precedes the move, so
    // refused bytes stay with the caller.
    if (nextStep != Step::Payload || bytes.size() != payloadLength)
        return false;
    payload = std::move(bytes);
    if (masked)
        applyWebSocketMask(payload.data(), payload.data(), payload.size(), maskingKey);
    frameComplete = true;
    nextStep = Step::Done;
    return true;
}

std::string WebSocketFrame::toString() const {
    std::ostringstream text;
    text << *this;
    return text.str();
}

std::ostream& operator<<(std::ostream& stream, const WebSocketFrame& frame) {
    // The opcode is widened because a uint8_t would print as a character, and std::dec returns the
    // lengths after it to decimal. "payload length" is what the header announced, "payload size"
    // what is held so far.
    stream << "WebSocketFrame{fin=" << frame.fin << ", opcode=0x" << std::hex << static_cast<unsigned>(frame.opcode)
           << std::dec << ", masked=" << frame.masked << ", payload length=" << frame.payloadLength
           << ", extended payload length bytes=" << frame.extendedPayloadLengthBytes
           << ", payload size=" << frame.payload.size() << ", frame complete=" << frame.frameComplete << "}";
    return stream;
}

} // namespace zentrova::websocket
