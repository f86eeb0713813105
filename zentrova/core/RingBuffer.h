#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace zentrova::audio {

// Lock-free ring from exactly one producer thread to exactly one consumer thread (for example the
// audio thread to a file writer). Storage is allocated (or handed in) at construction; after that
// nothing allocates, so either side may be the audio thread.
//
// The ring has capacity + 1 slots and keeps one empty, so full and empty differ: an empty ring
// offers exactly `capacity` items of room, and room + held always equals capacity.
//
// Producer side: produce, getWritePointer, getAvailableItemsToProduce.
// Consumer side: consume, read, discard, getReadPointer, getAvailableItemsToConsume.
// Each side writes only its own position, after its copy, so the other side never sees a slot
// before its contents. clear() writes both and is only for when neither side is active.
template <typename T> class RingBuffer {
    static_assert(std::is_trivially_copyable_v<T>, "items are moved with memcpy");
    static_assert(std::atomic<uint32_t>::is_always_lock_free);

public:
    // Control thread. Allocates capacity + 1 zeroed items. Throws std::length_error when that does
    // not fit 32 bits, std::bad_alloc when it cannot be allocated.
    explicit RingBuffer(uint32_t capacity);
    // Control thread. Uses capacity + 1 items of caller storage, which the caller keeps alive.
    RingBuffer(uint32_t capacity, T* storage);
    ~RingBuffer();
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    uint32_t getCapacity() const noexcept { return capacity_; }

    // Neither side active. Empties the ring.
    void clear() noexcept;

    // Producer. Room for new items.
    uint32_t getAvailableItemsToProduce() const noexcept;
    // Producer. Appends min(count, room) items and returns how many; the rest are dropped.
    uint32_t produce(const T* items, uint32_t count) noexcept;
    T* getWritePointer() const noexcept { return storage_ + writePosition_.load(std::memory_order_relaxed); }

    // Consumer. Items held.
    uint32_t getAvailableItemsToConsume() const noexcept;
    // Consumer. Moves min(count, held) items into out, zero-fills the rest of out's count and
    // returns the number moved.
    uint32_t consume(T* out, uint32_t count) noexcept;
    // Consumer. The same copy without removing anything.
    uint32_t read(T* out, uint32_t count) const noexcept;
    // Consumer. Removes min(count, held) items and returns how many.
    uint32_t discard(uint32_t count) noexcept;
    T* getReadPointer() const noexcept { return storage_ + readPosition_.load(std::memory_order_relaxed); }

private:
    static uint32_t slotsFor(uint32_t capacity);
    uint32_t held(uint32_t read, uint32_t write) const noexcept {
        return write >= read ? write - read : write + size_ - read;
    }
    uint32_t advance(uint32_t position, uint32_t count) const noexcept {
        const uint32_t tail = size_ - position;
        return count >= tail ? count - tail : position + count;
    }
    // Copies count held items from position on into out, wrapping once at the end of storage.
    void copyOut(uint32_t position, T* out, uint32_t count) const noexcept;

    const uint32_t capacity_;
    const uint32_t size_;
    T* const storage_;
    const bool ownsStorage_;
    // Written by the consumer, read by the producer.
    std::atomic<uint32_t> readPosition_{0};
    // Written by the producer, read by the consumer.
    std::atomic<uint32_t> writePosition_{0};
};

// Implementation details

template <typename T> uint32_t RingBuffer<T>::slotsFor(uint32_t capacity) {
    if (capacity == std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("Ring capacity of " + std::to_string(capacity) + " items is too large");
    }
    return capacity + 1;
}

template <typename T>
RingBuffer<T>::RingBuffer(uint32_t capacity)
    : capacity_(capacity), size_(slotsFor(capacity)), storage_(new T[size_]()), ownsStorage_(true) {}

template <typename T>
RingBuffer<T>::RingBuffer(uint32_t capacity, T* storage)
    : capacity_(capacity), size_(slotsFor(capacity)), storage_(storage), ownsStorage_(false) {
    if (storage == nullptr) {
        throw std::invalid_argument("Ring storage must not be null");
    }
}

template <typename T> RingBuffer<T>::~RingBuffer() {
    if (ownsStorage_) {
        delete[] storage_;
    }
}

template <typename T> void RingBuffer<T>::clear() noexcept {
    readPosition_.store(0);
    writePosition_.store(0);
}

template <typename T> uint32_t RingBuffer<T>::getAvailableItemsToProduce() const noexcept {
    const uint32_t write = writePosition_.load(std::memory_order_relaxed);
    const uint32_t read = readPosition_.load(std::memory_order_acquire);
    return capacity_ - held(read, write);
}

template <typename T> uint32_t RingBuffer<T>::getAvailableItemsToConsume() const noexcept {
    const uint32_t read = readPosition_.load(std::memory_order_relaxed);
    const uint32_t write = writePosition_.load(std::memory_order_acquire);
    return held(read, write);
}

template <typename T> uint32_t RingBuffer<T>::produce(const T* items, uint32_t count) noexcept {
    const uint32_t write = writePosition_.load(std::memory_order_relaxed);
    count = std::min(count, getAvailableItemsToProduce());
    if (count == 0) {
        return 0;
    }
    const uint32_t tail = size_ - write;
    if (count > tail) {
        std::memcpy(storage_ + write, items, tail * sizeof(T));
        std::memcpy(storage_, items + tail, (count - tail) * sizeof(T));
    } else {
        std::memcpy(storage_ + write, items, count * sizeof(T));
    }
    // Publish the items before the position: the consumer trusts every slot behind it.
    writePosition_.store(advance(write, count));
    return count;
}

template <typename T> void RingBuffer<T>::copyOut(uint32_t position, T* out, uint32_t count) const noexcept {
    if (count == 0) {
        return;
    }
    const uint32_t tail = size_ - position;
    if (count > tail) {
        std::memcpy(out, storage_ + position, tail * sizeof(T));
        std::memcpy(out + tail, storage_, (count - tail) * sizeof(T));
    } else {
        std::memcpy(out, storage_ + position, count * sizeof(T));
    }
}

template <typename T> uint32_t RingBuffer<T>::read(T* out, uint32_t count) const noexcept {
    const uint32_t position = readPosition_.load(std::memory_order_relaxed);
    const uint32_t n = std::min(count, getAvailableItemsToConsume());
    copyOut(position, out, n);
    if (count > n) {
        std::memset(static_cast<void*>(out + n), 0, static_cast<std::size_t>(count - n) * sizeof(T));
    }
    return n;
}

template <typename T> uint32_t RingBuffer<T>::consume(T* out, uint32_t count) noexcept {
    const uint32_t n = read(out, count);
    if (n != 0) {
        // Only after the copy: the producer may overwrite these slots as soon as it sees this.
        readPosition_.store(advance(readPosition_.load(std::memory_order_relaxed), n));
    }
    return n;
}

template <typename T> uint32_t RingBuffer<T>::discard(uint32_t count) noexcept {
    const uint32_t n = std::min(count, getAvailableItemsToConsume());
    if (n != 0) {
        readPosition_.store(advance(readPosition_.load(std::memory_order_relaxed), n));
    }
    return n;
}

} // namespace zentrova::audio
