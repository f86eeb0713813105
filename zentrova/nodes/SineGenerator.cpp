/*
 * Yields the sine of the generator's current phase as one sample.
 */
#include <zentrova/nodes/SineGenerator.h>

#include <cmath>

namespace zentrova {

float SineGenerator::generateSample() noexcept {
    return std::sin(getPhase());
}

} // namespace zentrova
