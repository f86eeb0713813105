// The network stream player's audio-thread cost, from an MP3 made by sox and lame at start (44.1 kHz
// stereo, 128 kbit/s, a 1 kHz tone), fed straight into the streamer (no network).
// - BM_StreamPlayerProduce: the node's produce at 128-frame blocks into a 48 kHz graph, converting
//   blocks included; "worst_ms" and "p99_ms" against "budget_ms" (128 frames at 48 kHz).
// - BM_DecodeAndConvertPerPacket: one 1152-frame conversion step (decode, 44.1 -> 48 kHz, int16)
//   beside libmpg123 alone fed the same packets (mpg123_feed and mpg123_decode_frame) in the same
//   iteration; "ratio" is ours over the bare decoder's.
// - BM_ParseMpegStream: the stream parser over the whole file in 16 KiB blocks, bytes per second.
#include <zentrova/core/AudioBus.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/media/stream/AudioStreamer.h>
#include <zentrova/media/stream/StreamPlayerNode.h>
#include <zentrova/platform/linux/MpegAudioStreamParser.h>
#include <zentrova/platform/linux/PacketToPcmConverter.h>

#include "../tests/support/ToolRunner.h"

#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using namespace zentrova;
using Clock = std::chrono::steady_clock;

// Measures three stages of MP3 playback: the player node's whole produce call, the packet
// converter, and the stream parser. The three share the file bytes returned here, which are made
// on the first call and kept for the life of the process. The player gets the bytes through its
// streamer's download callback, the converter pulls packets that parsed() has cut from them, and
// the parser reads them in blocks. sox and lame are needed to make the file.
const std::vector<uint8_t>& mp3() {
    static const std::vector<uint8_t> bytes = [] {
        test::TemporaryDirectory dir;
        test::runTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", dir.file("t.wav"), "synth", "30", "sine",
                       "1000", "vol", "0.5"});
        test::runTool({"lame", "--quiet", "-b", "128", dir.file("t.wav"), dir.file("t.mp3")});
        return test::readBytes(dir.file("t.mp3"));
    }();
    return bytes;
}

// An endless packet source for the converter: list owns copies of the packets, and next counts the
// packets handed out.
struct Packets {
    AudioStreamDescription format;
    std::vector<std::vector<uint8_t>> list;
    size_t next = 0;

    static int pull(void* context, const uint8_t** packet, size_t* size) {
        auto* self = static_cast<Packets*>(context);
        // next grows without wrapping and the modulo picks the packet, so a caller can subtract
        // two readings of next to learn how many were pulled. The list must not be empty.
        const auto& p = self->list[self->next++ % self->list.size()];
        *packet = p.data();
        *size = p.size();
        return 0;
    }
};

Packets parsed() {
    Packets out;
    MpegAudioStreamParser parser([&](const AudioStreamDescription& d) { out.format = d; },
                                 [&](const uint8_t* b, const AudioPacketDescription* p, size_t n) {
                                     // Offsets are relative to b, so each packet is copied out as
                                     // the bytes from startOffset up to startOffset +
                                     // dataByteSize.
                                     for (size_t i = 0; i < n; ++i)
                                         out.list.emplace_back(b + p[i].startOffset,
                                                               b + p[i].startOffset + p[i].dataByteSize);
                                 });
    parser.parse(mp3().data(), mp3().size());
    return out;
}

void BM_StreamPlayerProduce(benchmark::State& state) {
    ZentrovaSDK::markInitializedForTesting();
    constexpr unsigned kBlock = 128;
    StreamPlayerNode node(ZVAnyMap{});
    AudioStreamer& streamer = *node.getStreamer();
    std::vector<float> left(kBlock), right(kBlock);
    float* pointers[2] = {left.data(), right.data()};
    AudioBuffer<float> buffer(2, kBlock, false, 48000, pointers);
    AudioBus bus(&buffer);
    AudioDownloader downloader;
    std::vector<double> times;
    // More than the 20000 iterations registered below, so push_back does not reallocate in the
    // middle of the run.
    times.reserve(1 << 20);
    streamer.play();
    for (auto _ : state) {
        state.PauseTiming();
        // 20000 blocks of 128 frames are about 53 s at 48 kHz, while the file lasts 30 s, so it
        // has to be fed more than once. Refilling at 100 packets keeps the queue from running dry,
        // and the pause keeps the parsing out of the library's timing.
        if (streamer.getQueuedPacketCount() < 100)
            streamer.downloaderDidReceiveData(downloader, mp3().data(), mp3().size());
        state.ResumeTiming();
        const auto t0 = Clock::now();
        node.produce(bus);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        state.counters["worst_ms"] = times.back();
        // Relies on the sort above: with 20000 times this is index 19800, leaving 199 entries
        // after it. The index stays below the size for any non-empty list.
        state.counters["p99_ms"] = times[times.size() * 99 / 100];
    }
    state.counters["budget_ms"] = 1000.0 * kBlock / 48000.0;
}
// A fixed count, so that the worst case and the percentile come from the same number of blocks in
// each run.
BENCHMARK(BM_StreamPlayerProduce)->Iterations(20000);

void BM_DecodeAndConvertPerPacket(benchmark::State& state) {
    Packets ours = parsed();
    // A second, identical list, so that equal indices name equal packets on both sides.
    Packets bare = parsed();
    auto converter = PacketToPcmConverter::create(ours.format, AudioFormat{48000.0, 2, true}, 1152);
    PcmBuffer pcm(1152, 2);
    mpg123_handle* bareDecoder = mpg123_new(nullptr, nullptr);
    mpg123_param(bareDecoder, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    mpg123_open_feed(bareDecoder);
    double oursSeconds = 0.0, bareSeconds = 0.0;
    size_t packetsBefore = 0;
    for (auto _ : state) {
        // One step makes 1152 frames at 48 kHz, which takes about 1058 at 44.1 kHz, less than one
        // packet. Some steps can therefore pull no packet, and the bare loop then does nothing;
        // the totals over the run even this out.
        packetsBefore = ours.next;
        const auto t0 = Clock::now();
        converter->fill(pcm, 1152, &Packets::pull, &ours);
        const auto t1 = Clock::now();
        // The same packets through the decoder alone.
        for (size_t i = packetsBefore; i < ours.next; ++i) {
            auto& p = bare.list[i % bare.list.size()];
            mpg123_feed(bareDecoder, p.data(), p.size());
            off_t number = 0;
            unsigned char* audio = nullptr;
            size_t bytes = 0;
            // The first packet yields a new-format result before its audio, so one call per packet
            // is not enough. The limit of 4 also ends the loop if the decoder keeps returning an
            // error.
            for (int call = 0; call < 4 && mpg123_decode_frame(bareDecoder, &number, &audio, &bytes) != MPG123_NEED_MORE;
                 ++call)
                benchmark::DoNotOptimize(audio);
        }
        const auto t2 = Clock::now();
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        bareSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    mpg123_delete(bareDecoder);
    // The library's own time covers both decoders, so the converter's cost is reported from its
    // own total.
    state.counters["us_per_step"] = oursSeconds / double(state.iterations()) * 1e6;
    state.counters["bare_us"] = bareSeconds / double(state.iterations()) * 1e6;
    state.counters["ratio"] = bareSeconds > 0 ? oursSeconds / bareSeconds : 0.0;
}
BENCHMARK(BM_DecodeAndConvertPerPacket);

void BM_ParseMpegStream(benchmark::State& state) {
    const auto& bytes = mp3();
    size_t packets = 0;
    for (auto _ : state) {
        // A new parser for each pass, so that no state is left over from the end of the previous
        // one.
        MpegAudioStreamParser parser([](const AudioStreamDescription&) {},
                                     [&](const uint8_t*, const AudioPacketDescription*, size_t n) { packets += n; });
        // The last block may be short: a file of 480000 bytes gives 29 full blocks and one of
        // 4864.
        for (size_t pos = 0; pos < bytes.size(); pos += 16384)
            parser.parse(bytes.data() + pos, std::min<size_t>(16384, bytes.size() - pos));
    }
    benchmark::DoNotOptimize(packets);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseMpegStream);

} // namespace
