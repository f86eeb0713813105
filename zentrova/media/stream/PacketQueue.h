#pragma once

#include <zentrova/core/RingPositions.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zentrova {

// Compressed packets, oldest first, handed from one producer thread (the loader's delivery thread)
// to one consumer thread (the audio thread) without a lock, in storage made once: a ring of bytes
// and a ring of packet sizes. A packet that finds no room (too many packets, or too few bytes left:
// nobody reads) is dropped and counted, so a stream nobody reads never grows it.
//
// Any thread may empty the queue: the packets queued at that moment stop counting at once, and
// the consumer skips them at its next pop. The rings' positions keep the producer and the consumer
// apart; the packet counts since creation tell which packets a clear named.
class PacketQueue {
public:
    static constexpr size_t kMaxPacketBytes = 4096;

    // Room for maxPackets packets (at least 1) of maxBytes bytes in all (at least kMaxPacketBytes).
    // Throws std::length_error when either does not fit a ring.
    PacketQueue(size_t maxPackets, size_t maxBytes);
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    // Producer. False for an empty packet, one above kMaxPacketBytes, or one that finds no room.
    bool push(const uint8_t* bytes, size_t size) noexcept;
    // Consumer. Copies the oldest packet into `out` (kMaxPacketBytes long) and removes it; its
    // size, or 0 when empty.
    size_t pop(uint8_t* out) noexcept;

    // Any thread.
    void clear() noexcept;
    size_t size() const noexcept;
    bool empty() const noexcept { return size() == 0; }
    uint64_t getDroppedCount() const noexcept { return dropped_.load(std::memory_order_relaxed); }

private:
    // Consumer. Releases the oldest `count` packets without copying them.
    void skip(uint32_t count) noexcept;

    audio::RingPositions bytePositions_;
    std::vector<uint8_t> bytes_;
    audio::RingPositions sizePositions_;
    std::vector<uint32_t> sizes_;

    // Packets since creation. The producer's: pushed (published after the rings).
    std::atomic<uint64_t> pushedPackets_{0};
    // The consumer's: popped or skipped.
    std::atomic<uint64_t> poppedPackets_{0};
    // Packets before this one were emptied away (only ever grows).
    std::atomic<uint64_t> clearedTo_{0};
    std::atomic<uint64_t> dropped_{0};
};

} // namespace zentrova
