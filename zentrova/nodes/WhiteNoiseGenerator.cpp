/*
 * Produces white noise from a multiplicative congruential generator, one step per sample, scaled
 * to lie between lowerBound_ and upperBound_.
 */
#include <zentrova/nodes/WhiteNoiseGenerator.h>

#include <random>

namespace zentrova {

namespace {

constexpr uint32_t kModulus = 2147483647u; // 2^31 - 1
constexpr uint64_t kMultiplier = 48271u;

uint32_t seedState(uint32_t seed) noexcept {
    const uint32_t state = seed % kModulus;
    // State 0 would stay 0 under multiplication, so seeds 0 and 2147483647 both become 1.
    return state == 0 ? 1u : state;
}

uint32_t drawSeed() {
    std::random_device device;
    return static_cast<uint32_t>(device());
}

} // namespace

WhiteNoiseGenerator::WhiteNoiseGenerator() : WhiteNoiseGenerator(drawSeed()) {}

WhiteNoiseGenerator::WhiteNoiseGenerator(uint32_t seed) noexcept
    : Generator(440.0f, GeneratorType::WhiteNoise), randomState_(seedState(seed)) {}

float WhiteNoiseGenerator::generateSample() noexcept {
    randomState_ = static_cast<uint32_t>((static_cast<uint64_t>(randomState_) * kMultiplier) % kModulus);
    // State 1 gives 0; the largest states round up to exactly 1 in float.
    const float unit = static_cast<float>(randomState_ - 1u) * 4.656612873077393e-10f;
    return unit * (upperBound_ - lowerBound_) + lowerBound_;
}

} // namespace zentrova
