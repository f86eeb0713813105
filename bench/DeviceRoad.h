#pragma once

// What the benchmarks of the real-time roads on the simulated device share: the graph they run,
// how they take a median, and how they stop an engine on a stepped device.

#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/platform/sim/hardware/AudioHardware.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace zentrova::bench {

// A graph joining its input straight to its output: the road's own cost, nothing of a node's.
inline std::unique_ptr<AudioGraph> throughGraph() {
    if (!ZentrovaSDK::isInitialized())
        Zentrova::initialize({});
    const ZVAnyMap config{{"connections", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"sourceNode", ZVAny("inputNode")},
                                                                          {"destinationNode", ZVAny("outputNode")}})})}};
    return std::unique_ptr<AudioGraph>(dynamic_cast<AudioGraph*>(ZentrovaObjectFactory::createGraph(config, nullptr)));
}

// Planar channels that each start on a cache line of their own, as the simulated device's are: a
// side whose buffers happened to straddle lines would pay for it in every wide load and store.
class AlignedPlanes {
public:
    AlignedPlanes(size_t channels, size_t frames, float value)
        : stride_((frames + kLineFloats - 1) / kLineFloats * kLineFloats),
          storage_(stride_ * channels + kLineFloats), pointers_(channels) {
        const auto at = reinterpret_cast<std::uintptr_t>(storage_.data());
        float* first = storage_.data() + (kLineBytes - at % kLineBytes) % kLineBytes / sizeof(float);
        for (size_t c = 0; c < channels; ++c) {
            pointers_[c] = first + c * stride_;
            std::fill_n(pointers_[c], frames, value);
        }
    }
    float** pointers() { return pointers_.data(); }

private:
    static constexpr size_t kLineBytes = 64;
    static constexpr size_t kLineFloats = kLineBytes / sizeof(float);
    size_t stride_;
    std::vector<float> storage_;
    std::vector<float*> pointers_;
};

inline double median(std::vector<double> values) {
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Calls `stop` while another thread steps the device: a stepped device runs no cycle of its own,
// and the engine's stop waits for a cycle to answer it.
template <typename Stop>
void stopWhileStepping(sim::AudioHardware& hardware, Stop&& stop) {
    std::atomic<bool> stopping{true};
    std::thread stepper([&] {
        while (stopping.load() && hardware.isRunning())
            hardware.runCycles(1);
    });
    stop();
    stopping.store(false);
    stepper.join();
}

} // namespace zentrova::bench
