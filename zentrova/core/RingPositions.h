#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zentrova::audio {

// The index half of every lock-free ring from exactly one producer thread to exactly one consumer
// thread: the capacity, the two positions and their arithmetic, without storage. A ring keeps its
// own storage of getSize() slots (one array, or one per channel moved in step) and copies through
// the regions handed out here:
//
//     const auto regions = positions.prepareToProduce(count);
//     regions.copyIn(storage, items);
//     positions.finishProducing(regions.getCount());
//
// There are capacity + 1 slots and one stays empty, so full and empty differ: an empty ring offers
// exactly `capacity` slots of room, and room + held always equals capacity.
//
// Producer side: getAvailableItemsToProduce, prepareToProduce, finishProducing, getWritePosition.
// Consumer side: getAvailableItemsToConsume, prepareToConsume, finishConsuming, getReadPosition.
// Each side stores only its own position, with release after its copy, and loads the other's with
// acquire, so the consumer never sees a slot before its contents and the producer never overwrites
// a slot still being read. Nothing here allocates or locks; either side may be the audio thread.
class RingPositions {
    static_assert(std::atomic<uint32_t>::is_always_lock_free);

public:
    // Up to two runs of slots in storage order: `firstCount` slots from `first` on, then, when the
    // run passes the end of storage, `secondCount` slots from slot 0.
    struct Regions {
        uint32_t first = 0;
        uint32_t firstCount = 0;
        uint32_t secondCount = 0;

        uint32_t getCount() const noexcept { return firstCount + secondCount; }
        // Copies getCount() items from `items` into these slots of `storage`.
        template <typename T> void copyIn(T* storage, const T* items) const noexcept;
        // Copies these slots of `storage` into getCount() items at `out`.
        template <typename T> void copyOut(const T* storage, T* out) const noexcept;
    };

    // Control thread. Throws std::length_error when capacity + 1 slots do not fit 32 bits.
    explicit RingPositions(uint32_t capacity);
    RingPositions(const RingPositions&) = delete;
    RingPositions& operator=(const RingPositions&) = delete;

    uint32_t getCapacity() const noexcept { return capacity_; }
    // Slots of storage a ring needs: capacity + 1.
    uint32_t getSize() const noexcept { return size_; }

    // Neither side active. Empties the ring: the read position first, then the write position.
    void clear() noexcept {
        readPosition_.store(0);
        writePosition_.store(0);
    }

    // Producer. Room for new items.
    uint32_t getAvailableItemsToProduce() const noexcept {
        return capacity_ - held(readPosition_.load(std::memory_order_acquire),
                                writePosition_.load(std::memory_order_relaxed));
    }
    // Producer. The slots for the next min(count, room) items.
    Regions prepareToProduce(uint32_t count) const noexcept {
        const uint32_t write = writePosition_.load(std::memory_order_relaxed);
        const uint32_t room = capacity_ - held(readPosition_.load(std::memory_order_acquire), write);
        return regionsFrom(write, count < room ? count : room);
    }
    // Producer. Publishes `count` items copied into the prepared slots (no more than prepared).
    void finishProducing(uint32_t count) noexcept {
        // Only after the copy: the consumer trusts every slot behind this position.
        writePosition_.store(advance(writePosition_.load(std::memory_order_relaxed), count),
                             std::memory_order_release);
    }
    uint32_t getWritePosition() const noexcept { return writePosition_.load(std::memory_order_relaxed); }

    // Consumer. Items held.
    uint32_t getAvailableItemsToConsume() const noexcept {
        return held(readPosition_.load(std::memory_order_relaxed),
                    writePosition_.load(std::memory_order_acquire));
    }
    // Consumer. The slots of the oldest min(count, held) items.
    Regions prepareToConsume(uint32_t count) const noexcept {
        const uint32_t read = readPosition_.load(std::memory_order_relaxed);
        const uint32_t available = held(read, writePosition_.load(std::memory_order_acquire));
        return regionsFrom(read, count < available ? count : available);
    }
    // Consumer. Releases the oldest `count` items (no more than held).
    void finishConsuming(uint32_t count) noexcept {
        // Only after the copy: the producer may overwrite these slots as soon as it sees this.
        readPosition_.store(advance(readPosition_.load(std::memory_order_relaxed), count),
                            std::memory_order_release);
    }
    uint32_t getReadPosition() const noexcept { return readPosition_.load(std::memory_order_relaxed); }

private:
    uint32_t held(uint32_t read, uint32_t write) const noexcept {
        return write >= read ? write - read : write + size_ - read;
    }
    uint32_t advance(uint32_t position, uint32_t count) const noexcept {
        const uint32_t tail = size_ - position;
        return count >= tail ? count - tail : position + count;
    }
    Regions regionsFrom(uint32_t position, uint32_t count) const noexcept {
        const uint32_t tail = size_ - position;
        return count > tail ? Regions{position, tail, count - tail} : Regions{position, count, 0};
    }

    const uint32_t capacity_;
    const uint32_t size_;
    // Written by the consumer, read by the producer.
    std::atomic<uint32_t> readPosition_{0};
    // Written by the producer, read by the consumer.
    std::atomic<uint32_t> writePosition_{0};
};

// Implementation details

template <typename T> void RingPositions::Regions::copyIn(T* storage, const T* items) const noexcept {
    static_assert(std::is_trivially_copyable_v<T>, "items are moved with memcpy");
    if (firstCount != 0) {
        std::memcpy(storage + first, items, firstCount * sizeof(T));
    }
    if (secondCount != 0) {
        std::memcpy(storage, items + firstCount, secondCount * sizeof(T));
    }
}

template <typename T> void RingPositions::Regions::copyOut(const T* storage, T* out) const noexcept {
    static_assert(std::is_trivially_copyable_v<T>, "items are moved with memcpy");
    if (firstCount != 0) {
        std::memcpy(out, storage + first, firstCount * sizeof(T));
    }
    if (secondCount != 0) {
        std::memcpy(out + firstCount, storage, secondCount * sizeof(T));
    }
}

} // namespace zentrova::audio
