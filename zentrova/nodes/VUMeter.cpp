/*
 * Measures a block of samples as RMS and peak, converts both to decibels and then to meter values,
 * and smooths such readings over a ring of recent blocks. The setup calls size the ring; addLevels
 * then overwrites one entry per reading and averages them all. Measuring is static and leaves the
 * ring alone, so the caller passes each reading on itself.
 */
#include <zentrova/nodes/VUMeter.h>

#include <zentrova/core/LevelMath.h>

#include <array>
#include <cmath>

namespace zentrova {

namespace {

constexpr unsigned kTableSize = 300;

// Built once on the first call and only read afterwards.
const std::array<float, kTableSize>& meterLUT() noexcept {
    static const std::array<float, kTableSize> table = [] {
        std::array<float, kTableSize> t{};
        for (unsigned i = 0; i < kTableSize; ++i) {
            const double dB = -60.0 * static_cast<double>(i) / 299.0;
            // At -60 dB the power is 0.001, so subtracting it and dividing by 0.999 stretches the
            // curve to exactly 0..1 before squaring.
            const double v = (std::pow(10.0, dB / 20.0) - 0.001) / (1.0 - 0.001);
            t[i] = static_cast<float>(v * v);
        }
        t[kTableSize - 1] = 0.0f; // the formula lands a rounding error away from it
        return t;
    }();
    return table;
}

} // namespace

float VUMeter::tableEntry(unsigned index) noexcept {
    return index < kTableSize ? meterLUT()[index] : 0.0f;
}

float VUMeter::meterValue(float dB) noexcept {
    // Written as a negation so that NaN also reads 0 and never reaches the index conversion.
    if (!(dB > -60.0f))
        return 0.0f;
    if (dB >= 0.0f)
        return 1.0f;
    // -12.7 dB truncates to -12 and reads entry 60; the lowest value that gets here, just above
    // -60, reads entry 295, inside the table.
    return meterLUT()[static_cast<unsigned>(-5.0f * std::trunc(dB))];
}

VUMeter::Levels VUMeter::getLevelsForBuffer(const float* samples, unsigned count, unsigned stride) noexcept {
    float peak = 0.0f;
    float rms = 0.0f;
    if (count > 0) {
        if (stride == 1) {
            peak = math::absMax(samples, count);
            rms = math::rms(samples, count);
        } else {
            float sum = 0.0f;
            for (unsigned i = 0; i < count; ++i) {
                // Widened before multiplying, so a large index times the stride does not wrap at
                // 32 bits.
                const float s = samples[static_cast<std::size_t>(i) * stride];
                peak = std::fmax(peak, std::fabs(s));
                sum += s * s;
            }
            rms = std::sqrt(sum / static_cast<float>(count));
        }
    }
    Levels levels;
    levels.levelDBFS = math::powerRatioToDBFS(rms);
    levels.peakDBFS = math::powerRatioToDBFS(peak);
    levels.level = meterValue(levels.levelDBFS);
    levels.peak = meterValue(levels.peakDBFS);
    return levels;
}

uint32_t VUMeter::historyLengthFor(uint32_t sampleRate, uint32_t frames, float durationMs) noexcept {
    if (sampleRate == 0 || frames == 0)
        return 1;
    const float duration = durationMs > 0.0f ? std::fmin(durationMs, MAX_DURATION_MS) : 0.0f;
    // 48000 Hz, 300 ms and blocks of 512 give 28.125, so 28 entries.
    const float blocks = static_cast<float>(sampleRate) * duration / 1000.0f / static_cast<float>(frames);
    // At most 768000 x 60000 / 1000 blocks: within long range, so lround is defined.
    const long n = std::lround(std::fmin(blocks, static_cast<float>(MAX_HISTORY_LENGTH)));
    return n >= 2 ? static_cast<uint32_t>(n) : 1u;
}

void VUMeter::setup(uint32_t sampleRate, uint32_t frames, float durationMs) {
    setupLength(historyLengthFor(sampleRate, frames, durationMs));
}

void VUMeter::setupLength(uint32_t length) {
    history_.assign(length != 0 ? length : 1u, Levels{});
    // A shorter window could otherwise leave the index past its end.
    historyIndex_ = 0;
}

VUMeter::Levels VUMeter::addLevels(const Levels& reading) noexcept {
    history_[historyIndex_] = reading;
    return calculateMeanLevels();
}

// Also advances the write position, so a call outside addLevels leaves one entry unwritten for a
// round. In a fresh window of 4, a single level of 0.8 averages to 0.2.
VUMeter::Levels VUMeter::calculateMeanLevels() noexcept {
    const uint32_t length = getHistoryLength();
    const float weight = static_cast<float>(length);
    Levels mean{0.0f, 0.0f, 0.0f, 0.0f};
    for (const Levels& entry : history_) {
        mean.level += entry.level / weight;
        mean.levelDBFS += entry.levelDBFS / weight;
        mean.peak += entry.peak / weight;
        mean.peakDBFS += entry.peakDBFS / weight;
    }
    historyIndex_ = (historyIndex_ + 1) % length;
    return mean;
}

} // namespace zentrova
