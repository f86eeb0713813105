// Embedding Zentrova in a C++ program: start the SDK, build a graph from JSON, run it block by
// block through the manual engine with buffers the program owns, read and change a property,
// listen to an event, and shut down.
#include <zentrova/core/ZVAny.h>
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/engines/Zentrova.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

using zentrova::Result;
using zentrova::ZVAny;
using zentrova::ZVAnyMap;
using zentrova::Zentrova;

namespace {

// The program's own signal goes through a gain ("voice"), a mixer adds a test tone, and a splitter
// sends the mix both back to the program and to a timer that ticks every 100 ms of audio. Each
// output bus feeds one input: a splitter is how one signal goes to two places.
const char* kGraph = R"({
  "nodes": [
    {"type": "Zentrova.Gain", "id": "voice", "properties": {"gain": 0.5}},
    {"type": "Zentrova.SineGenerator", "id": "tone", "properties": {"frequency": 440.0, "amplitude": 0.25}},
    {"type": "Zentrova.Mixer", "id": "mix", "config": {"numberOfInputs": 2}},
    {"type": "Zentrova.BusSplitter", "id": "split", "config": {"numberOfOutputs": 2}},
    {"type": "Zentrova.Timer", "id": "clock", "config": {"interval": 100}}
  ],
  "connections": [
    {"sourceNode": "inputNode", "destinationNode": "voice"},
    {"sourceNode": "voice", "destinationNode": "mix", "destinationBusIndex": 0},
    {"sourceNode": "tone", "destinationNode": "mix", "destinationBusIndex": 1},
    {"sourceNode": "mix", "destinationNode": "split"},
    {"sourceNode": "split", "sourceBusIndex": 0, "destinationNode": "outputNode"},
    {"sourceNode": "split", "sourceBusIndex": 1, "destinationNode": "clock"}
  ]
})";

constexpr unsigned kSampleRate = 48000;
constexpr unsigned kFrames = 480; // 10 ms blocks
constexpr unsigned kBlocks = 50;  // half a second

// Every call answers a Result: the error side carries the reason as text.
template <typename T>
bool failed(const Result<T>& result, const char* what) {
    if (result.isSuccess())
        return false;
    std::fprintf(stderr, "embed: %s failed: %s\n", what, result.error().message.c_str());
    return true;
}

} // namespace

int main() {
    // Start-up. An empty configuration takes the defaults: a private temporary directory that is
    // removed again at a clean exit.
    if (failed(Zentrova::initialize({}), "initialize"))
        return 1;
    // Every object answers by name: the SDK itself is "zentrova".
    const Result<ZVAny> version = Zentrova::getValue("zentrova", "versionName");
    if (failed(version, "getValue"))
        return 1;
    std::printf("Zentrova %s\n", ZVAny::convert<std::string>(version.value()).c_str());

    // A manual engine has no device and no thread: the graph runs inside each "process" call.
    const ZVAnyMap engineConfig{
        {"type", ZVAny("Zentrova.Manual")},
        {"id", ZVAny("embedded")},
        {"config", ZVAny(ZVAnyMap{{"graph", ZVAny(ZVAnyMap(std::string(kGraph)))}})},
    };
    const Result<std::string> engine = Zentrova::createEngine(engineConfig);
    if (failed(engine, "createEngine"))
        return 1;

    // Listeners of events emitted while processing run on the processing thread, here inside
    // "process": keep them short, and never block or allocate in a real-time host.
    int ticks = 0;
    const auto listener = Zentrova::addEventListener("clock", "tick", [&ticks](const zentrova::Event&) { ++ticks; });
    if (failed(listener, "addEventListener"))
        return 1;

    // The program's buffers: one mono channel in, one out. For one channel the engine takes the
    // samples' address; the pointer travels as a ZVAny of the pointer kind.
    std::vector<float> input(kFrames), output(kFrames);
    ZVAnyMap block{
        {"numChannels", ZVAny(1u)},
        {"numFrames", ZVAny(kFrames)},
        {"sampleRate", ZVAny(kSampleRate)},
        {"inputBuffer", ZVAny(input.data())},
        {"outputBuffer", ZVAny(output.data())},
    };

    float peak = 0.0f;
    for (unsigned b = 0; b < kBlocks; ++b) {
        for (unsigned f = 0; f < kFrames; ++f) {
            const double t = static_cast<double>(b * kFrames + f) / kSampleRate;
            input[f] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 * t));
        }
        // Halfway through, the voice is turned down: properties are set by name from any control
        // thread; the audio side picks the new value up at its next block.
        if (b == kBlocks / 2 && failed(Zentrova::setValue("voice", "gain", ZVAny(0.25f)), "setValue"))
            return 1;
        if (failed(Zentrova::callAction(engine.value(), "process", block), "process"))
            return 1;
        for (float sample : output)
            peak = std::max(peak, std::fabs(sample));
    }

    const Result<ZVAny> gain = Zentrova::getValue("voice", "gain");
    if (failed(gain, "getValue"))
        return 1;
    std::printf("processed %u blocks of %u frames at %u Hz\n", kBlocks, kFrames, kSampleRate);
    std::printf("voice gain: %.2f\n", ZVAny::convert<float>(gain.value()));
    std::printf("clock ticks: %d\n", ticks);
    std::printf("output peak: %.3f\n", peak);

    // Shut down: the listener, the engine (and its graph), then the SDK.
    Zentrova::removeEventListener("clock", listener.value());
    if (failed(Zentrova::destroyEngine(engine.value()), "destroyEngine"))
        return 1;
    if (failed(Zentrova::deinitialize(), "deinitialize"))
        return 1;
    return 0;
}
