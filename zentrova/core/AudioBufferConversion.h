#pragma once

#include <zentrova/core/AudioBuffer.h>

namespace zentrova {

// Sample conversion between AudioBuffer views: the counts and block pointers come from the views
// and the work from zentrova::conversion. Any thread, no allocation. None of these changes the
// destination's counts, layout or sample rate; the destination has the layout the name expects
// and at least the source's channels and frames.

// Interleaved source block into the planar destination's channel blocks, with the source's counts.
template <typename T> void deinterleave(const AudioBuffer<T>& source, AudioBuffer<T>& destination) noexcept;
// Planar source channel blocks into the interleaved destination's block, with the source's counts.
template <typename T> void interleave(const AudioBuffer<T>& source, AudioBuffer<T>& destination) noexcept;

// Block by block over the source's shape; both sides have the same layout.
void floatToShortInt(const AudioBuffer<float>& source, AudioBuffer<short>& destination) noexcept;
void shortIntToFloat(const AudioBuffer<short>& source, AudioBuffer<float>& destination) noexcept;

// The mono source's channel 0 into every destination channel, for the source's frame count.
template <typename T>
void monoToMultichannel(const AudioBuffer<T>& source, AudioBuffer<T>& destination) noexcept;
// All source channels mixed into the destination's block 0 (see conversion::multichannelToMono).
template <typename T>
void multichannelToMono(const AudioBuffer<T>& source, AudioBuffer<T>& destination, bool divide) noexcept;

extern template void deinterleave<short>(const AudioBuffer<short>&, AudioBuffer<short>&) noexcept;
extern template void deinterleave<float>(const AudioBuffer<float>&, AudioBuffer<float>&) noexcept;
extern template void interleave<short>(const AudioBuffer<short>&, AudioBuffer<short>&) noexcept;
extern template void interleave<float>(const AudioBuffer<float>&, AudioBuffer<float>&) noexcept;
extern template void monoToMultichannel<short>(const AudioBuffer<short>&, AudioBuffer<short>&) noexcept;
extern template void monoToMultichannel<float>(const AudioBuffer<float>&, AudioBuffer<float>&) noexcept;
extern template void multichannelToMono<short>(const AudioBuffer<short>&, AudioBuffer<short>&, bool) noexcept;
extern template void multichannelToMono<float>(const AudioBuffer<float>&, AudioBuffer<float>&, bool) noexcept;

} // namespace zentrova
