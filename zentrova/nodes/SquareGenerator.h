#pragma once

#include <zentrova/nodes/Generator.h>

#include <atomic>

namespace zentrova {

// +1 over the first dutyCycle of each period, -1 over the rest.
class SquareGenerator : public Generator {
public:
    explicit SquareGenerator(float frequency) noexcept : Generator(frequency, GeneratorType::Square) {}
    SquareGenerator(const SquareGenerator& other) noexcept;

    // Any thread. Clamped to [0, 1] (a NaN is kept: the wave then stays at +1).
    void setDutyCycle(float dutyCycle) noexcept;
    float getDutyCycle() const noexcept { return dutyCycle_.load(std::memory_order_relaxed); }

protected:
    // Audio thread.
    float generateSample() noexcept override;

private:
    std::atomic<float> dutyCycle_{0.5f};
};

} // namespace zentrova
