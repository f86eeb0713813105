#pragma once

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/BufferAllocator.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zentrova {

// Block sample-rate conversion with libsamplerate's linear converter (ratio = output rate /
// input rate; several channels interleaved). Input frames the converter could not use in one call
// are held over and lead the next call's input.
//
// Built on a control thread with the most channels and frames it will be fed; one converter per
// channel count from 1 to max(2, maxNumberOfChannels) is made then. Afterwards every block
// operation allocates nothing and throws nothing, so it runs on the audio thread, one thread at a
// time. A call it cannot serve (rates below 1, a ratio outside 1/256..256, a channel count without
// converter, a library failure) generates 0 frames. Held-over input never exceeds
// maxNumberOfChannels x maxNumberOfFrames samples; input beyond that room is dropped.
class Resampler {
public:
    // Throws std::length_error or std::bad_alloc when the storage cannot be held and
    // std::runtime_error when a converter cannot be made. paging: when the storage's pages are
    // written (BufferAllocator).
    Resampler(unsigned maxNumberOfChannels, unsigned maxNumberOfFrames,
              buffer::Paging paging = buffer::Paging::Touched);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // The bytes of sample storage a resampler of these sizes holds (its converters' own state
    // aside), for owners that count what they hold.
    static uint64_t storageBytes(unsigned maxNumberOfChannels, unsigned maxNumberOfFrames) noexcept;

    // Appends inputFrames frames to the held-over input, converts what is held into at most
    // maxOutputFrames frames and keeps what the converter did not use. Returns frames generated.
    uint32_t process(const float* input, float* output, unsigned inputSampleRate, unsigned outputSampleRate,
                     unsigned inputFrames, unsigned maxOutputFrames, unsigned numberOfChannels,
                     bool endOfInput) noexcept;

    // All of the mono or interleaved input view into at most the output view's frames, with the
    // input's channel count and end of input set.
    uint32_t process(const AudioBuffer<float>& input, AudioBuffer<float>& output, unsigned inputSampleRate,
                     unsigned outputSampleRate) noexcept;

    // The same for 16-bit views, through float scratch. Output frames past the count returned carry
    // no meaningful samples. Views larger than the scratch generate 0 frames.
    uint32_t process(const AudioBuffer<short>& input, AudioBuffer<short>& output, unsigned inputSampleRate,
                     unsigned outputSampleRate) noexcept;

    // 16-bit input converted to float first, then the core operation.
    uint32_t process(const short* input, float* output, unsigned inputSampleRate, unsigned outputSampleRate,
                     unsigned inputFrames, unsigned maxOutputFrames, unsigned numberOfChannels,
                     bool endOfInput) noexcept;

    // One direct conversion, without the held-over input; reports frames used and generated.
    uint32_t process(const float* input, float* output, unsigned inputSampleRate, unsigned outputSampleRate,
                     unsigned inputFrames, unsigned maxOutputFrames, unsigned numberOfChannels,
                     bool endOfInput, uint32_t& framesUsed, uint32_t& framesGenerated) noexcept;

    // Control thread (the output grows). Converts a whole interleaved signal in chunks of at most
    // 12000 samples, appending to output, and returns the frames appended. Held-over input is
    // converted until it is used up, so the whole signal comes out at any supported ratio.
    std::size_t process(const std::vector<float>& input, std::vector<float>& output, unsigned inputSampleRate,
                        unsigned outputSampleRate, unsigned numberOfChannels);

    // Resets every converter and drops the held-over input.
    void reset() noexcept;

    // Held-over input in samples (frames x channels), not frames.
    uint32_t getNumberOfBufferedFrames() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zentrova
