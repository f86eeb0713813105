#pragma once

#include <zentrova/nodes/Generator.h>

namespace zentrova {

// Rises from 0 at phase 0 to 1 at π, jumps to just above -1 and rises back towards 0.
class SawtoothGenerator : public Generator {
public:
    explicit SawtoothGenerator(float frequency) noexcept : Generator(frequency, GeneratorType::Sawtooth) {}
    SawtoothGenerator(const SawtoothGenerator& other) noexcept = default;

protected:
    // Audio thread.
    float generateSample() noexcept override;
};

} // namespace zentrova
