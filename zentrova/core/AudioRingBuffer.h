#pragma once

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/AudioData.h>
#include <zentrova/core/RingPositions.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace zentrova {

// Carries multichannel frames between AudioBuffers from one producer thread to one consumer
// thread: one RingPositions over one array of whole interleaved frames, or over one array per
// channel, moved in step (so every channel always holds the same count). The threading rules are
// those of audio::RingPositions; the constructors allocate and run on a control thread.
//
// Buffers handed in have the ring's layout (interleaved for an interleaved ring, planar for
// per-channel rings) and at least its channel count. Frame counts are held to the buffer's frames
// and to the room or the frames held, so nothing is written or read past any storage.
template <typename T> class AudioRingBuffer {
public:
    // Throws std::invalid_argument for no channel and std::length_error when the frames do not fit.
    AudioRingBuffer(uint32_t frameCapacity, uint32_t numberOfChannels, bool interleaved);
    // The same rings over storage, which must hold at least numberOfChannels channels of
    // frameCapacity + 1 frames (each ring uses one slot more than its capacity); else
    // std::length_error. The caller keeps storage alive.
    AudioRingBuffer(uint32_t frameCapacity, uint32_t numberOfChannels, bool interleaved,
                    buffer::AudioData<T>& storage);

    uint32_t getNumberOfChannels() const noexcept { return numberOfChannels_; }
    bool isInterleaved() const noexcept { return interleaved_; }

    // Neither side active.
    void clear() noexcept;

    // Producer.
    uint32_t getAvailableFramesToProduce() const noexcept;
    // Producer. Appends the buffer's first frames frames (no more than the room and the buffer's
    // frames) and returns how many frames went in.
    uint32_t produce(const AudioBuffer<T>& buffer, uint32_t frames) noexcept;

    // Consumer.
    uint32_t getAvailableFramesToConsume() const noexcept;
    // Consumer. Moves min(frames, held) frames into the start of the buffer, zero-fills the rest of
    // frames (held to the buffer's frames) and returns the frames moved.
    uint32_t consume(AudioBuffer<T>& buffer, uint32_t frames) noexcept;
    // Consumer. The same copy without removing anything.
    uint32_t read(AudioBuffer<T>& buffer, uint32_t frames) const noexcept;
    // Consumer. Removes min(frames, held) frames and returns how many.
    uint32_t discard(uint32_t frames) noexcept;

private:
    uint32_t limitToBuffer(const AudioBuffer<T>& buffer, uint32_t frames) const noexcept;
    // Copies min(frames, held) frames into the buffer and zero-fills the rest; the frames copied.
    uint32_t copyOut(AudioBuffer<T>& buffer, uint32_t frames) const noexcept;

    uint32_t numberOfChannels_;
    bool interleaved_;
    // Positions in items: samples when interleaved, frames per channel otherwise.
    audio::RingPositions positions_;
    // The storage of each array (one when interleaved), positions_.getSize() items each.
    std::vector<T*> arrays_;
    std::unique_ptr<T[]> ownedStorage_;
};

extern template class AudioRingBuffer<float>;
extern template class AudioRingBuffer<short>;

} // namespace zentrova
