#pragma once

#include <cstdint>

namespace zentrova::sim {

// One device cycle as the simulated hardware hands it to the unit it serves: this cycle's
// microphone samples and the speaker buffers to fill, planar 32-bit float, `frames` each.
struct AudioCycle {
    uint32_t frames = 0;
    uint32_t inputChannels = 0;
    uint32_t outputChannels = 0;
    uint64_t hostTime = 0;      // Clock::hostTime() when the cycle began
    double sampleTime = 0.0;    // frames delivered before this cycle
    const float* const* input = nullptr;
    float* const* output = nullptr; // zeroed before the call
};

// What the hardware's device thread calls once per cycle (the running I/O unit).
class AudioHardwareClient {
public:
    virtual ~AudioHardwareClient() = default;
    // Device thread. No locks, no allocation: this is the real-time path.
    virtual void deviceCycle(const AudioCycle& cycle) noexcept = 0;
};

} // namespace zentrova::sim
