#pragma once

#include <cstdint>
#include <memory>

namespace zentrova {

// Runs a mono block callback at a fixed rate of its own for audio arriving at another rate: each
// block is converted to that rate, processed by the callback in place, converted back and queued;
// it comes back out with the latency of the queue's fill. Allocates only when built; process runs
// on the audio thread, one thread at a time.
class SampleRateRegulator {
public:
    using Callback = void (*)(float* samples, uint32_t frames, void* userData);

    // callback may be null: the block then only makes the round trip.
    SampleRateRegulator(unsigned sampleRate, Callback callback, void* userData);
    ~SampleRateRegulator();
    SampleRateRegulator(const SampleRateRegulator&) = delete;
    SampleRateRegulator& operator=(const SampleRateRegulator&) = delete;

    // Returns true when samples was replaced by frames processed samples; false (samples left
    // as they were) while fewer are queued.
    bool process(float* samples, unsigned frames, unsigned sampleRate) noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zentrova
