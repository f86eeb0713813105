#include <zentrova/media/stream/PacketQueue.h>

#include <algorithm>
#include <cstring>

namespace zentrova {

PacketQueue::PacketQueue(size_t maxPackets, size_t maxBytes)
    : bytes_(std::max(maxBytes, kMaxPacketBytes)), sizes_(std::max<size_t>(maxPackets, 1)) {}

bool PacketQueue::push(const uint8_t* bytes, size_t size) noexcept {
    if (size == 0 || size > kMaxPacketBytes)
        return false;
    const uint64_t packets = pushedPackets_.load(std::memory_order_relaxed);
    const uint64_t written = pushedBytes_.load(std::memory_order_relaxed);
    // What the consumer has let go of is free; a clear it has not applied yet frees nothing here.
    const uint64_t freedPackets = poppedPackets_.load(std::memory_order_acquire);
    const uint64_t freedBytes = poppedBytes_.load(std::memory_order_acquire);
    if (packets - freedPackets >= sizes_.size() || bytes_.size() - (written - freedBytes) < size) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const size_t at = static_cast<size_t>(written % bytes_.size());
    const size_t first = std::min(size, bytes_.size() - at);
    std::memcpy(bytes_.data() + at, bytes, first);
    std::memcpy(bytes_.data(), bytes + first, size - first);
    sizes_[static_cast<size_t>(packets % sizes_.size())] = static_cast<uint32_t>(size);
    pushedBytes_.store(written + size, std::memory_order_release);
    pushedPackets_.store(packets + 1, std::memory_order_release);
    return true;
}

size_t PacketQueue::pop(uint8_t* out) noexcept {
    uint64_t packets = poppedPackets_.load(std::memory_order_relaxed);
    uint64_t read = poppedBytes_.load(std::memory_order_relaxed);
    // Cleared before pushed is read: a clear only names packets already pushed.
    const uint64_t cleared = clearedTo_.load(std::memory_order_acquire);
    const uint64_t available = pushedPackets_.load(std::memory_order_acquire);
    if (cleared > packets) {
        for (; packets < cleared; ++packets)
            read += sizes_[static_cast<size_t>(packets % sizes_.size())];
        poppedBytes_.store(read, std::memory_order_release);
        poppedPackets_.store(packets, std::memory_order_release);
    }
    if (packets == available)
        return 0;
    const size_t size = sizes_[static_cast<size_t>(packets % sizes_.size())];
    const size_t at = static_cast<size_t>(read % bytes_.size());
    const size_t first = std::min(size, bytes_.size() - at);
    std::memcpy(out, bytes_.data() + at, first);
    std::memcpy(out + first, bytes_.data(), size - first);
    poppedBytes_.store(read + size, std::memory_order_release);
    poppedPackets_.store(packets + 1, std::memory_order_release);
    return size;
}

void PacketQueue::clear() noexcept {
    const uint64_t pushed = pushedPackets_.load(std::memory_order_acquire);
    uint64_t cleared = clearedTo_.load(std::memory_order_relaxed);
    while (cleared < pushed && !clearedTo_.compare_exchange_weak(cleared, pushed, std::memory_order_acq_rel))
        ;
}

size_t PacketQueue::size() const noexcept {
    const uint64_t popped = std::max(poppedPackets_.load(std::memory_order_acquire),
                                     clearedTo_.load(std::memory_order_acquire));
    const uint64_t pushed = pushedPackets_.load(std::memory_order_acquire);
    return pushed > popped ? static_cast<size_t>(pushed - popped) : 0;
}

} // namespace zentrova
