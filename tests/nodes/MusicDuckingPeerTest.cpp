// The music ducking node against an independent peer: sox makes a stereo 440 Hz music file and a
// mono voice file with tone bursts, a manual engine renders them through the node into a WAV, and
// sox measures the ducked stretch against the unducked one.
#include <zentrova/builtin/ZentrovaNodeFactory.h>
#include <zentrova/core/AudioBusFormatList.h>
#include <zentrova/core/AudioBusList.h>
#include <zentrova/core/ZVAnyVector.h>
#include <zentrova/engines/ManualGraphRenderer.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/AudioProcessorNode.h>
#include <zentrova/graph/NodeFactory.h>
#include <tests/support/CapturingLogDestination.h>
#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using namespace zentrova;

namespace {

// One rate serves both sides of the test: readPlanar checks every file against it and the engine
// gets it as "sampleRate", so the samples pass through without resampling.
constexpr unsigned kPeerRate = 48000;
// Frames in each engine call, 10 ms at 48000 Hz. The render loop takes whole blocks only, so a
// shorter remainder at the end of the files is not rendered.
constexpr unsigned kPeerFrames = 480;

// Test fixture node "Peer.Split": one bus of n >= 3 channels into a bus of its first two channels
// and a bus of the rest, so one caller block can carry both the music and the voice.
class SplitNode : public AudioProcessorNode {
public:
    SplitNode() : AudioProcessorNode(1, 2) {}

    static NodeTypeInfo getNodeTypeInfo() {
        NodeTypeInfo info;
        info.nodeNamespace = "Peer";
        info.type = "Split";
        info.displayName = "Split";
        return info;
    }

    // The formats run forward only: both outputs are derived from the input, whatever they held
    // before. Three channels at 48000 Hz and 480 frames become a two-channel bus and a one-channel
    // bus of the same rate and block size. An unset input, or one with fewer than three channels,
    // is refused because nothing would be left for the second bus.
    bool setBusFormats(AudioBusFormatList& inputs, AudioBusFormatList& outputs) override {
        const AudioBusFormat in = inputs.getBusFormat(0);
        if (!in.isSet() || in.numberOfChannels < 3)
            return false;
        // The list hands out references, so assigning to the returned format is what passes the
        // result back to the caller.
        outputs.getBusFormat(0) = AudioBusFormat(in.sampleRate, 2, in.numberOfFrames);
        outputs.getBusFormat(1) = AudioBusFormat(in.sampleRate, in.numberOfChannels - 2, in.numberOfFrames);
        return true;
    }

    // The loops are bounded by each output's own size and not checked against the input, so they
    // rely on the formats agreed in setBusFormats. A bus without a buffer on either side is
    // skipped and its output is left as it was.
    bool process(AudioBusList& inputs, AudioBusList& outputs) noexcept override {
        const AudioBuffer<float>* in = inputs.getBus(0).getBuffer();
        for (unsigned bus = 0; bus < 2; ++bus) {
            AudioBuffer<float>* out = outputs.getBus(bus).getBuffer();
            if (in == nullptr || out == nullptr)
                continue;
            // The source channel is bus * 2 + c: bus 0 reads channels 0 and 1, and bus 1 starts at
            // channel 2, which is the voice in this test.
            for (unsigned c = 0; c < out->getNumberOfChannels(); ++c)
                for (unsigned f = 0; f < out->getNumberOfFrames(); ++f)
                    out->setSample(c, f, in->getSample(bus * 2 + c, f));
        }
        return true;
    }
};

// Test fixture node "Peer.Pad": its input bus plus one silent channel, so a stereo result fits the
// caller's three-channel output (the manual engine gives input and output one channel count).
class PadNode : public AudioProcessorNode {
public:
    PadNode() : AudioProcessorNode(1, 1) {}

    static NodeTypeInfo getNodeTypeInfo() {
        NodeTypeInfo info;
        info.nodeNamespace = "Peer";
        info.type = "Pad";
        info.displayName = "Pad";
        return info;
    }

    // Works from whichever side is known, the output first: a set output of 3 channels makes the
    // input 2, overwriting any format the input had. Otherwise a set input of 2 channels makes the
    // output 3. An output of one channel cannot lead, since the input would have none. With
    // neither side usable the negotiation fails.
    bool setBusFormats(AudioBusFormatList& inputs, AudioBusFormatList& outputs) override {
        AudioBusFormat& in = inputs.getBusFormat(0);
        AudioBusFormat& out = outputs.getBusFormat(0);
        if (out.isSet() && out.numberOfChannels >= 2)
            in = AudioBusFormat(out.sampleRate, out.numberOfChannels - 1, out.numberOfFrames);
        else if (in.isSet())
            out = AudioBusFormat(in.sampleRate, in.numberOfChannels + 1, in.numberOfFrames);
        return in.isSet() && out.isSet();
    }

    bool process(AudioBusList& inputs, AudioBusList& outputs) noexcept override {
        const AudioBuffer<float>* in = inputs.getBus(0).getBuffer();
        AudioBuffer<float>* out = outputs.getBus(0).getBuffer();
        if (out == nullptr)
            return true;
        // Clearing comes before copying because the loop below writes only as many channels as the
        // input has. The extra last channel stays silent this way, and so does the whole block
        // when no input buffer is connected.
        out->clear();
        if (in != nullptr)
            for (unsigned c = 0; c < in->getNumberOfChannels(); ++c)
                for (unsigned f = 0; f < in->getNumberOfFrames(); ++f)
                    out->setSample(c, f, in->getSample(c, f));
        return true;
    }
};

// Makes the two fixture nodes available to the graph description, which names them as "Peer.Split"
// and "Peer.Pad". The prefix returned here has to match the nodeNamespace in both type infos.
class PeerNodeFactory : public NodeFactory {
public:
    PeerNodeFactory() {
        // The creators ignore the configuration map, as neither fixture node has settings.
        registerNode(SplitNode::getNodeTypeInfo(),
                     [](const ZVAnyMap&) -> std::unique_ptr<Node> { return std::make_unique<SplitNode>(); });
        registerNode(PadNode::getNodeTypeInfo(),
                     [](const ZVAnyMap&) -> std::unique_ptr<Node> { return std::make_unique<PadNode>(); });
    }
    std::string getNodeTypePrefix() const override { return "Peer"; }
};

// Planar float samples of a sound file, through libsndfile.
std::vector<std::vector<float>> readPlanar(const std::string& path) {
    // libsndfile expects the format field to be zero when a file is opened for reading, hence the
    // braces.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    // EXPECT_NE records the failure but does not stop, and ASSERT_NE cannot be used in a function
    // that returns a value. The empty result then fails the caller's check of the channel count.
    if (file == nullptr)
        return {};
    std::vector<float> interleaved(static_cast<size_t>(info.frames) * info.channels);
    // This call counts in frames, not single samples, so the buffer holds frames times channels
    // values. Integer files such as the 16-bit ones here arrive scaled to the range -1 to 1.
    sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    EXPECT_EQ(info.samplerate, static_cast<int>(kPeerRate));
    std::vector<std::vector<float>> planar(info.channels, std::vector<float>(info.frames));
    // Interleaved order puts all channels of one frame side by side: in a stereo file, frame 3 of
    // channel 1 is at index 3 * 2 + 1 = 7.
    for (sf_count_t f = 0; f < info.frames; ++f)
        for (int c = 0; c < info.channels; ++c)
            planar[c][f] = interleaved[f * info.channels + c];
    return planar;
}

// The length is taken from the left channel, so the right one must hold at least as many samples.
// The function returns void because ASSERT_NE requires it; a failed open leaves only this
// function, not the calling test.
void writeStereo(const std::string& path, const std::vector<float>& left, const std::vector<float>& right) {
    SF_INFO info{};
    info.samplerate = kPeerRate;
    info.channels = 2;
    // Float samples keep the rendered values as they are, so no rounding to 16 bits enters the
    // level measurement.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> interleaved(left.size() * 2);
    for (size_t f = 0; f < left.size(); ++f) {
        interleaved[2 * f] = left[f];
        interleaved[2 * f + 1] = right[f];
    }
    EXPECT_EQ(sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(left.size())),
              static_cast<sf_count_t>(left.size()));
    // Closing completes the WAV header and the data on disk, which must happen before sox opens
    // the file.
    sf_close(file);
}

// "RMS lev dB" (overall column) of `sox FILE -n trim START LENGTH stats`.
double soxRmsDb(const std::string& path, const std::string& start, const std::string& length) {
    // The sox stats effect prints its table to standard error, so the text is parsed from r.err;
    // "-n" means that no output file is written.
    const test::ToolResult r = test::runTool({"sox", path, "-n", "trim", start, length, "stats"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.err);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind with position 0 can match only at the start of the line, which makes it a prefix
        // test.
        if (line.rfind("RMS lev dB", 0) == 0) {
            // The label is 10 characters long. The first number after it is the overall value;
            // columns for single channels follow it in a stereo file.
            std::istringstream rest(line.substr(10));
            double value = NAN;
            rest >> value;
            return value;
        }
    }
    // Without the expected line the result is NaN, and EXPECT_NEAR fails on NaN because no
    // comparison with it holds, so a missing measurement cannot pass as a level.
    return NAN;
}

ZVAnyMap peerConnection(const char* from, unsigned fromBus, const char* to, unsigned toBus) {
    return ZVAnyMap{{"sourceNode", ZVAny(from)},
                    {"sourceBusIndex", ZVAny(fromBus)},
                    {"destinationNode", ZVAny(to)},
                    {"destinationBusIndex", ZVAny(toBus)}};
}

} // namespace

TEST(MusicDuckingPeer, SteadyDuckedStretchLies12Point25DecibelsBelowTheMusic) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    ZentrovaSDK::markInitializedForTesting();
    ZentrovaObjectFactory::addNodeFactory(std::make_shared<ZentrovaNodeFactory>()); // dropped when present
    // Must come before the engine is built, since the graph given to its constructor uses the two
    // Peer types.
    ZentrovaObjectFactory::addNodeFactory(std::make_shared<PeerNodeFactory>());

    test::CapturingLogDestination log(LogLevel::Warning);
    test::TemporaryDirectory dir;
    const std::string music = dir.file("music.wav"), voice = dir.file("voice.wav"),
                      rendered = dir.file("out.wav");
    // Music: 8 s of a stereo 440 Hz tone. Voice: silence to 1 s, bursts at 1.0-2.5 s and 3.0-4.0 s
    // (the gap is shorter than the 2 s hold), then silence.
    ZENTROVA_RUN_TOOL(m, {"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", music, "synth", "8", "sine",
                          "440", "vol", "0.5"});
    // The padding makes this part 1 + 1.5 + 0.5 = 3 s long, so the second burst, at the very start
    // of the next file, begins at 3.0 s.
    ZENTROVA_RUN_TOOL(b1, {"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", dir.file("b1.wav"), "synth",
                           "1.5", "sine", "300", "vol", "0.5", "pad", "1", "0.5"});
    // One second of tone and 4 s of silence give 5 s, which brings the joined voice file to the 8
    // s of the music.
    ZENTROVA_RUN_TOOL(b2, {"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", dir.file("b2.wav"), "synth",
                           "1", "sine", "300", "vol", "0.5", "pad", "0", "4"});
    // Given several inputs, sox joins them end to end by default.
    ZENTROVA_RUN_TOOL(v, {"sox", dir.file("b1.wav"), dir.file("b2.wav"), voice});

    const auto musicSamples = readPlanar(music);
    const auto voiceSamples = readPlanar(voice);
    ASSERT_EQ(musicSamples.size(), 2u);
    ASSERT_EQ(voiceSamples.size(), 1u);
    const size_t total = std::min(musicSamples[0].size(), voiceSamples[0].size());
    // Allows the files to be at most one block short of 8 s, that is 384000 - 480 = 383520 frames.
    ASSERT_GE(total, 8u * kPeerRate - kPeerFrames);

    // The caller's three channels go through the split, which feeds the music to bus 0 of the
    // ducking node and the voice to bus 1. The ducked stereo result is padded back to three
    // channels for the output.
    const ZVAnyMap graph{
        {"id", ZVAny("ducking")},
        {"config",
         ZVAny(ZVAnyMap{
             {"maxNumberOfChannels", ZVAny(3)},
             {"nodes", ZVAny(ZVAnyVector{
                           ZVAny(ZVAnyMap{{"type", ZVAny("Peer.Split")}, {"id", ZVAny("split")}}),
                           ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.MusicDucking")}, {"id", ZVAny("duck")}}),
                           ZVAny(ZVAnyMap{{"type", ZVAny("Peer.Pad")}, {"id", ZVAny("pad")}})})},
             {"connections", ZVAny(ZVAnyVector{ZVAny(peerConnection("inputNode", 0, "split", 0)),
                                               ZVAny(peerConnection("split", 0, "duck", 0)),
                                               ZVAny(peerConnection("split", 1, "duck", 1)),
                                               ZVAny(peerConnection("duck", 0, "pad", 0)),
                                               ZVAny(peerConnection("pad", 0, "outputNode", 0))})},
         })},
    };
    ManualGraphRenderer engine("duckingPeer", {{"graph", ZVAny(graph)}});
    ASSERT_TRUE(ZVAny::convert<bool>(engine.getValue("isRunning").value()));

    // One vector per channel. They are never resized, so the pointers collected below stay valid
    // for every block.
    std::vector<float> in0(kPeerFrames), in1(kPeerFrames), in2(kPeerFrames), out0(kPeerFrames),
        out1(kPeerFrames), out2(kPeerFrames);
    float* inputs[] = {in0.data(), in1.data(), in2.data()};
    float* outputs[] = {out0.data(), out1.data(), out2.data()};
    ZVAnyMap params{
        {"numChannels", ZVAny(3u)}, {"numFrames", ZVAny(kPeerFrames)}, {"sampleRate", ZVAny(kPeerRate)}};
    // The value passed is the table of channel pointers, cast to a plain float pointer to fit into
    // the ZVAny. It is set once; each block only changes the samples behind it.
    params.set("inputBuffer", ZVAny(reinterpret_cast<float*>(inputs)));
    params.set("outputBuffer", ZVAny(reinterpret_cast<float*>(outputs)));
    std::vector<float> left, right;
    for (size_t first = 0; first + kPeerFrames <= total; first += kPeerFrames) {
        std::copy_n(musicSamples[0].begin() + first, kPeerFrames, in0.begin());
        std::copy_n(musicSamples[1].begin() + first, kPeerFrames, in1.begin());
        std::copy_n(voiceSamples[0].begin() + first, kPeerFrames, in2.begin());
        const Result<ZVAny> processed = engine.callAction("process", params);
        // Both parts are needed: the action can succeed and still return false. On failure the
        // message gives the first frame of the block and the last captured warning, if there is
        // one.
        ASSERT_TRUE(processed.isSuccess() && ZVAny::convert<bool>(processed.value()))
            << "block at " << first << (log.lines().empty() ? "" : log.lines().back().second);
        // Only the first two channels are kept; the third is the silence added by the pad node.
        left.insert(left.end(), out0.begin(), out0.end());
        right.insert(right.end(), out1.begin(), out1.end());
    }
    writeStereo(rendered, left, right);

    // Unducked before the voice; steady (attack over, hold running) from 1.5 s to 5.5 s.
    const double unducked = soxRmsDb(rendered, "0.2", "0.6");
    // Covers 2 s to 5 s, including the 0.5 s gap between the bursts, so a release during that gap
    // would raise the level and fail the test.
    const double ducked = soxRmsDb(rendered, "2", "3");
    // The same stretch of the source file, which gives the level the music has without the graph.
    const double original = soxRmsDb(music, "2", "3");
    EXPECT_NEAR(unducked, original, 0.01) << "no voice, no ducking";
    // A drop of 12.25 dB is an amplitude factor of about 0.244.
    EXPECT_NEAR(unducked - ducked, 12.25, 0.05);
    // After the hold and the 0.28 s release (4 s + 2 s + 0.28 s) the music is back.
    EXPECT_NEAR(soxRmsDb(rendered, "6.5", "1"), original, 0.01);
}
