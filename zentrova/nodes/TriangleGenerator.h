#pragma once

#include <zentrova/nodes/Generator.h>

namespace zentrova {

// 0 at phase 0, 1 at π/2, -1 at 3π/2, back to 0 at 2π; straight lines between.
class TriangleGenerator : public Generator {
public:
    explicit TriangleGenerator(float frequency) noexcept : Generator(frequency, GeneratorType::Triangle) {}
    TriangleGenerator(const TriangleGenerator& other) noexcept = default;

protected:
    // Audio thread.
    float generateSample() noexcept override;
};

} // namespace zentrova
