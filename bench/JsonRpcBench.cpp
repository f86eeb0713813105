// JSON-RPC requests through the processor to a gain node of a manual engine: parse, dispatch
// through the facade, reply text. items_per_second is requests per second.
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/core/ZVAnyVector.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaJSONRPC.h>

#include <benchmark/benchmark.h>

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
    ZentrovaJSONRPC rpc;
    for (auto _ : state)
        benchmark::DoNotOptimize(rpc.processCommand(request));
    state.SetItemsProcessed(state.iterations());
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
