#pragma once

#include <zentrova/core/RingPositions.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace zentrova::audio {

// Lock-free ring of items from exactly one producer thread to exactly one consumer thread (for
// example the audio thread to a file writer): RingPositions over one array of items. Storage is
// allocated (or handed in) at construction; after that nothing allocates, so either side may be
// the audio thread.
//
// The ring has capacity + 1 slots and keeps one empty, so full and empty differ: an empty ring
// offers exactly `capacity` items of room, and room + held always equals capacity.
//
// Producer side: produce, getWritePointer, getAvailableItemsToProduce.
// Consumer side: consume, read, discard, getReadPointer, getAvailableItemsToConsume.
// The threading rules are those of RingPositions; clear() is only for when neither side is active.
template <typename T> class RingBuffer {
    static_assert(std::is_trivially_copyable_v<T>, "items are moved with memcpy");

public:
    // Control thread. Allocates capacity + 1 zeroed items. Throws std::length_error when that does
    // not fit 32 bits, std::bad_alloc when it cannot be allocated.
    explicit RingBuffer(uint32_t capacity);
    // Control thread. Uses capacity + 1 items of caller storage, which the caller keeps alive.
    RingBuffer(uint32_t capacity, T* storage);
    ~RingBuffer();
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    uint32_t getCapacity() const noexcept { return positions_.getCapacity(); }

    // Neither side active. Empties the ring.
    void clear() noexcept { positions_.clear(); }

    // Producer. Room for new items.
    uint32_t getAvailableItemsToProduce() const noexcept { return positions_.getAvailableItemsToProduce(); }
    // Producer. Appends min(count, room) items and returns how many; the rest are dropped.
    uint32_t produce(const T* items, uint32_t count) noexcept;
    T* getWritePointer() const noexcept { return storage_ + positions_.getWritePosition(); }

    // Consumer. Items held.
    uint32_t getAvailableItemsToConsume() const noexcept { return positions_.getAvailableItemsToConsume(); }
    // Consumer. Moves min(count, held) items into out, zero-fills the rest of out's count and
    // returns the number moved.
    uint32_t consume(T* out, uint32_t count) noexcept;
    // Consumer. The same copy without removing anything.
    uint32_t read(T* out, uint32_t count) const noexcept;
    // Consumer. Removes min(count, held) items and returns how many.
    uint32_t discard(uint32_t count) noexcept;
    T* getReadPointer() const noexcept { return storage_ + positions_.getReadPosition(); }

private:
    static T* allocate(const RingPositions& positions) { return new T[positions.getSize()](); }

    RingPositions positions_;
    T* const storage_;
    const bool ownsStorage_;
};

// Implementation details

template <typename T>
RingBuffer<T>::RingBuffer(uint32_t capacity)
    : positions_(capacity), storage_(allocate(positions_)), ownsStorage_(true) {}

template <typename T>
RingBuffer<T>::RingBuffer(uint32_t capacity, T* storage)
    : positions_(capacity), storage_(storage), ownsStorage_(false) {
    if (storage == nullptr) {
        throw std::invalid_argument("Ring storage must not be null");
    }
}

template <typename T> RingBuffer<T>::~RingBuffer() {
    if (ownsStorage_) {
        delete[] storage_;
    }
}

template <typename T> uint32_t RingBuffer<T>::produce(const T* items, uint32_t count) noexcept {
    const RingPositions::Regions regions = positions_.prepareToProduce(count);
    const uint32_t n = regions.getCount();
    if (n != 0) {
        regions.copyIn(storage_, items);
        positions_.finishProducing(n);
    }
    return n;
}

template <typename T> uint32_t RingBuffer<T>::read(T* out, uint32_t count) const noexcept {
    const RingPositions::Regions regions = positions_.prepareToConsume(count);
    const uint32_t n = regions.getCount();
    regions.copyOut(storage_, out);
    if (count > n) {
        std::memset(static_cast<void*>(out + n), 0, static_cast<std::size_t>(count - n) * sizeof(T));
    }
    return n;
}

template <typename T> uint32_t RingBuffer<T>::consume(T* out, uint32_t count) noexcept {
    const uint32_t n = read(out, count);
    if (n != 0) {
        positions_.finishConsuming(n);
    }
    return n;
}

template <typename T> uint32_t RingBuffer<T>::discard(uint32_t count) noexcept {
    const uint32_t n = std::min(count, positions_.getAvailableItemsToConsume());
    if (n != 0) {
        positions_.finishConsuming(n);
    }
    return n;
}

} // namespace zentrova::audio
