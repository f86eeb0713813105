#pragma once

#include <zentrova/core/AudioBuffer.h>

#include <cstddef>

namespace zentrova {
class AudioBus;
}

namespace zentrova::channels {

// Per-channel sample moves shared by the routing and mixing nodes. They accept planar and
// interleaved views alike and never trust two views to have one shape: they work on the frames and
// channels both hold, and whatever part of a destination they were asked to fill but have no source
// for is zero-filled, so no stale samples of an earlier block survive in a buffer a node writes.
//
// Any thread that owns the views (the audio thread for nodes); no allocation, no locks.

// One channel of a view: its first sample and the distance between consecutive frames.
struct Channel {
    float* samples;
    std::size_t stride;
};

Channel channel(const AudioBuffer<float>& buffer, unsigned index) noexcept;

// Destination channel = source channel over the shared frames; the destination's later frames
// are zeroed.
void copy(const AudioBuffer<float>& source, unsigned sourceChannel, AudioBuffer<float>& destination,
          unsigned destinationChannel) noexcept;

// Destination channel = source channel x gain, with the same zeroing as copy.
void copyScaled(const AudioBuffer<float>& source, unsigned sourceChannel, AudioBuffer<float>& destination,
                unsigned destinationChannel, float gain) noexcept;

// Destination channel += source channel over the shared frames; later frames are left alone.
void add(const AudioBuffer<float>& source, unsigned sourceChannel, AudioBuffer<float>& destination,
         unsigned destinationChannel) noexcept;

// Destination channel += source channel x gain over the shared frames, each product rounded before
// its add; later frames are left alone.
void addScaled(const AudioBuffer<float>& source, unsigned sourceChannel, AudioBuffer<float>& destination,
               unsigned destinationChannel, float gain) noexcept;

// Destination channel = the per-frame sum of every source channel in channel order, times
// 1 / channels when `divide` is set, held to the finite float range; a one-channel source is
// copied unchanged. Frames beyond the source's are zeroed.
void mixToMono(const AudioBuffer<float>& source, AudioBuffer<float>& destination, unsigned destinationChannel,
               bool divide) noexcept;

// Zero-fills one channel of the destination.
void clear(AudioBuffer<float>& destination, unsigned destinationChannel) noexcept;

// The bus form of copy: every channel of `to` gets the same channel of `from`, channels `from`
// lacks are zeroed, an unconnected `from` zero-fills `to`, an unconnected `to` is left alone.
// Unlike AudioBus::copyFrom it never reads beyond the source's channels or frames.
void copyBus(const AudioBus& from, const AudioBus& to) noexcept;

} // namespace zentrova::channels
