/*
 * Turns the generator's phase into a ramp sample: 3π/2 gives x = 1.5, which folds to -0.5.
 */
#include <zentrova/nodes/SawtoothGenerator.h>

namespace zentrova {

float SawtoothGenerator::generateSample() noexcept {
    const float x = static_cast<float>(static_cast<double>(getPhase()) / 3.141592653589793);
    return x > 1.0f ? x - 2.0f : x;
}

} // namespace zentrova
