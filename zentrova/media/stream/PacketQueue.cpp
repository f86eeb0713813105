/*
 * Stores packets back to back in a ring of bytes, with their lengths in a second ring that push
 * and pop move in step. clear touches neither ring: it only raises a count, and the consumer does
 * the skipping in its next pop. That leaves each ring with one writer and one reader even though
 * any thread may clear.
 */
#include <zentrova/media/stream/PacketQueue.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace zentrova {

namespace {

// Refuses counts that the cast to 32 bits could not hold, and names the offending ring in the
// message.
uint32_t ringCapacity(size_t items, const char* what) {
    if (items >= std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("Packet queue of " + std::to_string(items) + " " + what + " is too large");
    }
    return static_cast<uint32_t>(items);
}

} // namespace

// The vectors are sized from the positions' getSize(), so each positions member must stay declared
// before its vector. The byte minimum lets the largest accepted packet fit an empty queue.
PacketQueue::PacketQueue(size_t maxPackets, size_t maxBytes)
    : bytePositions_(ringCapacity(std::max(maxBytes, kMaxPacketBytes), "bytes")),
      bytes_(bytePositions_.getSize()),
      sizePositions_(ringCapacity(std::max<size_t>(maxPackets, 1), "packets")),
      sizes_(sizePositions_.getSize()) {}

bool PacketQueue::push(const uint8_t* bytes, size_t size) noexcept {
    if (size == 0 || size > kMaxPacketBytes)
        return false;
    // What the consumer has let go of is free; a clear it has not applied yet frees nothing here.
    const auto sizeSlot = sizePositions_.prepareToProduce(1);
    const auto byteSlots = bytePositions_.prepareToProduce(static_cast<uint32_t>(size));
    // Room in both rings is checked before anything is written, so a refused packet leaves no
    // trace but the drop count.
    if (sizeSlot.getCount() == 0 || byteSlots.getCount() < size) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const auto packet = static_cast<uint32_t>(size);
    byteSlots.copyIn(bytes_.data(), bytes);
    // The bytes are published before the size. The consumer looks at the size ring first, so a
    // size it can see always has its bytes in place.
    bytePositions_.finishProducing(packet);
    sizeSlot.copyIn(sizes_.data(), &packet);
    sizePositions_.finishProducing(1);
    // The producer is the only writer of this count, so a load and a store do without an atomic
    // add.
    pushedPackets_.store(pushedPackets_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    return true;
}

void PacketQueue::skip(uint32_t count) noexcept {
    const auto slots = sizePositions_.prepareToConsume(count);
    uint32_t bytes = 0;
    for (uint32_t i = 0; i < slots.firstCount; ++i)
        bytes += sizes_[slots.first + i];
    // The second run is the part that wrapped round, so it starts at index 0.
    for (uint32_t i = 0; i < slots.secondCount; ++i)
        bytes += sizes_[i];
    bytePositions_.finishConsuming(bytes);
    sizePositions_.finishConsuming(slots.getCount());
}

size_t PacketQueue::pop(uint8_t* out) noexcept {
    uint64_t popped = poppedPackets_.load(std::memory_order_relaxed);
    // Every packet a clear names is already in the rings: the clear read the pushed count, which
    // is published after them.
    const uint64_t cleared = clearedTo_.load(std::memory_order_acquire);
    // With 4 packets popped and a clear up to 10, the next 6 are skipped and popped becomes 10. A
    // clear that the consumer has already passed does nothing.
    if (cleared > popped) {
        skip(static_cast<uint32_t>(cleared - popped));
        popped = cleared;
        poppedPackets_.store(popped, std::memory_order_release);
    }
    const auto sizeSlot = sizePositions_.prepareToConsume(1);
    if (sizeSlot.getCount() == 0)
        return 0;
    uint32_t size = 0;
    sizeSlot.copyOut(sizes_.data(), &size);
    bytePositions_.prepareToConsume(size).copyOut(bytes_.data(), out);
    bytePositions_.finishConsuming(size);
    sizePositions_.finishConsuming(1);
    poppedPackets_.store(popped + 1, std::memory_order_release);
    return size;
}

void PacketQueue::clear() noexcept {
    const uint64_t pushed = pushedPackets_.load(std::memory_order_acquire);
    uint64_t cleared = clearedTo_.load(std::memory_order_relaxed);
    // Only ever raises the mark: if another thread has cleared as far or further, the loop ends
    // without a store.
    while (cleared < pushed && !clearedTo_.compare_exchange_weak(cleared, pushed, std::memory_order_acq_rel))
        ;
}

size_t PacketQueue::size() const noexcept {
    const uint64_t popped = std::max(poppedPackets_.load(std::memory_order_acquire),
                                     clearedTo_.load(std::memory_order_acquire));
    const uint64_t pushed = pushedPackets_.load(std::memory_order_acquire);
    // A packet can be popped between its release into the rings and the update of the pushed
    // count, so popped may briefly be ahead. The answer is then 0 instead of a huge wrapped
    // number.
    return pushed > popped ? static_cast<size_t>(pushed - popped) : 0;
}

} // namespace zentrova
