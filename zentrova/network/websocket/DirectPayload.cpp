#include <zentrova/network/websocket/DirectPayload.h>

#include <algorithm>

namespace zentrova::websocket {

DirectPayload::DirectPayload(std::size_t needed, asio::streambuf& buffer, std::size_t aheadBytes)
    : needed_(needed), ahead_(std::max(aheadBytes, kDirectPayloadBytes)) {
    buffered_ = std::min(needed, buffer.size());
    bytes_.reserve(std::min(needed, buffered_ + std::min(ahead_, needed)));
    bytes_.resize(buffered_);
    asio::buffer_copy(asio::buffer(bytes_), buffer.data());
    buffer.consume(buffered_);
}

asio::mutable_buffer DirectPayload::nextPiece() {
    const std::size_t have = bytes_.size();
    piece_ = std::min(kDirectPayloadBytes, needed_ - have);
    if (have + piece_ > bytes_.capacity()) {
        // Doubled while small, then by the bound at a time: the storage is never more than that
        // ahead of what arrived.
        bytes_.reserve(std::min(needed_, have + std::max(piece_, std::min(bytes_.capacity(), ahead_))));
    }
    bytes_.resize(have + piece_); // within the storage set aside
    return asio::buffer(bytes_.data() + have, piece_);
}

void DirectPayload::arrived(std::size_t bytes) {
    bytes_.resize(bytes_.size() - piece_ + std::min(bytes, piece_));
    piece_ = 0;
}

} // namespace zentrova::websocket
