#pragma once

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/AudioData.h>
#include <zentrova/core/Resampler.h>
#include <zentrova/core/RingBuffer.h>

#include <cstdint>

namespace zentrova {

// Carries a signal of 1 or 2 channels across a rate change between blocks of different lengths:
// blocks go in at one rate, are converted and queued (interleaved) in a ring of MAX_SAMPLES
// samples, and come out at the other rate in whole blocks. The resampled source and sink nodes run
// their wrapped node on one side of it.
//
// Built on a control thread (it allocates everything); afterwards push, pull and reset allocate
// nothing and run on one audio thread at a time.
class ResamplingRing {
public:
    static constexpr uint32_t MAX_CHANNELS = 2;
    static constexpr uint32_t MAX_SAMPLES = 48000;

    // Control thread. Allocates storageBytes() (the converter's own state aside).
    ResamplingRing();
    ~ResamplingRing();
    ResamplingRing(const ResamplingRing&) = delete;
    ResamplingRing& operator=(const ResamplingRing&) = delete;

    // Whether blocks of `frames` x `channels` fit every store when converted from `fromRate` to
    // `toRate`: 1 or 2 channels, and the most the ring may hold before a push (one block less one
    // frame) plus the most one push adds (ceil(frames x toRate / fromRate) + 1 frames) within
    // MAX_SAMPLES. Pushes and pulls of such blocks never lose a sample to a full ring.
    static bool fits(uint32_t channels, uint32_t frames, uint32_t fromRate, uint32_t toRate) noexcept;

    // The bytes of sample storage a ring holds, for owners that count what they hold.
    static uint64_t storageBytes() noexcept;

    // Converts the block (planar or interleaved, 1 or 2 channels, at most MAX_SAMPLES samples) from
    // `fromRate` to `toRate` and appends what comes out, never more than the ring has room for
    // (input the converter could not use waits in the converter for the next push). Answers the
    // frames appended; 0 for a block it cannot take.
    uint32_t push(const AudioBuffer<float>& block, uint32_t fromRate, uint32_t toRate) noexcept;

    // Samples queued (frames x channels).
    uint32_t getSamplesHeld() const noexcept { return ring_.getAvailableItemsToConsume(); }

    // Moves one whole block of the destination's frames x channels out of the ring into it (planar or
    // interleaved) and answers true; false, moving nothing, when fewer samples are queued or the
    // block cannot be taken.
    bool pull(AudioBuffer<float>& destination) noexcept;

    // Resets the converter (its state and the input it held); the queued samples stay.
    void resetConverter() noexcept { resampler_.reset(); }

private:
    Resampler resampler_;
    audio::RingBuffer<float> ring_;
    // Interleaved converter input, and the landing place of interleaved samples pulled.
    buffer::AudioData<float> interleaved_;
    // Converter output, interleaved.
    buffer::AudioData<float> converted_;
};

} // namespace zentrova
