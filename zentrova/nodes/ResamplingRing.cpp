/*
 * Converts audio blocks from one rate to another and queues the result as interleaved floats until
 * a caller can take a whole block. push brings planar input into interleaved form, runs the
 * converter within the ring's free room and appends the output; pull goes the other way, from the
 * ring into the caller's layout. Both borrow interleaved_ as scratch, so they must not overlap.
 */
#include <zentrova/nodes/ResamplingRing.h>

#include <zentrova/core/SampleConversion.h>

#include <cmath>

namespace zentrova {

ResamplingRing::ResamplingRing()
    : resampler_(MAX_CHANNELS, MAX_SAMPLES), ring_(MAX_SAMPLES), interleaved_(MAX_CHANNELS, MAX_SAMPLES),
      converted_(MAX_CHANNELS, MAX_SAMPLES) {}

ResamplingRing::~ResamplingRing() = default;

uint64_t ResamplingRing::storageBytes() noexcept {
    // The converter, the ring, and the interleaved and converted stores.
    return Resampler::storageBytes(MAX_CHANNELS, MAX_SAMPLES) +
           (MAX_SAMPLES + 2 * MAX_CHANNELS * MAX_SAMPLES) * sizeof(float);
}

bool ResamplingRing::fits(uint32_t channels, uint32_t frames, uint32_t fromRate, uint32_t toRate) noexcept {
    if (channels < 1 || channels > MAX_CHANNELS || frames == 0 || fromRate == 0 || toRate == 0)
        return false;
    // Worked in double because frames x toRate can exceed 32 bits. For 480 stereo frames from
    // 44100 to 48000, the quotient 522.4 becomes 523 + 1 = 524 frames, and (480 + 524) x 2 = 2008
    // samples fit.
    const double converted = std::ceil(static_cast<double>(frames) * toRate / fromRate) + 1.0;
    const double samples = (static_cast<double>(frames) + converted) * channels;
    return samples <= MAX_SAMPLES;
}

uint32_t ResamplingRing::push(const AudioBuffer<float>& block, uint32_t fromRate, uint32_t toRate) noexcept {
    const uint32_t channels = block.getNumberOfChannels();
    const uint32_t frames = block.getNumberOfFrames();
    // The product is widened to 64 bits so a huge frame count cannot wrap past the limit, and zero
    // channels must leave here because the room is divided by channels below.
    if (channels < 1 || channels > MAX_CHANNELS || static_cast<uint64_t>(frames) * channels > MAX_SAMPLES)
        return 0;
    const float* input = block.getReadPointer(0);
    if (channels > 1 && !block.getIsInterleaved()) {
        conversion::interleave(block.getReadPointer(), interleaved_.getBuffer(), channels, frames);
        input = interleaved_.getBuffer();
    }
    // The room bounds the output, so the ring never overflows; input the converter could not turn
    // into output for lack of room stays held in the converter.
    const uint32_t room = ring_.getAvailableItemsToProduce() / channels;
    // The room is in whole frames, as the division drops an odd free sample, so a stereo frame is
    // never split across pushes.
    const uint32_t generated =
        resampler_.process(input, converted_.getBuffer(), fromRate, toRate, frames, room, channels, false);
    return ring_.produce(converted_.getBuffer(), generated * channels) / channels;
}

bool ResamplingRing::pull(AudioBuffer<float>& destination) noexcept {
    const uint32_t channels = destination.getNumberOfChannels();
    const uint32_t frames = destination.getNumberOfFrames();
    const uint64_t samples = static_cast<uint64_t>(frames) * channels;
    // A block of zero frames asks for 0 samples and so succeeds even on an empty ring.
    if (channels < 1 || channels > MAX_CHANNELS || samples > getSamplesHeld())
        return false;
    if (channels == 1 || destination.getIsInterleaved()) {
        ring_.consume(destination.getWritePointer(0), static_cast<uint32_t>(samples));
        return true;
    }
    ring_.consume(interleaved_.getBuffer(), static_cast<uint32_t>(samples));
    conversion::deinterleave(interleaved_.getBuffer(), destination.getWritePointer(), channels, frames);
    return true;
}

} // namespace zentrova
