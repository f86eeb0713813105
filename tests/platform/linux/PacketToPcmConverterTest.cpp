/*
 * Decodes MP3 packets with PacketToPcmConverter and judges the PCM by its frequency and level
 * rather than by exact samples. parseFile cuts a lame-encoded tone into packets and queues them in
 * a Packets, whose next function is the input callback that fill draws on. An empty queue makes
 * next return 1, and fill hands that status back, which is how the decoding loops end. Other tests
 * cover input that runs dry and resumes, formats that must be refused, and packets with damaged
 * bodies.
 */
#include <zentrova/platform/linux/PacketToPcmConverter.h>

#include "../../support/OutputCapture.h"
#include "../../support/ToolRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

using namespace zentrova;

namespace {

struct Packets {
    AudioStreamDescription format;
    std::deque<std::vector<uint8_t>> queue;
    // Owns the packet last handed out, so the pointer given to the converter stays valid until the
    // next call.
    std::vector<uint8_t> current;
    int refusals = 0;

    // context must point to a Packets. With an empty queue, packet and size are left untouched and
    // the result is 1.
    static int next(void* context, const uint8_t** packet, size_t* size) {
        auto* self = static_cast<Packets*>(context);
        if (self->queue.empty()) {
            ++self->refusals;
            return 1;
        }
        // Moved out before the pop, which destroys the queue's element.
        self->current = std::move(self->queue.front());
        self->queue.pop_front();
        *packet = self->current.data();
        *size = self->current.size();
        return 0;
    }
};

Packets parseFile(const std::string& path) {
    Packets out;
    MpegAudioStreamParser parser([&](const AudioStreamDescription& d) { out.format = d; },
                                 [&](const uint8_t* bytes, const AudioPacketDescription* p, size_t count) {
                                     // Each packet is copied, because the queue outlives both the
                                     // file's bytes and the parser.
                                     for (size_t i = 0; i < count; ++i)
                                         out.queue.emplace_back(bytes + p[i].startOffset,
                                                                bytes + p[i].startOffset + p[i].dataByteSize);
                                 });
    const auto bytes = test::readBytes(path);
    parser.parse(bytes.data(), bytes.size());
    return out;
}

// Frequency from rising zero crossings, and RMS, of one channel of interleaved stereo.
void measure(const std::vector<int16_t>& stereo, int channel, double rate, double& frequency, double& rms) {
    size_t crossings = 0;
    size_t first = 0, last = 0;
    double sum = 0.0;
    const size_t frames = stereo.size() / 2;
    for (size_t i = 1; i < frames; ++i) {
        const int a = stereo[2 * (i - 1) + channel], b = stereo[2 * i + channel];
        // A sample of exactly 0 counts as the crossing, and only once: -5, 0, 3 gives one
        // crossing, at the 0.
        if (a < 0 && b >= 0) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
        sum += double(b) * b;
    }
    // n crossings span n - 1 periods. At 48000 Hz a 1000 Hz tone crosses every 48 frames, so 1000
    // crossings span 47952 frames and 999 * 48000 / 47952 gives 1000. With fewer than two there is
    // no span to divide by, and the result is 0.
    frequency = crossings > 1 ? (crossings - 1) * rate / double(last - first) : 0.0;
    // Full scale counts as 1.0. The input must hold at least one frame, since the sum is divided
    // by their number.
    rms = std::sqrt(sum / double(frames)) / 32768.0;
}

} // namespace

TEST(PacketToPcmConverter, DecodesAToneToTheTargetRateInExactSteps) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    ZENTROVA_REQUIRE_TOOL("lame", "lame");
    test::TemporaryDirectory dir;
    struct Case {
        int sourceRate;
        int channels;
        double targetRate;
    };
    // Covers a higher, an equal and a lower target rate. The target has two channels each time, so
    // the mono source must fill both.
    for (const Case c : {Case{44100, 2, 48000.0}, Case{44100, 1, 44100.0}, Case{22050, 2, 48000.0},
                         Case{48000, 2, 44100.0}}) {
        ZENTROVA_RUN_TOOL(sox, {"sox", "-n", "-r", std::to_string(c.sourceRate), "-c", std::to_string(c.channels),
                                dir.file("t.wav"), "synth", "2", "sine", "1000", "vol", "0.5"});
        ZENTROVA_RUN_TOOL(lame, {"lame", "--quiet", "-b", "128", dir.file("t.wav"), dir.file("t.mp3")});
        Packets packets = parseFile(dir.file("t.mp3"));
        const size_t packetCount = packets.queue.size();
        auto converter = PacketToPcmConverter::create(packets.format, AudioFormat{c.targetRate, 2, true}, 1152);
        ASSERT_TRUE(converter);
        PcmBuffer buffer(1152, 2);
        std::vector<int16_t> all;
        int status = 0;
        while ((status = converter->fill(buffer, 1152, &Packets::next, &packets)) == 0) {
            // A successful fill is a full one, so the whole sample buffer can be appended without
            // stale frames at its end.
            ASSERT_EQ(buffer.frameLength, 1152u);
            all.insert(all.end(), buffer.samples.begin(), buffer.samples.end());
        }
        EXPECT_EQ(status, 1);
        EXPECT_EQ(buffer.frameLength, 0u);
        // For example, 78 packets of 1152 frames at 44100 Hz come to about 97800 frames at 48000
        // Hz. The tolerance leaves room for the last frames, which do not fill a buffer and are
        // not delivered.
        const double expectedFrames = packetCount * double(packets.format.framesPerPacket) * c.targetRate / c.sourceRate;
        EXPECT_NEAR(all.size() / 2.0, expectedFrames, 2 * 1152.0 + 1200) << c.sourceRate;
        // Skip the decoder's start-up, measure a steady second.
        std::vector<int16_t> middle(all.begin() + 2 * 4000, all.begin() + 2 * (4000 + int(c.targetRate)));
        for (int channel : {0, 1}) {
            double frequency = 0, rms = 0;
            measure(middle, channel, c.targetRate, frequency, rms);
            EXPECT_NEAR(frequency, 1000.0, 2.0) << c.sourceRate << " -> " << c.targetRate;
            // A sine of amplitude 0.5 has an RMS of about 0.354; 0.5 dB allows roughly 6 percent
            // either way.
            EXPECT_NEAR(20 * std::log10(rms / (0.5 / std::sqrt(2.0))), 0.0, 0.5) << c.sourceRate;
        }
    }
}

TEST(PacketToPcmConverter, KeepsDecodedFramesWhenTheInputRunsDry) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    ZENTROVA_REQUIRE_TOOL("lame", "lame");
    test::TemporaryDirectory dir;
    ZENTROVA_RUN_TOOL(sox, {"sox", "-n", "-r", "44100", "-c", "2", dir.file("t.wav"), "synth", "1", "sine", "1000"});
    ZENTROVA_RUN_TOOL(lame, {"lame", "--quiet", "-b", "128", dir.file("t.wav"), dir.file("t.mp3")});
    Packets all = parseFile(dir.file("t.mp3"));
    auto converter = PacketToPcmConverter::create(all.format, AudioFormat{48000.0, 2, true}, 4000);
    ASSERT_TRUE(converter);

    // Ask for more than the queue holds: refused, then the same frames arrive once packets do.
    Packets some;
    // Three packets hold 3456 frames, about 3761 at 48000 Hz, which is short of the 4000 asked
    // for.
    for (int i = 0; i < 3; ++i) {
        some.queue.push_back(all.queue.front());
        all.queue.pop_front();
    }
    PcmBuffer buffer(4000, 2);
    EXPECT_EQ(converter->fill(buffer, 4000, &Packets::next, &some), 1);
    EXPECT_EQ(buffer.frameLength, 0u);
    for (int i = 0; i < 2; ++i) {
        some.queue.push_back(all.queue.front());
        all.queue.pop_front();
    }
    // The two new packets alone would give only about 2508 frames, so 4000 can be reached only if
    // the refused call kept what it had decoded.
    EXPECT_EQ(converter->fill(buffer, 4000, &Packets::next, &some), 0);
    EXPECT_EQ(buffer.frameLength, 4000u);
    // One frame more than the converter and the buffer were made for.
    EXPECT_EQ(converter->fill(buffer, 4001, &Packets::next, &some), PacketToPcmConverter::kParameterError);
}

TEST(PacketToPcmConverter, RefusesFormatsItCannotConvert) {
    AudioStreamDescription mp3;
    mp3.sampleRate = 44100;
    mp3.formatId = fourCharCode("mp3 ");
    mp3.framesPerPacket = 1152;
    mp3.channelsPerFrame = 2;
    // Shows that the base description is accepted, so each refusal below comes from the one value
    // changed.
    EXPECT_TRUE(PacketToPcmConverter::create(mp3, AudioFormat{}, 1152));
    auto zeroFrames = mp3;
    zeroFrames.framesPerPacket = 0;
    auto pcm = mp3;
    pcm.formatId = fourCharCode("lpcm");
    auto noRate = mp3;
    noRate.sampleRate = 0;
    for (const auto& bad : {zeroFrames, pcm, noRate})
        EXPECT_FALSE(PacketToPcmConverter::create(bad, AudioFormat{}, 1152));
    EXPECT_FALSE(PacketToPcmConverter::create(mp3, AudioFormat{48000.0, 1, true}, 1152));
    EXPECT_FALSE(PacketToPcmConverter::create(mp3, AudioFormat{0.0, 2, true}, 1152));
}

// A remote stream's packets reach the MP3 files' decoder: packets whose headers the parser took
// but whose bodies are another file's bytes (a WAV's PCM, noise) are decoded quietly, and the
// stream goes on to the good packets after them.
TEST(PacketToPcmConverter, DamagedPacketsAreDecodedQuietlyAndTheStreamGoesOn) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    ZENTROVA_REQUIRE_TOOL("lame", "lame");
    test::TemporaryDirectory dir;
    ZENTROVA_RUN_TOOL(sox, {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", dir.file("t.wav"), "synth", "3", "sine",
                            "1000", "vol", "0.5"});
    ZENTROVA_RUN_TOOL(lame, {"lame", "--quiet", "-b", "128", dir.file("t.wav"), dir.file("t.mp3")});
    Packets packets = parseFile(dir.file("t.mp3"));
    ASSERT_GT(packets.queue.size(), 60u);
    const std::vector<uint8_t> pcm = test::readBytes(dir.file("t.wav"));
    uint32_t state = 99;
    for (size_t i = 10; i < 40; ++i) {
        std::vector<uint8_t>& packet = packets.queue[i];
        // The four header bytes stay intact, so a damaged packet still announces its true size and
        // rate.
        for (size_t b = 4; b < packet.size(); ++b) {
            state = state * 1664525u + 1013904223u;
            // Even packets get WAV bytes, odd ones noise. The modulo keeps the index inside the
            // WAV, and i * 417 gives each packet another stretch of it. The noise uses the top
            // byte because the low bits of such a generator repeat quickly.
            packet[b] = i % 2 == 0 ? pcm[(i * 417 + b) % pcm.size()] : uint8_t(state >> 24);
        }
    }
    auto converter = PacketToPcmConverter::create(packets.format, AudioFormat{44100.0, 2, true}, 1152);
    ASSERT_NE(converter, nullptr);
    PcmBuffer pcmOut(1152, 2);
    // Set up after the tools have run, so that only what is printed while decoding is captured.
    test::OutputCapture err(2), out(1);
    // Twenty packets of the tone well after the damage (each fill takes about one packet).
    std::vector<int16_t> after;
    size_t fills = 0;
    while (converter->fill(pcmOut, 1152, &Packets::next, &packets) == 0) {
        ++fills;
        if (fills > 50 && fills <= 70)
            after.insert(after.end(), pcmOut.data(), pcmOut.data() + 2 * 1152);
    }
    EXPECT_EQ(out.finish(), "");
    EXPECT_EQ(err.finish(), "");
    // Holds only if the stream got through the damage and reached at least 70 fills.
    ASSERT_EQ(after.size(), size_t(2 * 1152 * 20));
    double frequency = 0.0, rms = 0.0;
    measure(after, 0, 44100.0, frequency, rms);
    EXPECT_NEAR(frequency, 1000.0, 5.0);
    EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.05);
}
