// JSON-RPC requests through the processor to a gain node of a manual engine: parse, dispatch
// through the facade, reply text. items_per_second is requests per second. Each iteration also
// parses the same request with nlohmann::json and dumps the same reply text (parsed once from the
// processor's own reply) with it: the floor. "ratio" is the median of the processor's times over
// the median of the floor's times, each iteration timing both, so that preemption on a loaded
// machine (which lands in a few iterations) does not decide the ratio; "floor_ns" is the floor's
// median. The log runs at its default level, as a server's would.
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/core/ZVAnyVector.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaJSONRPC.h>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace zentrova;

bool startWithOneGainNode() {
    if (Zentrova::initialize(ZVAnyMap()).isError())
        return false;
    const ZVAnyMap graph{{"nodes", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.Gain")},
                                                                     {"objectID", ZVAny("gain")}})})}};
    return Zentrova::createEngine(ZVAnyMap{{"type", ZVAny("Zentrova.Manual")},
                                           {"objectID", ZVAny("bench")},
                                           {"config", ZVAny(ZVAnyMap{{"graph", ZVAny(graph)}})}})
        .isSuccess();
}

void run(benchmark::State& state, const std::string& request) {
    static const bool ready = startWithOneGainNode();
    if (!ready) {
        state.SkipWithError("engine with a gain node could not be made");
        return;
    }
    using Clock = std::chrono::steady_clock;
    ZentrovaJSONRPC rpc;
    const nlohmann::json reply = nlohmann::json::parse(rpc.processCommand(request));
    std::vector<double> ours, floor;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(rpc.processCommand(request));
        const auto t1 = Clock::now();
        const nlohmann::json parsed = nlohmann::json::parse(request);
        benchmark::DoNotOptimize(parsed);
        benchmark::DoNotOptimize(reply.dump());
        const auto t2 = Clock::now();
        ours.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        floor.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
    }
    state.SetItemsProcessed(state.iterations());
    const auto median = [](std::vector<double>& times) {
        const auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
        std::nth_element(times.begin(), middle, times.end());
        return *middle;
    };
    if (ours.empty())
        return;
    const double floorMedian = median(floor);
    state.counters["ratio"] = median(ours) / floorMedian;
    state.counters["floor_ns"] = floorMedian;
}

void BM_JsonRpcGetValue(benchmark::State& state) {
    run(state, R"({"jsonrpc":"2.0","id":1,"method":"getValue","params":{"objectURI":"gain","key":"gain"}})");
}

void BM_JsonRpcSetValue(benchmark::State& state) {
    run(state, R"({"jsonrpc":"2.0","id":1,"method":"setValue","params":{"objectURI":"gain","key":"gain","value":0.5}})");
}

BENCHMARK(BM_JsonRpcGetValue);
BENCHMARK(BM_JsonRpcSetValue);

} // namespace
