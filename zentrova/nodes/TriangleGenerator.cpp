/*
 * Maps the base class's phase to a triangle sample with three linear pieces; phase π, on the
 * falling one, gives (π - π/2) / -(π/2) + 1 = 0.
 */
#include <zentrova/nodes/TriangleGenerator.h>

namespace zentrova {

namespace {
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kThreeHalvesPi = 4.71238898038469;
} // namespace

float TriangleGenerator::generateSample() noexcept {
    const double p = getPhase();
    double value;
    if (p <= kHalfPi)
        value = p / kHalfPi;
    else if (p <= kThreeHalvesPi)
        value = (p - kHalfPi) / -kHalfPi + 1.0;
    else
        value = (p - kThreeHalvesPi) / kHalfPi - 1.0;
    return static_cast<float>(value);
}

} // namespace zentrova
