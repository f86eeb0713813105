/*
 * Measures sample blocks as peak or RMS, converts between dBFS and linear ratios, and tests
 * numbers for a fractional part. The functions share no state, and each conversion deals with
 * non-finite input before the ceiling test. The same ratio stands for twice as many dB as an
 * amplitude than as a power: 0.1 is -20 dB in one and -10 dB in the other.
 */
#include <zentrova/core/LevelMath.h>

#include <cmath>

namespace zentrova::math {

namespace {
constexpr float kAmplitudeFloor = 1e-8f;
// Both floors stand for the same level: 20 log10(1e-8) and 10 log10(1e-16) are each -160.
constexpr float kPowerFloor = 1e-16f;
constexpr float kFloorDB = -160.0f;
} // namespace

float absMax(const float* samples, unsigned count) noexcept {
    float result = 0.0f;
    for (unsigned i = 0; i < count; ++i) {
        const float magnitude = std::fabs(samples[i]);
        // A NaN magnitude compares false, so NaN samples are skipped instead of spreading into the
        // peak.
        result = magnitude > result ? magnitude : result;
    }
    return result;
}

template <> float rms<float>(const float* samples, unsigned count) noexcept {
    if (count == 0) {
        return 0.0f;
    }
    float sum = 0.0f;
    for (unsigned i = 0; i < count; ++i) {
        sum += samples[i] * samples[i];
    }
    return std::sqrt(sum / static_cast<float>(count));
}

template <> short rms<short>(const short* samples, unsigned count) noexcept {
    if (count == 0) {
        return 0;
    }
    // 2^32 squares of at most 2^30 each fit in 64 bits.
    uint64_t sum = 0;
    for (unsigned i = 0; i < count; ++i) {
        const int64_t s = samples[i];
        sum += static_cast<uint64_t>(s * s);
    }
    const uint64_t mean = sum / count; // flooring first cannot change the truncated root
    // The floating-point root is an estimate; the two loops settle it in integers until root
    // squared <= mean < (root + 1) squared. Samples 3 and 4 give sum 25, mean 12 and root 3.
    uint64_t root = static_cast<uint64_t>(std::sqrt(static_cast<double>(mean)));
    while (root * root > mean) {
        --root;
    }
    while ((root + 1) * (root + 1) <= mean) {
        ++root;
    }
    // A full-scale negative block has the root 32768, one past the 16-bit range.
    return static_cast<short>(root > 32767 ? 32767 : root);
}

float dBFSToAmplitudeRatio(float dB) noexcept {
    if (!std::isfinite(dB) || dB < kFloorDB) {
        return kAmplitudeFloor;
    }
    if (dB > 0.0f) {
        return 1.0f;
    }
    return std::pow(10.0f, dB / 20.0f);
}

float dBFSToPowerRatio(float dB) noexcept {
    if (!std::isfinite(dB)) {
        return kPowerFloor;
    }
    if (dB > 0.0f) {
        return 1.0f;
    }
    return std::pow(10.0f, dB / 10.0f);
}

float amplitudeRatioToDBFS(float ratio) noexcept {
    if (!std::isfinite(ratio) || ratio < kAmplitudeFloor) {
        return kFloorDB;
    }
    if (ratio > 1.0f) {
        return 0.0f;
    }
    return 20.0f * std::log10(ratio);
}

float powerRatioToDBFS(float ratio) noexcept {
    if (!std::isfinite(ratio) || ratio < kPowerFloor) {
        return kFloorDB;
    }
    if (ratio > 1.0f) {
        return 0.0f;
    }
    return 10.0f * std::log10(ratio);
}

float getFractionalPart(float x) noexcept {
    return x - std::trunc(x);
}

bool hasFractionalPart(float x) noexcept {
    // The float just above 1 leaves exactly 2^-23 and still counts as whole, while 1.5 leaves 0.5
    // and does not.
    return std::fabs(getFractionalPart(x)) > 1.1920929e-7f;
}

} // namespace zentrova::math
