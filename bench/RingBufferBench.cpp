// One 512-frame stereo block through the frame rings (producer and consumer on one thread, so
// this measures the copies and the position arithmetic, not cache traffic between cores).
#include <zentrova/core/AudioRingBuffer.h>
#include <zentrova/core/RingBuffer.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace zentrova;

constexpr unsigned kFrames = 512;

void BM_AudioRingBufferBlock(benchmark::State& state) {
    const bool interleaved = state.range(0) != 0;
    AudioRingBuffer<float> ring(4096, 2, interleaved);
    std::vector<float> in(2 * kFrames, 0.5f), out(2 * kFrames);
    float* inPointers[] = {in.data(), in.data() + kFrames};
    float* outPointers[] = {out.data(), out.data() + kFrames};
    AudioBuffer<float> source = interleaved ? AudioBuffer<float>(2, kFrames, 48000, in.data())
                                            : AudioBuffer<float>(2, kFrames, false, 48000, inPointers);
    AudioBuffer<float> destination = interleaved ? AudioBuffer<float>(2, kFrames, 48000, out.data())
                                                 : AudioBuffer<float>(2, kFrames, false, 48000, outPointers);
    // Start part-way so that blocks wrap around the end of storage now and then.
    ring.produce(source, 300);
    ring.discard(300);
    for (auto _ : state) {
        ring.produce(source, kFrames);
        ring.consume(destination, kFrames);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
}
BENCHMARK(BM_AudioRingBufferBlock)->Arg(0)->Arg(1)->ArgName("interleaved");

void BM_RingBufferSamples(benchmark::State& state) {
    audio::RingBuffer<float> ring(8192);
    std::vector<float> in(2 * kFrames, 0.5f), out(2 * kFrames);
    for (auto _ : state) {
        ring.produce(in.data(), 2 * kFrames);
        ring.consume(out.data(), 2 * kFrames);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 * kFrames);
}
BENCHMARK(BM_RingBufferSamples);

} // namespace
