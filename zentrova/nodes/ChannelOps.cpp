/*
 * Moves, scales, sums and clears single channels of audio buffers whatever their layout. Each
 * operation turns a buffer and channel index into a start pointer and stride through channel, then
 * runs over the frames both buffers share. Contiguous channels take block routines where possible,
 * and strided ones go frame by frame. Operations that overwrite a channel also zero its remaining
 * frames, while the adding ones leave them as they are. copyBus builds on copy and clear to handle
 * whole buses, including missing buffers.
 */
#include <zentrova/nodes/ChannelOps.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/VectorMath.h>

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace zentrova::channels {

namespace {

// Held to the finite range, as the sample conversions hold their mixdowns; NaN passes.
inline float finite(float x) noexcept {
    // The argument order matters: with x first, both comparisons are false for NaN and x is
    // returned. Positive infinity becomes FLT_MAX and negative infinity -FLT_MAX.
    return std::min(std::max(x, -FLT_MAX), FLT_MAX);
}

unsigned sharedFrames(const AudioBuffer<float>& a, const AudioBuffer<float>& b) noexcept {
    return std::min(a.getNumberOfFrames(), b.getNumberOfFrames());
}

void zeroFrames(const Channel& c, unsigned from, unsigned to) noexcept {
    // Also protects the unsigned subtraction below, which would wrap to a huge length if from
    // exceeded to.
    if (from >= to)
        return;
    if (c.stride == 1) {
        std::memset(c.samples + from, 0, sizeof(float) * (to - from));
        return;
    }
    // Steps by the stride so that the other channels interleaved in the same memory keep their
    // samples.
    for (unsigned f = from; f < to; ++f)
        c.samples[f * c.stride] = 0.0f;
}

} // namespace

// For an interleaved stereo buffer, index 1 gives the start at sample 1 and stride 2, so frames
// lie at 1, 3, 5. The index is not checked here; callers must pass one the buffer has. The pointer
// is writable even though the buffer is const.
Channel channel(const AudioBuffer<float>& buffer, unsigned index) noexcept {
    if (buffer.getIsInterleaved())
        return {buffer.getWritePointer(0) + index, buffer.getNumberOfChannels()};
    return {buffer.getWritePointer(index), 1};
}

void copy(const AudioBuffer<float>& source, unsigned sourceChannel, AudioBuffer<float>& destination,
          unsigned destinationChannel) noexcept {
    const unsigned frames = sharedFrames(source, destination);
    const Channel in = channel(source, sourceChannel);
    const Channel out = channel(destination, destinationChannel);
    if (in.stride == 1 && out.stride == 1) {
        // memmove: a node may be handed one buffer as both its input and its output.
        std::memmove(out.samples, in.samples, sizeof(float) * frames);
    } else {
        for (unsigned f = 0; f < frames; ++f)
            out.samples[f * out.stride] = in.samples[f * in.stride];
    }
    // With 128 source frames and 512 destination frames, frames 128 to 511 are zeroed.
    zeroFrames(out, frames, destination.getNumberOfFrames());
}

void copyScaled(const AudioBuffer<float>& source, unsigned sourceChannel, AudioBuffer<float>& destination,
                unsigned destinationChannel, float gain) noexcept {
    const unsigned frames = sharedFrames(source, destination);
    const Channel in = channel(source, sourceChannel);
    const Channel out = channel(destination, destinationChannel);
    math::VectorMath::multiply(in.samples, in.stride, out.samples, out.stride, gain, frames);
    zeroFrames(out, frames, destination.getNumberOfFrames());
}

void add(const AudioBuffer<float>& source, unsigned sourceChannel, AudioBuffer<float>& destination,
         unsigned destinationChannel) noexcept {
    const unsigned frames = sharedFrames(source, destination);
    const Channel in = channel(source, sourceChannel);
    const Channel out = channel(destination, destinationChannel);
    if (in.stride == 1 && out.stride == 1) {
        math::VectorMath::add(in.samples, out.samples, frames);
    } else {
        // No zeroing follows, unlike in copy: frames the source lacks contribute nothing, and the
        // destination keeps the sum gathered so far.
        for (unsigned f = 0; f < frames; ++f)
            out.samples[f * out.stride] += in.samples[f * in.stride];
    }
}

void addScaled(const AudioBuffer<float>& source, unsigned sourceChannel, AudioBuffer<float>& destination,
               unsigned destinationChannel, float gain) noexcept {
    const Channel in = channel(source, sourceChannel);
    const Channel out = channel(destination, destinationChannel);
    math::VectorMath::addScaled(in.samples, in.stride, out.samples, out.stride, gain,
                                sharedFrames(source, destination));
}

void mixToMono(const AudioBuffer<float>& source, AudioBuffer<float>& destination, unsigned destinationChannel,
               bool divide) noexcept {
    const unsigned channels = source.getNumberOfChannels();
    // A single channel bypasses both the gain and the limiting, so its samples arrive unaltered.
    // No channels at all yields silence.
    if (channels <= 1) {
        if (channels == 1)
            copy(source, 0, destination, destinationChannel);
        else
            clear(destination, destinationChannel);
        return;
    }
    // Four channels give a gain of 0.25, applied once to the finished sum.
    const float gain = divide ? 1.0f / static_cast<float>(channels) : 1.0f;
    const Channel out = channel(destination, destinationChannel);
    const unsigned frames = sharedFrames(source, destination);
    if (!source.getIsInterleaved() && out.stride == 1) {
        // Planar: pairs of channels per pass over contiguous samples, the same sums in the same order
        // ((c0 + c1) + c2 ...) x gain. Each pass reads a frame before it writes it, so the destination
        // may be the source's first or second channel (in place).
        const float* c0 = source.getReadPointer(0);
        const float* c1 = source.getReadPointer(1);
        float* o = out.samples;
        if (channels == 2) {
            for (unsigned f = 0; f < frames; ++f)
                o[f] = finite((c0[f] + c1[f]) * gain);
        } else {
            // The first two channels are consumed in one pass, since the destination may be either
            // of them. It must not be a later channel, which this pass would overwrite before it
            // is read.
            for (unsigned f = 0; f < frames; ++f)
                o[f] = c0[f] + c1[f];
            // Stops short of the last channel, which the final loop adds together with gain and
            // limiting. With 3 channels this loop does not run; with 4 it handles channel 2.
            for (unsigned c = 2; c + 1 < channels; ++c) {
                const float* ci = source.getReadPointer(c);
                for (unsigned f = 0; f < frames; ++f)
                    o[f] += ci[f];
            }
            const float* last = source.getReadPointer(channels - 1);
            for (unsigned f = 0; f < frames; ++f)
                o[f] = finite((o[f] + last[f]) * gain);
        }
        zeroFrames(out, frames, destination.getNumberOfFrames());
        return;
    }
    // Other layouts: channel by channel. The first channel is copied, not added to zero, so its
    // reads come before any write when the destination is the source's first channel.
    copy(source, 0, destination, destinationChannel);
    for (unsigned c = 1; c < channels; ++c)
        add(source, c, destination, destinationChannel);
    // Covers the shared frames only, because copy has already zeroed the ones after them.
    for (unsigned f = 0; f < frames; ++f)
        out.samples[f * out.stride] = finite(out.samples[f * out.stride] * gain);
}

void clear(AudioBuffer<float>& destination, unsigned destinationChannel) noexcept {
    zeroFrames(channel(destination, destinationChannel), 0, destination.getNumberOfFrames());
}

void copyBus(const AudioBus& from, const AudioBus& to) noexcept {
    AudioBuffer<float>* out = to.getBuffer();
    if (out == nullptr)
        return;
    const AudioBuffer<float>* in = from.getBuffer();
    if (in == nullptr) {
        out->clear();
        return;
    }
    // One buffer on both sides already holds the result, so neither samples nor sample rate need
    // touching.
    if (in == out)
        return;
    // From mono to stereo, channel 0 is copied and channel 1 cleared. From stereo to mono, the
    // second source channel is dropped, not mixed in.
    const unsigned channels = std::min(in->getNumberOfChannels(), out->getNumberOfChannels());
    for (unsigned c = 0; c < channels; ++c)
        copy(*in, c, *out, c);
    for (unsigned c = channels; c < out->getNumberOfChannels(); ++c)
        clear(*out, c);
    // copy transfers samples alone, so the rate has to be carried over separately.
    out->setSampleRate(in->getSampleRate());
}

} // namespace zentrova::channels
