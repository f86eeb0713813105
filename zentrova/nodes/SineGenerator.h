#pragma once

#include <zentrova/nodes/Generator.h>

namespace zentrova {

// sin(phase) in single precision: 0 -> 1 -> 0 -> -1 -> 0 over a period.
class SineGenerator : public Generator {
public:
    explicit SineGenerator(float frequency) noexcept : Generator(frequency, GeneratorType::Sine) {}
    SineGenerator(const SineGenerator& other) noexcept = default;

protected:
    // Audio thread.
    float generateSample() noexcept override;
};

} // namespace zentrova
