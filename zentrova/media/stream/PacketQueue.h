#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zentrova {

// Compressed packets, oldest first, in storage made once: a byte ring and a ring of packet sizes.
// When a packet does not fit (too many packets, or too few bytes left) the oldest ones are dropped
// to make room, so a stream nobody reads never grows it. Not thread-safe: its owner locks.
class PacketQueue {
public:
    static constexpr size_t kMaxPacketBytes = 4096;

    PacketQueue(size_t maxPackets, size_t maxBytes);

    // False for an empty packet or one above kMaxPacketBytes (not queued). Counts what it dropped.
    bool push(const uint8_t* bytes, size_t size);
    // Copies the oldest packet into `out` (kMaxPacketBytes long) and removes it; its size, or 0
    // when empty.
    size_t pop(uint8_t* out);
    void clear();

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    uint64_t getDroppedCount() const { return dropped_; }

private:
    void dropOldest();

    std::vector<uint8_t> bytes_;
    std::vector<uint32_t> sizes_;
    size_t byteHead_ = 0;  // where the oldest packet starts
    size_t usedBytes_ = 0;
    size_t sizeHead_ = 0;
    size_t count_ = 0;
    uint64_t dropped_ = 0;
};

} // namespace zentrova
