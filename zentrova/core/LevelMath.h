#pragma once

#include <cstdint>

namespace zentrova::math {

// Level math shared by the DSP code: single precision, allocation-free, any thread.
// Levels in dBFS have a floor of -160 dB (amplitude ratio 1e-8, power ratio 1e-16) and a
// ceiling of 0 dB.

// Largest absolute sample value; 0 for an empty block.
float absMax(const float* samples, unsigned count) noexcept;

// Square root of the mean of the squared samples; 0 for an empty block. The float form works in
// single precision; the 16-bit form sums exactly and truncates the root, saturating at 32767.
template <typename T> T rms(const T* samples, unsigned count) noexcept;

// 10^(dB/20); 1e-8 below -160 dB or for a non-finite level, 1 above 0 dB.
float dBFSToAmplitudeRatio(float dB) noexcept;
// 10^(dB/10); 1e-16 for a non-finite level (finite levels have no floor), 1 above 0 dB.
float dBFSToPowerRatio(float dB) noexcept;
// 20 log10(ratio); -160 below 1e-8 (negatives included) or for a non-finite ratio, 0 above 1.
float amplitudeRatioToDBFS(float ratio) noexcept;
// 10 log10(ratio); -160 below 1e-16 or for a non-finite ratio, 0 above 1.
float powerRatioToDBFS(float ratio) noexcept;

// x minus x truncated toward zero (negative for negative non-integers).
float getFractionalPart(float x) noexcept;
// Whether the absolute fractional part exceeds 2^-23.
bool hasFractionalPart(float x) noexcept;

// min when value < min, else max when max < value, else value (so NaN passes through).
template <typename T> constexpr T limit(T min, T max, T value) noexcept {
    return value < min ? min : (max < value ? max : value);
}

template <> float rms<float>(const float* samples, unsigned count) noexcept;
template <> short rms<short>(const short* samples, unsigned count) noexcept;

} // namespace zentrova::math
