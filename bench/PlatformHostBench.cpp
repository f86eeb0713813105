// The host surface of the platform layer: value bridging both ways, the event dictionary handed to a
// host callback, and log lines through CallbackLogDestination beside a plain core destination.
#include <zentrova/core/LogDestination.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/core/ZVAnyVector.h>
#include <zentrova/engines/Event.h>
#include <zentrova/platform/apple/host/CallbackLogDestination.h>
#include <zentrova/platform/apple/host/ZVLogger.h>
#include <zentrova/platform/apple/host/ZVValueBridging.h>
#include <zentrova/platform/apple/host/ZVZentrova.h>
#include <zentrova/platform/sim/foundation/NSArray.h>
#include <zentrova/platform/sim/foundation/NSNumber.h>
#include <zentrova/platform/sim/foundation/NSString.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

namespace {

using namespace zentrova;

// 50 entries: 10 top-level keys, each a dictionary of 4 values (text, int, double, bool) and an
// array of 3 numbers — a typical engine configuration in size and shape.
std::shared_ptr<sim::NSDictionary> nestedDictionary() {
    auto top = sim::NSMutableDictionary::make();
    for (int i = 0; i < 10; ++i) {
        auto inner = sim::NSMutableDictionary::make();
        // The values differ in kind on purpose: string, int, double, bool and array each have to
        // be told apart by the bridging, so dropping one would leave that kind unmeasured in both
        // directions.
        inner->setObject(sim::NSString::make("node-" + std::to_string(i)), "id");
        inner->setObject(sim::NSNumber::numberWithInt(i), "index");
        inner->setObject(sim::NSNumber::numberWithDouble(0.5 * i), "gain");
        inner->setObject(sim::NSNumber::numberWithBool(i % 2 == 0), "enabled");
        inner->setObject(sim::NSArray::make({sim::NSNumber::numberWithInt(1), sim::NSNumber::numberWithInt(2),
                                             sim::NSNumber::numberWithInt(3)}),
                         "channels");
        // The index keeps the keys distinct, "entry0" to "entry9"; a repeated key would replace an
        // earlier entry and shrink the workload.
        top->setObject(inner, "entry" + std::to_string(i));
    }
    return top;
}

void BM_BridgeDictionaryToAny(benchmark::State& state) {
    // Built once outside the loop, so the timing covers the conversion and not the building of the
    // input.
    const auto dictionary = nestedDictionary();
    for (auto _ : state)
        benchmark::DoNotOptimize(ConvertIdToAny(dictionary));
    // An item is one whole dictionary, so the per-entry rate is 50 times the reported one.
    state.SetItemsProcessed(state.iterations());
}

void BM_BridgeAnyToDictionary(benchmark::State& state) {
    // Starting from the forward conversion's own result gives both directions the same content,
    // which makes their times comparable.
    const ZVAny value = ConvertIdToAny(nestedDictionary());
    for (auto _ : state)
        benchmark::DoNotOptimize(ConvertAnyToId(value));
    state.SetItemsProcessed(state.iterations());
}

// What a host listener costs per event: the dictionary built from the event, then the callback.
void BM_EventDictionaryAndHostCallback(benchmark::State& state) {
    Event event;
    event.id = "42";
    event.objectURI = "engine1.graph.vad";
    event.eventName = "voiceActivityStart";
    event.timestamp = 1'700'000'000'000LL;
    // The payload is itself a map, so the conversion has a nested level to handle beside the flat
    // fields.
    event.data = ZVAny(ZVAnyMap{{"probability", ZVAny(0.93f)}, {"frame", ZVAny(123456)}});
    size_t seen = 0;
    // Adding up the entry counts makes the callback use its argument; the sum is handed to
    // DoNotOptimize after the loop so the work stays observable.
    const ZVZentrova::EventCallback callback = [&seen](const std::shared_ptr<sim::NSDictionary>& e) { seen += e->count(); };
    for (auto _ : state)
        callback(ZVZentrova::convertEventToDictionary(&event));
    benchmark::DoNotOptimize(seen);
    state.SetItemsProcessed(state.iterations());
}

// Does next to nothing per line, so the time measured is mostly the logger's own path. Relaxed
// ordering is enough because the counter publishes no other data.
class CountingDestination : public LogDestination {
public:
    void log(LogLevel, const std::string& message) override { bytes.fetch_add(message.size(), std::memory_order_relaxed); }
    std::atomic<size_t> bytes{0};
};

// One iteration logs this many lines, so the reported time is per 1000 lines, while the item count
// is per line: 3 iterations give 3000 items.
constexpr int kLinesPerBatch = 1000;

void BM_LogLinesPlainDestination(benchmark::State& state) {
    CountingDestination destination;
    LogDestination* previous = Logger::getLogDestination();
    Logger::setLogDestination(&destination);
    Logger::setLogLevel(LogLevel::Info);
    const std::string line = "[AudioEngineV2][startEngine] Engine is already running, won't start";
    for (auto _ : state)
        for (int i = 0; i < kLinesPerBatch; ++i)
            Logger::info(line);
    // The logger was given the address of a local, so the earlier destination has to be back in
    // place before this function returns.
    Logger::setLogDestination(previous);
    state.SetItemsProcessed(state.iterations() * kLinesPerBatch);
}

// Lines logged and delivered: each batch is drained before the next, so the queue never grows.
void BM_LogLinesCallbackDestination(benchmark::State& state) {
    // Declared ahead of the destination whose callback refers to it, so it is destroyed after that
    // local pointer.
    std::atomic<size_t> bytes{0};
    auto destination = CallbackLogDestination::make(
        [&bytes](ZVLogLevel, const std::string& line) { bytes.fetch_add(line.size(), std::memory_order_relaxed); });
    LogDestination* previous = Logger::getLogDestination();
    ZVLogger::setLogDestination(destination);
    ZVLogger::setLogLevel(ZVLogLevel::Info);
    // The same text as in the plain benchmark, so line length does not enter the comparison.
    const std::string line = "[AudioEngineV2][startEngine] Engine is already running, won't start";
    for (auto _ : state) {
        for (int i = 0; i < kLinesPerBatch; ++i)
            ZVLogger::info(line);
        // Draining inside the timed loop charges delivery to the result as well as queuing, and at
        // most one batch waits at a time.
        destination->queue()->drainUntilIdle();
    }
    ZVLogger::setLogDestination(nullptr);
    // Restored last, so the saved pointer is what remains whatever the host-side reset did to the
    // core logger.
    Logger::setLogDestination(previous);
    state.SetItemsProcessed(state.iterations() * kLinesPerBatch);
}

// No iteration count is fixed here; the library picks it, which is why the functions scale their
// items by state.iterations().
BENCHMARK(BM_BridgeDictionaryToAny);
BENCHMARK(BM_BridgeAnyToDictionary);
BENCHMARK(BM_EventDictionaryAndHostCallback);
BENCHMARK(BM_LogLinesPlainDestination);
BENCHMARK(BM_LogLinesCallbackDestination);

} // namespace
