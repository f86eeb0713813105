// Frame encoding and decoding throughput against a plain memcpy of the same bytes. Each codec run also
// reports memcpy_ratio: its time over the time memcpy takes for the same bytes and repetitions in this
// process, so the number stays comparable across machines.
#include <zentrova/network/websocket/WebSocketFrame.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

using zentrova::websocket::WebSocketFrame;

namespace {

using Clock = std::chrono::steady_clock;

// Deterministic bytes, so runs of one size work on identical data: 7, 38, 69 and so on, wrapping
// at 256 (index 8 gives 255, index 9 gives 30).
std::vector<uint8_t> payloadOf(std::size_t n) {
    std::vector<uint8_t> p(n);
    for (std::size_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(i * 31 + 7);
    return p;
}

// Both vectors are ready before the clock starts, so only the copies are timed. ClobberMemory
// makes the compiler assume memory is observed, which stops it from dropping repeated copies.
double memcpySeconds(std::size_t n, benchmark::IterationCount iterations) {
    const std::vector<uint8_t> src = payloadOf(n);
    std::vector<uint8_t> dst(n);
    const auto start = Clock::now();
    for (benchmark::IterationCount i = 0; i < iterations; ++i) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Call this straight after the loop: the elapsed time is read first, before the memcpy run that
// would otherwise be counted in it. Throughput counts payload bytes, without frame headers. A loop
// of 3 ms against 1 ms of memcpy gives a ratio of 3.
void report(benchmark::State& state, std::size_t n, Clock::time_point start) {
    const double ours = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
    state.counters["memcpy_ratio"] = ours / memcpySeconds(n, state.iterations());
}

void BM_Memcpy(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<uint8_t> src = payloadOf(n);
    std::vector<uint8_t> dst(n);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_Build(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const bool mask = state.range(1) != 0;
    const std::vector<uint8_t> payload = payloadOf(n);
    const auto start = Clock::now();
    for (auto _ : state) {
        // The frame is created and destroyed in each iteration, so that cost is part of the
        // result.
        auto wire = WebSocketFrame::build(payload, true, WebSocketFrame::Binary, mask);
        benchmark::DoNotOptimize(wire.data());
    }
    report(state, n, start);
}

// The bytes as a socket read leaves them in the connection's buffer, then the steps a reader runs.
void BM_Decode(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const bool mask = state.range(1) != 0;
    const std::vector<uint8_t> wire = WebSocketFrame::build(payloadOf(n), true, WebSocketFrame::Binary, mask);
    // Kept across iterations, so each decode must consume its whole frame; leftover bytes would be
    // read as the start of the next one.
    asio::streambuf buffer;
    const auto start = Clock::now();
    for (auto _ : state) {
        auto space = buffer.prepare(wire.size());
        std::memcpy(space.data(), wire.data(), wire.size());
        // Prepared bytes become readable only once committed. The copy above is timed too, so the
        // ratio already includes about one memcpy.
        buffer.commit(wire.size());
        WebSocketFrame frame;
        // Each parse call has to move nextStep on, or the loop would not end.
        while (frame.nextStep != WebSocketFrame::Step::Done) {
            switch (frame.nextStep) {
            case WebSocketFrame::Step::Header:
                frame.parseHeader(buffer);
                break;
            case WebSocketFrame::Step::LengthAndMask:
                frame.parsePayloadLengthAndMask(buffer);
                break;
            default:
                frame.parsePayload(buffer);
                break;
            }
        }
        benchmark::DoNotOptimize(frame.payload.data());
    }
    report(state, n, start);
}

void sizes(benchmark::internal::Benchmark* b) {
    // Four sizes, each unmasked and masked, make eight runs. 125 is the longest payload whose
    // length fits the 7-bit field; 65536 is the first to need the 64-bit length.
    for (int64_t n : {2, 125, 64 * 1024, 1024 * 1024})
        for (int64_t mask : {0, 1})
            b->Args({n, mask});
    b->ArgNames({"bytes", "masked"});
}

} // namespace

// The same sizes as in sizes(), listed by hand because this benchmark takes no mask argument; keep
// the two in step.
BENCHMARK(BM_Memcpy)->Arg(2)->Arg(125)->Arg(64 * 1024)->Arg(1024 * 1024);
BENCHMARK(BM_Build)->Apply(sizes);
BENCHMARK(BM_Decode)->Apply(sizes);
