// A large payload is read straight into storage of its own, shared by the client and the server
// session: what a peer announces and does not send must not make the connection set aside more
// than the bound ahead of what arrived, and what arrives must come out whole and in order.
#include <zentrova/network/websocket/DirectPayload.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

using zentrova::websocket::DirectPayload;

namespace {

constexpr std::size_t kNeeded = 16u * 1024 * 1024;
constexpr std::size_t kAhead = 1024 * 1024;

// One read of at most `bytes` from `source` into the payload; false when the storage set aside runs
// further ahead of what arrived than the bound and one piece.
bool readInto(DirectPayload& payload, const std::vector<uint8_t>& source, std::size_t bytes) {
    const asio::mutable_buffer room = payload.nextPiece();
    const std::size_t at = payload.size() - room.size();
    const std::size_t n = std::min(bytes, room.size());
    std::memcpy(room.data(), source.data() + at, n);
    payload.arrived(n);
    return payload.size() == at + n &&
           payload.setAside() <= payload.size() + kAhead + DirectPayload::kDirectPayloadBytes;
}

TEST(DirectPayload, StorageStaysWithinTheBoundAheadOfWhatArrivedAndThePayloadComesOutWhole) {
    std::vector<uint8_t> source(kNeeded);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i * 7 + i / 251);

    // 100 bytes of the payload came with its header: taken from the read buffer.
    asio::streambuf buffer;
    std::memcpy(buffer.prepare(100).data(), source.data(), 100);
    buffer.commit(100);
    DirectPayload payload(kNeeded, buffer, kAhead);
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(payload.buffered(), 100u);
    EXPECT_EQ(payload.size(), 100u);
    EXPECT_LE(payload.setAside(), 100 + kAhead);

    // A peer that sends a byte at a time holds next to nothing of what it announced.
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(readInto(payload, source, 1)) << i << ": " << payload.setAside() << " set aside";
    EXPECT_EQ(payload.size(), 1100u);
    EXPECT_FALSE(payload.complete());

    // The rest in reads of odd sizes and whole pieces.
    for (std::size_t read = 12'345; !payload.complete(); read = read == 12'345 ? SIZE_MAX : 12'345)
        ASSERT_TRUE(readInto(payload, source, read)) << payload.size() << " arrived, " << payload.setAside() << " set aside";
    EXPECT_EQ(payload.take(), source);
}

TEST(DirectPayload, OnlyPayloadsAboveOneReadNotAlreadyBufferedWholeAreReadDirectly) {
    constexpr std::size_t kOne = DirectPayload::kDirectPayloadBytes;
    struct Case {
        std::size_t needed, buffered;
        bool direct;
    };
    for (const Case c : {Case{kOne, 0, false}, Case{kOne + 1, 0, true}, Case{kOne + 1, kOne, true},
                         Case{kOne + 1, kOne + 1, false}})
        EXPECT_EQ(DirectPayload::readsDirect(c.needed, c.buffered), c.direct) << c.needed << " " << c.buffered;
}

} // namespace
