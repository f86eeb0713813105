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
