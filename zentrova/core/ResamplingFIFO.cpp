/*
 * Converts pushed audio to the output rate at once and queues the result, so that callers can pop
 * blocks of their own size. pushBuffer() calls convertInto() in a loop, which converts into
 * scratch and moves the result into the ring that popBuffer() empties. The resampler is offered
 * only as much output room as the ring has free, so a full ring shows up as input not taken.
 */
#include <zentrova/core/ResamplingFIFO.h>

#include <zentrova/core/AudioData.h>
#include <zentrova/core/RingBuffer.h>
#include <zentrova/core/StreamResampler.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace zentrova::audio {

namespace {

uint32_t checkedSamples(int numberOfChannels, int maxNumberOfFrames) {
    // Checked before the casts below, which would turn a negative count into a huge positive one.
    if (numberOfChannels < 0 || maxNumberOfFrames < 0) {
        throw std::invalid_argument("Resampling FIFO needs non-negative channel and frame counts");
    }
    const uint64_t samples =
        static_cast<uint64_t>(numberOfChannels) * static_cast<uint64_t>(maxNumberOfFrames);
    if (samples >= std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("Resampling FIFO of " + std::to_string(numberOfChannels) + " channels and " +
                                std::to_string(maxNumberOfFrames) + " frames is too large");
    }
    return static_cast<uint32_t>(samples);
}

} // namespace

struct ResamplingFIFO::Impl {
    Impl(int channels, int frames)
        : numberOfChannels(channels), maxNumberOfFrames(frames), resampler(channels),
          scratch(static_cast<unsigned>(channels), static_cast<unsigned>(frames)),
          ring(checkedSamples(channels, frames)) {}

    // Converts from input into the ring with the ring's free room as the output room; false when
    // the ring is full.
    bool convertInto(const float* input, int64_t frames, int64_t& used, int64_t& generated);

    int32_t numberOfChannels;
    int32_t maxNumberOfFrames;
    resampler::StreamResampler resampler;
    buffer::AudioData<float> scratch;
    RingBuffer<float> ring;
};

bool ResamplingFIFO::Impl::convertInto(const float* input, int64_t frames, int64_t& used,
                                       int64_t& generated) {
    // Room is counted in whole frames: with two channels, 101 free slots make 50 frames and a
    // single free slot makes none.
    const uint32_t channels = static_cast<uint32_t>(numberOfChannels);
    used = 0;
    generated = 0;
    // Output room is what the ring can still take, so every converted frame finds a place.
    const uint32_t room = std::min<uint32_t>(ring.getAvailableItemsToProduce() / channels,
                                             static_cast<uint32_t>(maxNumberOfFrames));
    if (room == 0) {
        return false;
    }
    // The room is also capped at maxNumberOfFrames, the size of scratch, so the output fits there
    // as well as in the ring.
    resampler.process(input, static_cast<int>(frames), scratch.getBuffer(), static_cast<int>(room), false,
                      used, generated);
    if (generated > 0) {
        ring.produce(scratch.getBuffer(), static_cast<uint32_t>(generated) * channels);
    }
    // True means only that there was room; the caller judges progress by used and generated.
    return true;
}

// The comma operator runs the size check before Impl exists. Impl's own check comes last in its
// initializers, after the resampler and scratch have already been built from the counts.
ResamplingFIFO::ResamplingFIFO(int numberOfChannels, int maxNumberOfFrames)
    : impl_((checkedSamples(numberOfChannels, maxNumberOfFrames),
             std::make_unique<Impl>(numberOfChannels, maxNumberOfFrames))) {}

ResamplingFIFO::~ResamplingFIFO() = default;

int ResamplingFIFO::getNumberOfChannels() const noexcept {
    return impl_->numberOfChannels;
}

int ResamplingFIFO::getMaxNumberOfFrames() const noexcept {
    return impl_->maxNumberOfFrames;
}

int ResamplingFIFO::getInputSampleRate() const noexcept {
    return impl_->resampler.getInputSampleRate();
}

int ResamplingFIFO::getOutputSampleRate() const noexcept {
    return impl_->resampler.getOutputSampleRate();
}

void ResamplingFIFO::setRatio(int inputSampleRate, int outputSampleRate) {
    const int previousOutput = impl_->resampler.getOutputSampleRate();
    impl_->resampler.setRatio(inputSampleRate, outputSampleRate);
    // Queued frames are already at the output rate, so they stay valid when only the input rate
    // changes. Going from 44100 to 32000 in with 48000 out keeps them; a new output rate drops
    // them.
    if (impl_->resampler.getOutputSampleRate() != previousOutput) {
        reset();
    }
}

void ResamplingFIFO::reset() {
    impl_->resampler.reset();
    impl_->ring.clear();
}

int ResamplingFIFO::getNumberOfFramesReady() const noexcept {
    return static_cast<int>(impl_->ring.getAvailableItemsToConsume() /
                            static_cast<uint32_t>(impl_->numberOfChannels));
}

int64_t ResamplingFIFO::pushBuffer(const float* input, int frames) {
    Impl& s = *impl_;
    const std::size_t channels = static_cast<std::size_t>(s.numberOfChannels);
    int64_t taken = 0;
    // A negative count is treated as 0 and takes nothing.
    int64_t remaining = frames < 0 ? 0 : frames;
    while (remaining > 0) {
        int64_t used = 0;
        int64_t generated = 0;
        // The offset is in samples, taken frames times channels.
        if (!s.convertInto(input + taken * static_cast<int64_t>(channels), remaining, used, generated)) {
            break;
        }
        taken += used;
        remaining -= used;
        if (used == 0 && generated == 0) {
            break; // no progress possible: never spin
        }
    }
    // May be less than frames. If 300 of 512 were taken before the ring filled up, the caller pops
    // some output and then offers the input again from frame 300.
    return taken;
}

void ResamplingFIFO::popBuffer(float* output, int frames) {
    if (frames <= 0) {
        return;
    }
    const uint64_t samples = static_cast<uint64_t>(frames) * static_cast<uint64_t>(impl_->numberOfChannels);
    // All or nothing: a request beyond what is queued throws before anything is consumed, so the
    // queued frames remain for a smaller request.
    if (samples > impl_->ring.getAvailableItemsToConsume()) {
        throw std::runtime_error("FIFO underflow");
    }
    impl_->ring.consume(output, static_cast<uint32_t>(samples));
}

} // namespace zentrova::audio
