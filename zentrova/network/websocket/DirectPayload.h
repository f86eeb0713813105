#pragma once

#include <asio/buffer.hpp>
#include <asio/streambuf.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zentrova::websocket {

// The storage a large frame payload is read into straight from the socket, shared by the client and
// the server session. Through the read buffer it would be held twice while it is copied out, and
// the buffer would keep its largest size for as long as the connection lives. The storage is set
// aside as the bytes come, never more than `aheadBytes` beyond them (a peer may announce a message
// and never send it), and touched a piece at a time, so that no turn of the network thread fills
// (and faults in) megabytes of fresh memory while every other connection waits.
class DirectPayload {
public:
    // Payloads above this are read into storage of their own rather than through the read buffer,
    // and a direct read takes at most this much at a time.
    static constexpr std::size_t kDirectPayloadBytes = 64 * 1024;
    // What a peer's announced and not yet delivered payload may make a connection set aside when
    // its owner names no bound of its own.
    static constexpr std::size_t kDefaultAheadBytes = 4u * 1024 * 1024;

    // True when a payload of `needed` bytes, `buffered` of them already in the read buffer, is read
    // directly.
    static bool readsDirect(std::size_t needed, std::size_t buffered) {
        return needed > kDirectPayloadBytes && buffered < needed;
    }

    // Takes what the read buffer already holds of the payload (consumed from it).
    DirectPayload(std::size_t needed, asio::streambuf& buffer, std::size_t aheadBytes);

    // Room for the next read, within storage set aside ahead of what arrived; followed by arrived().
    asio::mutable_buffer nextPiece();
    // `bytes` of the last piece arrived (fewer than it offered when the read ended early).
    void arrived(std::size_t bytes);

    std::size_t size() const { return bytes_.size(); }
    // What came from the read buffer at construction.
    std::size_t buffered() const { return buffered_; }
    bool complete() const { return bytes_.size() >= needed_; }
    // The storage set aside so far.
    std::size_t setAside() const { return bytes_.capacity(); }
    // The whole payload, once complete.
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
    std::size_t needed_;
    std::size_t ahead_;
    std::size_t buffered_ = 0;
    std::size_t piece_ = 0; // the room nextPiece offered
};

} // namespace zentrova::websocket
