#pragma once

#include <zentrova/nodes/Generator.h>

namespace zentrova {

// 1.0 at the sample where the phase has wrapped, 0.0 elsewhere: one impulse per period. The very
// first sample is an impulse.
class ImpulseGenerator : public Generator {
public:
    explicit ImpulseGenerator(float frequency) noexcept : Generator(frequency, GeneratorType::Impulse) {}
    ImpulseGenerator(const ImpulseGenerator& other) noexcept = default;

protected:
    // Audio thread.
    float generateSample() noexcept override;

private:
    // 2π rounded to float, above every phase, so the first sample fires.
    float previousPhase_ = 6.2831855f;
};

} // namespace zentrova
