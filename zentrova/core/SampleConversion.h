#pragma once

#include <cstdint>
#include <type_traits>

namespace zentrova::conversion {

// Stateless sample layout and encoding routines over raw arrays: any thread, no allocation.
// Source first, destination second; counts are samples unless named frames.
//
// Float samples span -1..+1. 16-bit samples use the scale 32767 in both directions (+1.0 is
// 32767, -1.0 is -32767, -32768 is a little below -1.0); 32-bit samples use 2^31. Planar data is an
// array of channel pointers; interleaved sample (c, f) is element f x channels + c.

// destination[c][f] = source[f x channels + c]. T = short or float.
template <typename T>
void deinterleave(const T* source, T* const* destination, unsigned numberOfChannels,
                  unsigned numberOfFrames) noexcept;
// destination[f x channels + c] = source[c][f]. T = short or float.
template <typename T>
void interleave(const T* const* source, T* destination, unsigned numberOfChannels,
                unsigned numberOfFrames) noexcept;

// Limit to -1..+1, multiply by 32767, truncate toward zero. NaN gives 0.
short floatToShortInt(float sample) noexcept;
// One generated sample in a buffer of T: float passes unchanged, short follows the rule above.
template <typename T>
T floatToSample(float sample) noexcept;
// The rule on every element; source and destination may be the same memory.
void floatToShortInt(const float* source, short* destination, unsigned count) noexcept;
void normalizeAndConvert(const float* source, short* destination, unsigned count) noexcept;

// value / 32767 on every element. When source and destination are the same address (16-bit samples
// at the start of a float array) it widens through 32-bit integers instead, which gives exactly -1.0
// for -32768.
void shortIntToFloat(const short* source, float* destination, unsigned count) noexcept;
void normalizeAndConvert(const short* source, float* destination, unsigned count) noexcept;

// Limit to -1..+1, multiply by 2^31, truncate toward zero, saturating at 2147483647. NaN gives 0.
int floatToInt(float sample) noexcept;
void floatToInt(const float* source, int* destination, unsigned long count) noexcept;
// value x 2^-31 on every element; in place is fine.
void intToFloat(const int* source, float* destination, unsigned long count) noexcept;
// floatToInt(s / 32767) on every element; may run in place (it then walks from the last sample).
void shortIntToInt(const short* source, int* destination, unsigned count) noexcept;

// Mono mixdown: per frame the channels' sum in channel order, times 1 / channels when divide is
// set. Float results are held to the finite range; 16-bit results are truncated and held to
// -32768..32767. One channel is copied unchanged; no channel writes silence. T = short or float.
template <typename T>
void multichannelToMono(const T* const* source, T* destination, unsigned numberOfChannels,
                        unsigned numberOfFrames, bool divide) noexcept;
template <typename T>
void multichannelToMonoInterleaved(const T* source, T* destination, unsigned numberOfChannels,
                                   unsigned numberOfFrames, bool divide) noexcept;

// G.711 u-law code to its 16-bit value (0x00 is -32124, 0x80 is +32124, 0x7F and 0xFF are 0).
short ulawToLinear(unsigned char code) noexcept;
// The array forms walk from the last code to the first, so the codes may lie at the start of the
// output memory.
void ulawToLinear(const unsigned char* source, short* destination, unsigned count) noexcept;
// 16-bit values, then the in-place 16-bit-to-float rule over the output memory.
void ulawToLinear(const unsigned char* source, float* destination, unsigned count) noexcept;

extern template void deinterleave<short>(const short*, short* const*, unsigned, unsigned) noexcept;
extern template void deinterleave<float>(const float*, float* const*, unsigned, unsigned) noexcept;
extern template void interleave<short>(const short* const*, short*, unsigned, unsigned) noexcept;
extern template void interleave<float>(const float* const*, float*, unsigned, unsigned) noexcept;
extern template void multichannelToMono<short>(const short* const*, short*, unsigned, unsigned,
                                               bool) noexcept;
extern template void multichannelToMono<float>(const float* const*, float*, unsigned, unsigned,
                                               bool) noexcept;
extern template void multichannelToMonoInterleaved<short>(const short*, short*, unsigned, unsigned,
                                                          bool) noexcept;
extern template void multichannelToMonoInterleaved<float>(const float*, float*, unsigned, unsigned,
                                                          bool) noexcept;

// Implementation details

template <typename T>
T floatToSample(float sample) noexcept {
    static_assert(std::is_same_v<T, short> || std::is_same_v<T, float>);
    if constexpr (std::is_same_v<T, short>)
        return floatToShortInt(sample);
    else
        return sample;
}

} // namespace zentrova::conversion
