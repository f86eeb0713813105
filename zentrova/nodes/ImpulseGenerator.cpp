/*
 * Finds each wrap by comparing the phase with the previous sample's; equal phases give 0.0.
 */
#include <zentrova/nodes/ImpulseGenerator.h>

namespace zentrova {

float ImpulseGenerator::generateSample() noexcept {
    const float phase = getPhase();
    const float value = phase < previousPhase_ ? 1.0f : 0.0f;
    previousPhase_ = phase;
    return value;
}

} // namespace zentrova
