// Control-path lookups and graph creation against the number of filed objects.
//
// BM_GetValueByAddress: Zentrova::getValue on the most recently filed of 10 objects, then, in the
// same run, on the most recently filed of 4,000, by ID and by URI; "by_id_ratio" and
// "by_uri_ratio" are the times at 4,000 over the times at 10.
// BM_SetValue: Zentrova::setValue of a gain node's "gain" (a number property) by object ID and by
// URI, in turns, beside the node's own setValue, a plain atomic store of the same float (the
// floor of any write that reaches the audio thread) and an object lookup (Zentrova::getValue of
// the node's "objectID" by ID, as BM_GetValueByAddress times it); "by_id_in_lookups" is the
// setting by ID in lookups of the same run, which a loaded machine moves far less than either
// time. "allocations_per_call" counts operator new over every facade call.
// BM_GraphCreation: creating (and destroying) a manual engine whose graph is one chain of 2,000
// gain nodes, beside 20 engines of chains of 100 (the same nodes and connections in all);
// "chain_ratio" is the long chain's time over the short chains', "unconnected_4000_ms" the time to
// create an engine of 4,000 unconnected gain nodes.
// BM_GraphStartUp: manual engines of one chain of 4,000 gain nodes, of 200 and of 1,000, in an
// order that turns round every iteration, after one warm-up engine of each: "create_4000_ms" is
// the creation of the long one (its graph is built and started), and "first_block_<n>_ms" the
// first block of each graph (negotiation and buffer preparation included, on the thread that
// delivers blocks); "first_block_ratio" is the 4,000-node chain's over the 200-node chain's (20
// times the nodes). Medians over the iterations.
#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/core/ZVAnyVector.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include <tests/support/AllocationCounter.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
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

void BM_SetValue(benchmark::State& state) {
    if (!startSDK()) {
        state.SkipWithError("SDK did not start");
        return;
    }
    const Result<std::string> created = Zentrova::createEngine(engineOfChain("setter", 1, true));
    if (created.isError()) {
        state.SkipWithError(created.error().message.c_str());
        return;
    }
    ZentrovaObject* node = *ZentrovaObjectStore::getInstance().findObjectByID("setter0");
    const std::string id = node->getObjectID();
    const std::string uri = node->getURI();
    const std::string key = "gain";
    std::atomic<float> plain{0.0f};
    constexpr int kCalls = 4000;
    double byID = 0, byURI = 0, direct = 0, floor = 0, lookup = 0;
    uint64_t allocations = 0;
    // Two values in turn: every call writes a new target.
    const ZVAny values[2] = {ZVAny(0.25f), ZVAny(0.75f)};
    const auto timed = [&](auto&& call) {
        const auto start = Clock::now();
        for (int i = 0; i < kCalls; ++i)
            benchmark::DoNotOptimize(call(values[i & 1]));
        return seconds(Clock::now() - start) / kCalls;
    };
    bool failed = false;
    for (auto _ : state) {
        {
            test::AllocationCounter counter;
            byID += timed([&](const ZVAny& v) {
                const Result<void> r = Zentrova::setValue(id, key, v);
                failed |= r.isError();
                return r.isError();
            });
            byURI += timed([&](const ZVAny& v) {
                const Result<void> r = Zentrova::setValue(uri, key, v);
                failed |= r.isError();
                return r.isError();
            });
            allocations += counter.getAllocationCount();
        }
        lookup += timed([&](const ZVAny&) { return Zentrova::getValue(id, "objectID").isError(); });
        direct += timed([&](const ZVAny& v) { return node->setValue(key, v).isError(); });
        floor += timed([&](const ZVAny& v) {
            plain.exchange(ZVAny::convert<float>(v));
            return false;
        });
    }
    Zentrova::destroyEngine(created.value());
    if (failed) {
        state.SkipWithError("setValue failed");
        return;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["by_id_ns"] = byID / n * 1e9;
    state.counters["by_uri_ns"] = byURI / n * 1e9;
    state.counters["object_ns"] = direct / n * 1e9;
    state.counters["atomic_floor_ns"] = floor / n * 1e9;
    state.counters["lookup_ns"] = lookup / n * 1e9;
    state.counters["by_id_in_lookups"] = byID / lookup;
    state.counters["allocations_per_call"] = static_cast<double>(allocations) / (n * 2 * kCalls);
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
// The creation of an engine of `nodes` chained gains, and its graph's first block.
struct StartUp {
    double createSeconds = 0;
    double firstBlockSeconds = 0;
    bool ok = false;
};

StartUp timeStartUp(const ZVAnyMap& configuration) {
    constexpr unsigned kFrames = 512;
    std::vector<float> left(kFrames, 0.5f), right(kFrames, -0.5f), outLeft(kFrames), outRight(kFrames);
    float* inputs[2] = {left.data(), right.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    AudioBuffer<float> in(2, kFrames, false, 48000, inputs);
    AudioBuffer<float> out(2, kFrames, false, 48000, outputs);
    StartUp result;
    const auto start = Clock::now();
    const Result<std::string> created = Zentrova::createEngine(configuration);
    result.createSeconds = seconds(Clock::now() - start);
    if (created.isError())
        return result;
    ZentrovaObjectStore& store = ZentrovaObjectStore::getInstance();
    ZentrovaObject* engine = *store.findObjectByID(created.value());
    const std::string graphID = ZVAny::convert<std::string>(engine->getValue("graph").value());
    auto* graph = dynamic_cast<AudioGraph*>(*store.findObjectByID(graphID));
    if (graph != nullptr) {
        const auto blockStart = Clock::now();
        result.ok = graph->processBuffer(&in, &out);
        result.firstBlockSeconds = seconds(Clock::now() - blockStart);
    }
    Zentrova::destroyEngine(created.value());
    return result;
}

void BM_GraphStartUp(benchmark::State& state) {
    if (!startSDK()) {
        state.SkipWithError("SDK did not start");
        return;
    }
    constexpr int kChains = 3;
    const int nodes[kChains] = {4000, 200, 1000};
    const ZVAnyMap chains[kChains] = {engineOfChain("startLong", nodes[0], true),
                                      engineOfChain("startShort", nodes[1], true),
                                      engineOfChain("startMiddle", nodes[2], true)};
    // Warm: the first engine of a kind pays for type descriptions built once per process, and the
    // allocator's first engine of a size for the memory it takes from the system.
    bool ok = true;
    for (const ZVAnyMap& chain : chains)
        ok = timeStartUp(chain).ok && ok;
    std::vector<double> create, firstBlock[kChains];
    int turn = 0;
    for (auto _ : state) {
        StartUp runs[kChains];
        for (int k = 0; k < kChains; ++k) {
            const int chain = (turn + k) % kChains;
            runs[chain] = timeStartUp(chains[chain]);
        }
        turn = (turn + 1) % kChains;
        for (int chain = 0; chain < kChains; ++chain) {
            ok = ok && runs[chain].ok;
            firstBlock[chain].push_back(runs[chain].firstBlockSeconds);
        }
        create.push_back(runs[0].createSeconds);
        state.SetIterationTime(runs[0].createSeconds + runs[0].firstBlockSeconds);
    }
    if (!ok || create.empty()) {
        state.SkipWithError("an engine could not be created or did not process");
        return;
    }
    // Medians: on a shared machine a preemption inside one run would move a mean.
    const auto median = [](std::vector<double>& values) {
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2),
                         values.end());
        return values[values.size() / 2];
    };
    double medians[kChains];
    for (int chain = 0; chain < kChains; ++chain) {
        medians[chain] = median(firstBlock[chain]);
        state.counters["first_block_" + std::to_string(nodes[chain]) + "_ms"] = medians[chain] * 1e3;
    }
    state.counters["create_4000_ms"] = median(create) * 1e3;
    state.counters["first_block_ratio"] = medians[0] / medians[1];
}

BENCHMARK(BM_SetValue)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_GraphCreation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GraphStartUp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

} // namespace
