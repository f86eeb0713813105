// JSON-RPC requests through the processor to a gain node of a manual engine: parse, dispatch
// through the facade, reply text. items_per_second is requests per second. Each iteration also
// parses the same request with nlohmann::json and dumps a reply of the same shape with it (the
// floor); "ratio" is the processor's time over the floor's, "floor_ns" the floor's time.
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/core/ZVAnyVector.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaJSONRPC.h>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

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
    Clock::duration ours{}, floor{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(rpc.processCommand(request));
        const auto t1 = Clock::now();
        const nlohmann::json parsed = nlohmann::json::parse(request);
        benchmark::DoNotOptimize(parsed);
        benchmark::DoNotOptimize(reply.dump());
        const auto t2 = Clock::now();
        ours += t1 - t0;
        floor += t2 - t1;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["ratio"] = std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(floor).count();
    state.counters["floor_ns"] = std::chrono::duration<double, std::nano>(floor).count() / static_cast<double>(state.iterations());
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
