/*
 * Compares the phase, as a fraction of the period, with the duty cycle: at phase π and duty 0.25,
 * 0.5 > 0.25 gives -1.
 */
#include <zentrova/nodes/SquareGenerator.h>

namespace zentrova {

// Written out because std::atomic cannot be copied; the value is loaded instead.
SquareGenerator::SquareGenerator(const SquareGenerator& other) noexcept
    : Generator(other), dutyCycle_(other.getDutyCycle()) {}

void SquareGenerator::setDutyCycle(float dutyCycle) noexcept {
    const float stored = dutyCycle < 0.0f ? 0.0f : (dutyCycle > 1.0f ? 1.0f : dutyCycle);
    dutyCycle_.store(stored, std::memory_order_relaxed);
}

float SquareGenerator::generateSample() noexcept {
    const double position = static_cast<double>(getPhase()) / 6.283185307179586;
    return position > static_cast<double>(getDutyCycle()) ? -1.0f : 1.0f;
}

} // namespace zentrova
