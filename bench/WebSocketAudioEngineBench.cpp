// Round trips of audio blocks through the WebSocket audio engine (frames in, the graph, the reply
// out) with our client on loopback, next to a plain echo session of the same payloads in the same
// program: the ratio is what running the graph costs over the transport alone. Latencies are kept
// per block and reported as p50 and p99 (aim: p99 below 1 ms). Also the audio-thread cost of the
// WebSocket nodes' process and consume.
#include <zentrova/core/AudioBus.h>
#include <zentrova/core/Logger.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/network/WebSocketAudioBuffer.h>
#include <zentrova/network/WebSocketAudioEngine.h>
#include <zentrova/network/WebSocketClientNode.h>
#include <zentrova/network/WebSocketServerNode.h>
#include <zentrova/network/websocket/WebSocketClient.h>
#include <zentrova/network/websocket/WebSocketServer.h>
#include <zentrova/network/websocket/WebSocketSession.h>

#include <tests/support/ToolRunner.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace zentrova;

namespace {

void startSdk() {
    static const bool started = [] {
        static const test::TemporaryDirectory dir;
        Zentrova::initialize({{"tempDirPath", ZVAny(dir.path())}});
        return true;
    }();
    (void)started;
}

// inputNode -> Gain -> outputNode.
WebSocketAudioEngine& engine() {
    static auto* e = [] {
        startSdk();
        ZVAny gain(ZVAnyMap{{"type", ZVAny("Zentrova.Gain")}, {"id", ZVAny("amp")}});
        ZVAnyMap graph{{"id", ZVAny("bench")},
                       {"config", ZVAny(ZVAnyMap{
                                      {"maxNumberOfChannels", ZVAny(1u)},
                                      {"nodes", ZVAny(ZVAnyVector{gain})},
                                      {"connections",
                                       ZVAny(ZVAnyVector{
                                           ZVAny(ZVAnyMap{{"sourceNode", ZVAny("inputNode")}, {"destinationNode", ZVAny("amp")}}),
                                           ZVAny(ZVAnyMap{{"sourceNode", ZVAny("amp")}, {"destinationNode", ZVAny("outputNode")}}),
                                       })},
                                  })}};
        auto* created = new WebSocketAudioEngine("bench-engine", {{"graph", ZVAny(graph)}, {"port", ZVAny(0u)}});
        created->callAction("start", {});
        return created;
    }();
    return *e;
}

// The baseline: a WebSocket session that echoes each message unchanged.
uint32_t echoPort() {
    static auto* server = [] {
        auto* s = new websocket::WebSocketServer("127.0.0.1", 0);
        s->onNewSession([](websocket::WebSocketSession& session) {
            session.pingIntervalMs = 3'600'000;
            session.onMessageHandler = [&session](const std::vector<uint8_t>& payload, bool isText) {
                session.send(payload, isText, 104857600);
            };
        });
        s->start();
        return s;
    }();
    return server->getPort();
}

// Our client, sending one block and waiting for its reply.
class RoundTripper {
public:
    explicit RoundTripper(uint32_t port)
        : client_("ws://127.0.0.1:" + std::to_string(port), {}, 3'600'000, 3'600'000, "") {
        client_.onOpenHandler = [this] { note([&] { open_ = true; }); };
        client_.onMessageHandler = [this](const std::vector<uint8_t>&, bool) { note([&] { ++replies_; }); };
        client_.start();
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return open_; });
    }
    bool roundTrip(const std::vector<uint8_t>& payload) {
        uint64_t expected;
        {
            std::lock_guard lock(mutex_);
            expected = replies_ + 1;
        }
        client_.send(payload, false, 104857600);
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return replies_ >= expected; });
    }

private:
    template <typename F> void note(F f) {
        {
            std::lock_guard lock(mutex_);
            f();
        }
        cv_.notify_all();
    }
    websocket::WebSocketClient client_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
    uint64_t replies_ = 0;
};

// p50 of the last run of each kind and size, for the ratio.
std::map<std::string, double>& medians() {
    static std::map<std::string, double> m;
    return m;
}

void roundTrips(benchmark::State& state, bool throughEngine) {
    const auto samples = static_cast<std::size_t>(state.range(0));
    const uint32_t port = throughEngine ? engine().getListeningPort() : echoPort();
    RoundTripper tripper(port);
    std::vector<float> block(samples, 0.25f);
    const auto payload = WebSocketAudioBuffer::floatsToBytes(block.data(), block.size());
    tripper.roundTrip(payload); // the first block negotiates the graph's formats
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!tripper.roundTrip(payload)) {
            state.SkipWithError("no reply");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    const double p50 = micros[micros.size() / 2];
    const double p99 = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = p99;
    state.counters["blocks_per_s"] = benchmark::Counter(static_cast<double>(micros.size()), benchmark::Counter::kIsRate);
    const std::string key = std::to_string(samples);
    if (throughEngine) {
        medians()["engine" + key] = p50;
        if (medians().count("echo" + key))
            state.counters["p50_ratio_to_echo"] = p50 / medians()["echo" + key];
    } else {
        medians()["echo" + key] = p50;
    }
}

void BM_EchoRoundTrip(benchmark::State& state) { roundTrips(state, false); }
void BM_EngineRoundTrip(benchmark::State& state) { roundTrips(state, true); }

// 160 samples: 10 ms at 16 kHz; 512 samples: 10.7 ms at 48 kHz.
BENCHMARK(BM_EchoRoundTrip)->Arg(160)->Arg(512)->UseRealTime()->Iterations(3000);
BENCHMARK(BM_EngineRoundTrip)->Arg(160)->Arg(512)->UseRealTime()->Iterations(3000);

// The audio thread's side of the nodes, on the path that writes every block into the ring: a fresh
// node (built outside the timing) takes the blocks until its ring holds 290 blocks, so no block is
// measured on the cheaper dropping path. The client node's output side is the silent one (nothing
// has arrived); reading from its ring costs what writing to it does.
template <typename NodeClass, typename Run>
void blocksIntoFreshNodes(benchmark::State& state, const ZVAnyMap& configuration, Run run) {
    startSdk();
    Logger::setLogLevel(LogLevel::Error);
    std::vector<float> in(static_cast<std::size_t>(state.range(0)), 0.5f), out(in.size());
    AudioBuffer<float> inBuffer(1, static_cast<unsigned>(in.size()), 16000, in.data());
    AudioBuffer<float> outBuffer(1, static_cast<unsigned>(out.size()), 16000, out.data());
    AudioBus input(&inBuffer), output(&outBuffer);
    const uint32_t perNode = 46000 / static_cast<uint32_t>(in.size());
    auto node = std::make_unique<NodeClass>(configuration);
    uint32_t taken = 0;
    for (auto _ : state) {
        if (taken == perNode) {
            state.PauseTiming();
            node = std::make_unique<NodeClass>(configuration);
            taken = 0;
            state.ResumeTiming();
        }
        run(*node, input, output);
        ++taken;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ServerNodeConsume(benchmark::State& state) {
    blocksIntoFreshNodes<WebSocketServerNode>(state, {{"port", ZVAny(0u)}},
                                              [](WebSocketServerNode& node, AudioBus& input, AudioBus&) {
                                                  node.consume(input);
                                              });
}
BENCHMARK(BM_ServerNodeConsume)->Arg(160)->Arg(512)->Iterations(20000);

void BM_ClientNodeProcess(benchmark::State& state) {
    blocksIntoFreshNodes<WebSocketClientNode>(state, {{"url", ZVAny(std::string("ws://127.0.0.1:1"))}},
                                              [](WebSocketClientNode& node, AudioBus& input, AudioBus& output) {
                                                  node.process(input, output);
                                              });
}
BENCHMARK(BM_ClientNodeProcess)->Arg(160)->Arg(512)->Iterations(20000);

} // namespace
