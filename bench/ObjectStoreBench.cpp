// Control-path lookups and graph creation against the number of filed objects.
//
// BM_GetValueByAddress: Zentrova::getValue on the most recently filed of 10 objects, then, in the
// same run, on the most recently filed of 4,000, by ID and by URI; "by_id_ratio" and
// "by_uri_ratio" are the times at 4,000 over the times at 10.
// BM_GraphCreation: creating (and destroying) a manual engine whose graph is one chain of 2,000
// gain nodes, beside 20 engines of chains of 100 (the same nodes and connections in all);
// "chain_ratio" is the long chain's time over the short chains', "unconnected_4000_ms" the time to
// create an engine of 4,000 unconnected gain nodes.
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/core/ZVAnyVector.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zentrova;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

bool startSDK() {
    static const bool started = Zentrova::initialize(ZVAnyMap()).isSuccess();
    return started;
}

ZVAnyMap engineOfChain(const std::string& prefix, int nodes, bool connected) {
    ZVAnyVector nodeList;
    ZVAnyVector connections;
    std::string previous = "inputNode";
    for (int i = 0; i < nodes; ++i) {
        const std::string id = prefix + std::to_string(i);
        nodeList.push_back(ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.Gain")}, {"objectID", ZVAny(id)}}));
        if (connected)
            connections.push_back(ZVAny(ZVAnyMap{{"sourceNode", ZVAny(previous)}, {"destinationNode", ZVAny(id)}}));
        previous = id;
    }
    if (connected)
        connections.push_back(
            ZVAny(ZVAnyMap{{"sourceNode", ZVAny(previous)}, {"destinationNode", ZVAny("outputNode")}}));
    return ZVAnyMap{{"type", ZVAny("Zentrova.Manual")},
                    {"config", ZVAny(ZVAnyMap{{"graph", ZVAny(ZVAnyMap{{"nodes", ZVAny(nodeList)},
                                                                       {"connections", ZVAny(connections)}})}})}};
}

// Seconds per getValue of `key` on `address`, over `count` calls.
double timeLookups(const std::string& address, int count) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        benchmark::DoNotOptimize(Zentrova::getValue(address, "objectID"));
    return seconds(Clock::now() - start) / count;
}

void BM_GetValueByAddress(benchmark::State& state) {
    if (!startSDK()) {
        state.SkipWithError("SDK did not start");
        return;
    }
    ZentrovaObject* root = *ZentrovaObjectStore::getInstance().findObjectByID(ZentrovaObject::ROOT_OBJECT_ID);
    std::vector<std::unique_ptr<ZentrovaObject>> objects;
    auto fileUpTo = [&](int total) {
        while (static_cast<int>(objects.size()) < total) {
            auto object = std::make_unique<ZentrovaObject>("node");
            object->setObjectID("lookup" + std::to_string(objects.size()));
            object->setParentObject(root);
            ZentrovaObjectStore::getInstance().addObject(object.get());
            objects.push_back(std::move(object));
        }
        const std::string id = objects.back()->getObjectID();
        return std::make_pair(id, objects.back()->getURI());
    };
    constexpr int kCalls = 2000;
    double idFew = 0, uriFew = 0, idMany = 0, uriMany = 0;
    for (auto _ : state) {
        // Filing takes far longer than the lookups; a few iterations of many calls each suffice.
        state.PauseTiming();
        objects.resize(std::min<std::size_t>(objects.size(), 10));
        const auto few = fileUpTo(10);
        state.ResumeTiming();
        idFew += timeLookups(few.first, kCalls);
        uriFew += timeLookups(few.second, kCalls);
        state.PauseTiming();
        const auto many = fileUpTo(4000);
        state.ResumeTiming();
        idMany += timeLookups(many.first, kCalls);
        uriMany += timeLookups(many.second, kCalls);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["by_id_10_ns"] = idFew / n * 1e9;
    state.counters["by_id_4000_ns"] = idMany / n * 1e9;
    state.counters["by_uri_10_ns"] = uriFew / n * 1e9;
    state.counters["by_uri_4000_ns"] = uriMany / n * 1e9;
    state.counters["by_id_ratio"] = idMany / idFew;
    state.counters["by_uri_ratio"] = uriMany / uriFew;
}

double timeEngines(const std::vector<ZVAnyMap>& configurations) {
    std::vector<std::string> ids;
    const auto start = Clock::now();
    for (const ZVAnyMap& configuration : configurations) {
        const Result<std::string> created = Zentrova::createEngine(configuration);
        if (created.isSuccess())
            ids.push_back(created.value());
    }
    const double elapsed = seconds(Clock::now() - start);
    for (const std::string& id : ids)
        Zentrova::destroyEngine(id);
    return elapsed;
}

void BM_GraphCreation(benchmark::State& state) {
    if (!startSDK()) {
        state.SkipWithError("SDK did not start");
        return;
    }
    const std::vector<ZVAnyMap> longChain{engineOfChain("long", 2000, true)};
    std::vector<ZVAnyMap> shortChains;
    for (int i = 0; i < 20; ++i)
        shortChains.push_back(engineOfChain("short" + std::to_string(i) + "-", 100, true));
    const std::vector<ZVAnyMap> unconnected{engineOfChain("loose", 4000, false)};
    double longTime = 0, shortTime = 0, looseTime = 0;
    for (auto _ : state) {
        const double t = timeEngines(longChain);
        shortTime += timeEngines(shortChains);
        looseTime += timeEngines(unconnected);
        longTime += t;
        state.SetIterationTime(t);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["chain_2000_ms"] = longTime / n * 1e3;
    state.counters["chains_20x100_ms"] = shortTime / n * 1e3;
    state.counters["chain_ratio"] = longTime / shortTime;
    state.counters["unconnected_4000_ms"] = looseTime / n * 1e3;
}

BENCHMARK(BM_GetValueByAddress)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GraphCreation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
