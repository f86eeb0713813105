/*
 * Applies one constant gain to interleaved stereo samples; the decibel level is converted when it
 * is set, so process only multiplies.
 */
#include <zentrova/nodes/SimpleDuckingCompressor.h>

#include <zentrova/core/LevelMath.h>

#include <cstddef>

namespace zentrova {

void SimpleDuckingCompressor::setSampleRate(unsigned) {}

void SimpleDuckingCompressor::setThresholdDb(float dB) {
    thresholdDb_ = dB;
    gain_ = math::dBFSToAmplitudeRatio(dB);
}

void SimpleDuckingCompressor::process(float* samples, unsigned frames) {
    if (samples == nullptr)
        return;
    // Widened before doubling, so a 64-bit size_t cannot wrap.
    const std::size_t count = static_cast<std::size_t>(frames) * 2u;
    for (std::size_t i = 0; i < count; ++i)
        samples[i] *= gain_;
}

} // namespace zentrova
