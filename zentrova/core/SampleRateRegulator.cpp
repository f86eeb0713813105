/*
 * Passes each mono block through two resamplers, one per direction, with the callback working on
 * the buffer between them. The count returned by one step is the input count of the next, and the
 * ring carries surplus samples from call to call.
 */
#include <zentrova/core/SampleRateRegulator.h>

#include <zentrova/core/AudioData.h>
#include <zentrova/core/Resampler.h>
#include <zentrova/core/RingBuffer.h>

namespace zentrova {

namespace {
constexpr unsigned kFrames = 48000;
} // namespace

struct SampleRateRegulator::Impl {
    Impl(unsigned rate, Callback cb, void* user)
        : sampleRate(rate), callback(cb), userData(user), inbound(2, kFrames), outbound(2, kFrames),
          ring(kFrames), atOwnRate(1, kFrames), convertedBack(1, kFrames) {}

    uint32_t sampleRate;
    Callback callback;
    void* userData;
    Resampler inbound;
    Resampler outbound;
    audio::RingBuffer<float> ring;
    buffer::AudioData<float> atOwnRate;
    buffer::AudioData<float> convertedBack;
};

SampleRateRegulator::SampleRateRegulator(unsigned sampleRate, Callback callback, void* userData)
    : impl_(std::make_unique<Impl>(sampleRate, callback, userData)) {}

SampleRateRegulator::~SampleRateRegulator() = default;

bool SampleRateRegulator::process(float* samples, unsigned frames, unsigned sampleRate) noexcept {
    Impl& s = *impl_;
    const uint32_t n = s.inbound.process(samples, s.atOwnRate.getBuffer(), sampleRate, s.sampleRate, frames,
                                         kFrames, 1, false);
    // The callback is skipped when the first conversion yields nothing; the way back runs
    // regardless.
    if (s.callback != nullptr && n != 0) {
        s.callback(s.atOwnRate.getBuffer(), n, s.userData);
    }
    const uint32_t m = s.outbound.process(s.atOwnRate.getBuffer(), s.convertedBack.getBuffer(), s.sampleRate,
                                          sampleRate, n, kFrames, 1, false);
    s.ring.produce(s.convertedBack.getBuffer(), m);
    // If blocks of 480 come back as 470 and then 490, the first call returns false, and the second
    // finds 960 queued, hands out 480 and leaves 480.
    if (s.ring.getAvailableItemsToConsume() < frames) {
        return false;
    }
    s.ring.consume(samples, frames);
    return true;
}

} // namespace zentrova
