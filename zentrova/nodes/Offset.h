#pragma once

#include <zentrova/core/AudioBuffer.h>

#include <atomic>

namespace zentrova {

// Adds a constant to every sample in place. The offset is one word that may be changed from any
// thread; process reads it once per call.
class Offset {
public:
    explicit Offset(float offset) noexcept : offset_(offset) {}

    void setOffset(float offset) noexcept { offset_.store(offset, std::memory_order_relaxed); }
    float getOffset() const noexcept { return offset_.load(std::memory_order_relaxed); }

    void process(AudioBuffer<float>& buffer) noexcept;
    void process(float* samples, unsigned count) noexcept;

private:
    std::atomic<float> offset_;
};

} // namespace zentrova
