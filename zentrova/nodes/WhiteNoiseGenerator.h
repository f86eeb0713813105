#pragma once

#include <zentrova/nodes/Generator.h>

#include <cstdint>

namespace zentrova {

// Uniform noise in [-1, 1] from the minimal standard Lehmer generator (the sequence of
// std::minstd_rand), independent of the phase. The frequency is fixed at 440 Hz and unused.
class WhiteNoiseGenerator : public Generator {
public:
    // Seeded once from the platform's non-deterministic random device.
    WhiteNoiseGenerator();
    // Seeded as std::minstd_rand(seed) is: seed mod 2^31 - 1, or 1 when that is 0.
    explicit WhiteNoiseGenerator(uint32_t seed) noexcept;
    WhiteNoiseGenerator(const WhiteNoiseGenerator& other) noexcept = default;

protected:
    // Audio thread.
    float generateSample() noexcept override;

private:
    uint32_t randomState_;
    float lowerBound_ = -1.0f;
    float upperBound_ = 1.0f;
};

} // namespace zentrova
