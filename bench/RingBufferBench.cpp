// One 512-frame stereo block through the frame rings, and one packet through the stream player's
// packet queue (producer and consumer on one thread, so this measures the copies and the position
// arithmetic, not cache traffic between cores).
#include <zentrova/core/AudioRingBuffer.h>
#include <zentrova/core/RingBuffer.h>
#include <zentrova/media/stream/PacketQueue.h>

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

// A 417-byte packet (a 128 kbit/s MP3 frame): an odd size, so that packets wrap the byte ring.
void BM_PacketQueuePacket(benchmark::State& state) {
    PacketQueue queue(1000, 64 * 1024);
    std::vector<uint8_t> in(417, 7), out(PacketQueue::kMaxPacketBytes);
    for (auto _ : state) {
        queue.push(in.data(), in.size());
        benchmark::DoNotOptimize(queue.pop(out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 417);
}
BENCHMARK(BM_PacketQueuePacket);

} // namespace
