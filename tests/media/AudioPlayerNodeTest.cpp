/*
 * Drives an audio player node and compares what it renders with decoder output, sample by sample.
 * One route places the node in a graph run by a manual engine; the other constructs it directly,
 * hands it a planar bus and calls produce. Both outputs start filled with -9, so a sample nobody
 * wrote cannot pass for silence. The started SDK and its path restriction are shared between
 * tests, so the restriction is put back after each one, while audio files are made in a temporary
 * directory that belongs to the single test.
 */
#include <zentrova/media/AudioPlayerNode.h>

#include <zentrova/builtin/ZentrovaNodeFactory.h>
#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/engines/ManualGraphRenderer.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/media/Mp3Decoder.h>
#include <zentrova/media/OggDecoder.h>

#include "../support/AllocationCounter.h"
#include "../support/CapturingLogDestination.h"
#include "MediaSdk.h"
#include "PlayerTestSupport.h"

#include <tests/support/ResultText.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// The directory behind the "@output/" prefix: a file copied here as take.wav is loaded later as
// "@output/take.wav".
std::string outputAssets() {
    return sdkPath("output");
}

// A planar bus of `channels` x `frames` at `rate`, filled with a marker a node must overwrite.
struct Bus {
    // Members are initialized in declaration order, so samples and pointers must stay declared
    // before buffer, and buffer before bus. The comma expression runs fillPointers first and then
    // yields channels; without it, buffer would be built over null channel pointers.
    Bus(unsigned channels, unsigned frames, unsigned rate)
        : samples(channels, std::vector<float>(frames, -9.0f)), pointers(channels),
          buffer((fillPointers(), channels), frames, false, rate, pointers.data()), bus(&buffer) {}
    // Aims each channel pointer at its own vector. The vectors must not be resized afterwards,
    // since a reallocation would leave the pointers dangling. The returned 0 is dropped by the
    // comma operator in the constructor.
    int fillPointers() {
        for (size_t c = 0; c < samples.size(); ++c)
            pointers[c] = samples[c].data();
        return 0;
    }
    std::vector<std::vector<float>> samples;
    // Copying a Bus would copy these addresses, which still lead into the original's samples, so
    // it is passed by reference.
    std::vector<float*> pointers;
    AudioBuffer<float> buffer;
    AudioBus bus;
};

// Interleaved samples of a planar bus's first two channels.
std::vector<float> interleavedOf(const Bus& b) {
    std::vector<float> out;
    // Frames form the outer loop and every channel of the bus the inner one, so sample c of frame
    // f lands at f * channels + c. With two channels, frame 10 occupies indexes 20 and 21.
    for (size_t f = 0; f < b.samples[0].size(); ++f)
        for (size_t c = 0; c < b.samples.size(); ++c)
            out.push_back(b.samples[c][f]);
    return out;
}

// A mono decoding spread to two interleaved channels.
std::vector<float> bothChannels(const std::vector<float>& mono) {
    // Doubles the length: {a, b} becomes {a, a, b, b}, the layout playInEngine returns, so a mono
    // decoding can be compared with stereo output directly.
    std::vector<float> out;
    for (float s : mono) {
        out.push_back(s);
        out.push_back(s);
    }
    return out;
}

// The configuration value the node reports for a key.
ZVAny configValue(ZentrovaObject& node, const std::string& key) {
    // The action answers a map from each key to a description of that entry, and the current
    // setting sits under "value" inside it. A key the node does not report makes the lookup fail
    // instead of giving a default.
    const ZVAnyMap all = ZVAny::convert<ZVAnyMap>(node.callAction("getConfiguration", {}).value());
    return all.get<ZVAnyMap>(key).at("value");
}

// A fresh fixture is built for each test, so dir and engines_ start anew every time, whereas the
// SDK started in SetUpTestSuite and the path restriction outlive a test.
class AudioPlayerNodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { startSdkOnce(); }
    void SetUp() override {
        ZENTROVA_REQUIRE_TOOL("sox", "sox");
        ASSERT_NE(ZentrovaSDK::getInstance().getAssetManager(), nullptr);
    }
    // Runs even after a failed ASSERT has ended the test body, so a test that stops with the
    // restriction on cannot make later ones refuse their temporary files.
    void TearDown() override { ZentrovaSDK::setFilePathsRestricted(false); }

    // A stereo 44.1 kHz sine WAV of `seconds` in the test's directory.
    std::string wav(const std::string& name = "s.wav", double seconds = 0.5, unsigned channels = 2) {
        // At 44100 Hz the default half second is 22050 frames, which decode to 44100 interleaved
        // stereo samples.
        return soxSineWav(dir, name, 44100, channels, seconds);
    }

    // The graph outputs of a manual engine running one player node built from `config`, for at
    // least `frames` stereo frames at 44.1 kHz in blocks of 512 (interleaved).
    std::vector<float> playInEngine(const ZVAnyMap& config, unsigned frames) {
        // Rounds up to whole blocks, so the result can be longer than requested: 23074 frames
        // become 46 blocks, or 23552 frames, and the returned vector holds 47104 samples. Callers
        // must take the length from the vector.
        frames = (frames + 511) / 512 * 512;
        // Counted up before the ids are built, so the engine and node of each call get names not
        // used earlier in the same test.
        ++engines_;
        const ZVAnyMap graph{
            {"config", ZVAny(ZVAnyMap{
                           {"nodes", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.AudioPlayer")},
                                                                      {"id", ZVAny("player-" + std::to_string(engines_))},
                                                                      {"config", ZVAny(config)}})})},
                           {"connections", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{
                                               {"sourceNode", ZVAny("player-" + std::to_string(engines_))},
                                               {"destinationNode", ZVAny("outputNode")}})})},
                       })},
        };
        ManualGraphRenderer engine("e-" + std::to_string(engines_), {{"graph", ZVAny(graph)}});
        // The input is one silent stereo block reused for each call, while the output spans the
        // whole run and keeps its -9 marker wherever the engine writes nothing.
        std::vector<float> output(size_t(frames) * 2, -9.0f), input(512 * 2, 0.0f);
        for (unsigned done = 0; done < frames; done += 512) {
            ZVAnyMap params{{"numChannels", ZVAny(2u)}, {"numFrames", ZVAny(512u)}, {"sampleRate", ZVAny(44100u)},
                            {"isInterleaved", ZVAny(true)}};
            // Only raw addresses travel in the parameters, so both vectors must outlive the call
            // and keep their size. The output address moves on by two floats per frame already
            // done: after one block it starts at sample 1024.
            params.set("inputBuffer", ZVAny(input.data()));
            params.set("outputBuffer", ZVAny(output.data() + size_t(done) * 2));
            const Result<ZVAny> result = engine.callAction("process", params);
            // ASSERT_TRUE would not compile here, because it returns without a value and this
            // function returns a vector.
            EXPECT_TRUE(result.isSuccess()) << errorOf(result);
        }
        return output;
    }

    TemporaryDirectory dir;
    int engines_ = 0;
};

} // namespace

TEST_F(AudioPlayerNodeTest, TypeInformation) {
    const NodeTypeInfo info = AudioPlayerNode::getNodeTypeInfo();
    EXPECT_EQ(info.getFQTypeName(), "Zentrova.AudioPlayer");
    EXPECT_EQ(info.displayName, "Audio Player");
    EXPECT_EQ(info.description, "AudioNode that plays the loaded audio file.");
    EXPECT_EQ(info.categories, (std::vector<std::string>{"Generation", "Music"}));
    EXPECT_EQ(info.configuration.size(), 6u);
    const ZVAnyMap stream = info.getConfiguration("stream");
    EXPECT_EQ(stream.get<std::string>("type"), "boolean");
    EXPECT_EQ(stream.get<std::string>("name"), "stream");
    // The setting is listed with no default at all, which differs from a listed default of false.
    EXPECT_FALSE(stream.hasKey("default"));
    EXPECT_EQ(info.getConfiguration("loopCrossfadeMs").get<std::string>("type"), "float");
    EXPECT_EQ(info.properties.size(), 6u);
    EXPECT_TRUE(info.getProperty("isPlaying").get<bool>("readOnly"));
    EXPECT_TRUE(info.getProperty("duration").get<bool>("readOnly"));
    EXPECT_FALSE(info.getProperty("position").get<bool>("readOnly"));
    EXPECT_EQ(info.getProperty("duration").get<std::string>("description"),
              "The duration of the loaded audio in seconds. 0 when no audio has been loaded.");
    const ZVAnyMap load = info.getAction("load");
    EXPECT_EQ(load.get<std::string>("returnType"), "boolean");
    EXPECT_EQ(load.get<std::string>("returnDescription"), "`true` on success.");
    const ZVAnyMap path = ZVAny::convert<ZVAnyMap>(ZVAny::convert<ZVAnyMap>(load.at("parameters")).at("audioFilePath"));
    EXPECT_EQ(path.get<std::string>("type"), "string");
    EXPECT_FALSE(path.get<bool>("isOptional"));
    const ZVAnyMap streamAction = info.getAction("stream");
    // Unlike load, this action declares no returnType or returnDescription, so a third entry in
    // the map would show that one had been added.
    EXPECT_EQ(streamAction.size(), 2u) << "description and parameters only";
    EXPECT_TRUE(info.events.empty());

    // Registered in its place in the built-in order.
    EXPECT_EQ(ZentrovaNodeFactory::getBuiltInNodeTypeNames().at(35), "AudioPlayer");
    EXPECT_TRUE(ZentrovaNodeFactory().hasNodeType("AudioPlayer"));
}

TEST_F(AudioPlayerNodeTest, GraphNodesPlayTheirFilesSampleBySample) {
    ZENTROVA_REQUIRE_TOOL("lame", "lame");
    ZENTROVA_REQUIRE_TOOL("oggenc", "vorbis-tools");
    const std::string stereo = wav("s.wav", 0.5);
    const std::string mp3 = lameMp3(stereo, dir.file("s.mp3"));
    const std::string ogg = oggencOgg(stereo, dir.file("s.ogg"));
    std::vector<float> mp3Samples, oggSamples;
    unsigned rate = 0, channels = 0;
    // The expected samples come from the same decoders called directly, which leaves lossy
    // encoding out of the comparison and shows only what the node and engine do to the audio.
    ASSERT_TRUE(Mp3Decoder::decode(readBytes(mp3), mp3Samples, rate, channels));
    ASSERT_EQ(channels, 2u);
    ASSERT_TRUE(OggDecoder::decode(readBytes(ogg), oggSamples, rate, channels));
    struct Case {
        const char* what;
        ZVAnyMap config;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"wav", {{"audioFilePath", ZVAny(stereo)}}, decodedWav(stereo)},
        {"streamed wav", {{"audioFilePath", ZVAny(stereo)}, {"stream", ZVAny(true)}}, decodedWav(stereo)},
        {"file:// wav", {{"audioFilePath", ZVAny("file://" + stereo)}}, decodedWav(stereo)},
        {"mp3", {{"audioFilePath", ZVAny(mp3)}}, mp3Samples},
        {"ogg (mono on both channels)", {{"audioFilePath", ZVAny(ogg)}}, bothChannels(oggSamples)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each expected vector is interleaved stereo, hence the division by two. The extra 1024
        // frames run past the end of the file, so the part after the last sample can be checked
        // for silence. For the half-second WAV that tail is 47104 - 44100 = 3004 zeros.
        const unsigned frames = unsigned(c.expected.size() / 2);
        const std::vector<float> out = playInEngine(c.config, frames + 1024);
        // Exact float equality: any gain, resampling or shift by even one frame would fail. No
        // play action is sent, since a path given in the configuration starts playback by itself.
        ASSERT_EQ(std::vector<float>(out.begin(), out.begin() + c.expected.size()), c.expected);
        EXPECT_EQ(std::vector<float>(out.begin() + c.expected.size(), out.end()),
                  std::vector<float>(out.size() - c.expected.size(), 0.0f));
    }
}

TEST_F(AudioPlayerNodeTest, ConfigurationErrorsAndWarnings) {
    CapturingLogDestination log;
    const Result<ZentrovaObject*> flac =
        ZentrovaObjectFactory::createNode(ZVAnyMap{{"type", ZVAny("Zentrova.AudioPlayer")},
                                                   {"config", ZVAny(ZVAnyMap{{"audioFilePath", ZVAny(dir.file("a.flac"))}})}},
                                          nullptr);
    ASSERT_TRUE(flac.isError());
    // The file is never created, yet the message is about the codec, so the extension is judged
    // before the file is looked for. Through the factory this arrives as an error result.
    EXPECT_EQ(flac.error().message, "Invalid codec string: flac");

    // A missing file of a known type does not stop construction: the node logs a warning and
    // remains usable, with nothing playing and a duration of 0.
    AudioPlayerNode missing(ZVAnyMap{{"audioFilePath", ZVAny(dir.file("none.mp3"))}});
    EXPECT_TRUE(log.contains("[AudioPlayerNode] Could not load audio file: " + dir.file("none.mp3")));
    EXPECT_FALSE(missing.isPlaying());
    EXPECT_EQ(ZVAny::convert<double>(missing.getValue("duration").value()), 0.0);

    // The node's own configuration, empty path and all, builds a node.
    log.clear();
    AudioPlayerNode empty(ZVAnyMap{{"audioFilePath", ZVAny("")}, {"stream", ZVAny(false)}});
    EXPECT_TRUE(log.lines().empty() || !log.contains("Could not"));
    // The reported state must be accepted by the constructor as it stands, so that a saved node
    // can be rebuilt. A source sample rate of 0 shows the copy has no source.
    const ZVAnyMap own = ZVAny::convert<ZVAnyMap>(empty.callAction("getState", {}).value()).get<ZVAnyMap>("configuration");
    EXPECT_EQ(own.get<std::string>("audioFilePath"), "");
    AudioPlayerNode copy(own);
    EXPECT_EQ(copy.getSourceSampleRate(), 0u);

    // A map cannot be converted to the boolean that stream needs, and this error leaves the
    // constructor as an exception, not as a log line.
    EXPECT_ANY_THROW(AudioPlayerNode(ZVAnyMap{{"stream", ZVAny(ZVAnyMap{})}}));
    AudioPlayerNode mp3Stream(ZVAnyMap{{"audioFilePath", ZVAny(dir.file("x.mp3"))}, {"stream", ZVAny(true)}});
    EXPECT_TRUE(log.contains("[AudioPlayerNode] Could not stream audio file: " + dir.file("x.mp3")));
}

TEST_F(AudioPlayerNodeTest, ConfiguredRegionAndLoop) {
    const std::string path = wav("one.wav", 1.0);
    AudioPlayerNode plain(ZVAnyMap{{"audioFilePath", ZVAny(path)}});
    EXPECT_TRUE(plain.isPlaying());
    // No endPosition was configured, so the one-second length of the file is reported.
    EXPECT_DOUBLE_EQ(ZVAny::convert<double>(configValue(plain, "endPosition")), 1.0) << "the duration by default";

    AudioPlayerNode looped(ZVAnyMap{{"audioFilePath", ZVAny(path)},
                                    {"isLoopingEnabled", ZVAny(true)},
                                    {"startPosition", ZVAny(0.25)},
                                    {"endPosition", ZVAny(0.5)},
                                    {"loopCrossfadeMs", ZVAny(5.0)}});
    EXPECT_TRUE(ZVAny::convert<bool>(looped.getValue("isLoopingEnabled").value()));
    EXPECT_DOUBLE_EQ(ZVAny::convert<double>(looped.getValue("startPosition").value()), 0.25);
    EXPECT_DOUBLE_EQ(ZVAny::convert<double>(looped.getValue("endPosition").value()), 0.5);
    // Five milliseconds at 44100 Hz is 220.5 frames, which cannot be kept exactly. The tolerance
    // is the length of one frame, about 0.023 ms, so either neighbouring whole number passes.
    EXPECT_NEAR(looped.getLoopCrossfade(), 5.0, 1000.0 / 44100);   // whole frames
    AudioBusFormat format(44100, 2, 512);
    ASSERT_TRUE(looped.setBusFormat(format));
    // One call asks for 44100 frames, while the region from 0.25 to 0.5 s holds 11025, so the loop
    // has to wrap several times within a single block.
    Bus bus(2, 44100, 44100);
    ASSERT_TRUE(looped.produce(bus.bus));
    EXPECT_TRUE(looped.isPlaying()) << "a second of a quarter-second loop";
    const std::vector<float> decoded = decodedWav(path);
    // Playback begins at the region's start without a seek: 0.25 * 44100 is frame 11025, whose
    // left sample has index 22050 in the interleaved decoding.
    EXPECT_EQ(bus.samples[0][0], decoded[size_t(0.25 * 44100) * 2]);
}

TEST_F(AudioPlayerNodeTest, ValuesAnsweredByTheNode) {
    const std::string path = wav("two.wav", 2.0);
    AudioPlayerNode node(ZVAnyMap{});
    EXPECT_EQ(ZVAny::convert<double>(node.getValue("duration").value()), 0.0);
    EXPECT_TRUE(node.load(path));
    EXPECT_FALSE(node.isPlaying()) << "loading by call does not start playback";
    EXPECT_DOUBLE_EQ(ZVAny::convert<double>(node.getValue("duration").value()), 2.0);

    // The type information marks this property read-only, and writing it gives an error result;
    // playback is changed through the actions.
    EXPECT_TRUE(node.setValue("isPlaying", ZVAny(true)).isError());
    ASSERT_TRUE(node.setValue("position", ZVAny(1.5)).isSuccess());
    EXPECT_DOUBLE_EQ(ZVAny::convert<double>(node.getValue("position").value()), 1.5);
    // An end beyond the two-second file is accepted and shortened, not refused, so success here
    // does not mean the value was kept as given.
    ASSERT_TRUE(node.setValue("endPosition", ZVAny(9.0)).isSuccess());
    ASSERT_TRUE(node.setValue("startPosition", ZVAny(0.5)).isSuccess());
    EXPECT_DOUBLE_EQ(ZVAny::convert<double>(configValue(node, "endPosition")), 2.0) << "held to the duration";
    EXPECT_DOUBLE_EQ(ZVAny::convert<double>(configValue(node, "startPosition")), 0.5);
    // Text is converted to the property's type, and the next conversion goes the other way,
    // reading a number as text.
    ASSERT_TRUE(node.setValue("isLoopingEnabled", ZVAny("true")).isSuccess());
    EXPECT_TRUE(node.isLoopingEnabled());
    EXPECT_EQ(ZVAny::convert<std::string>(node.getValue("numberOfOutputs").value()), "1");

    // The actions answer true even with nothing to play.
    AudioPlayerNode idle(ZVAnyMap{});
    for (const char* action : {"play", "pause", "stop"})
        EXPECT_TRUE(ZVAny::convert<bool>(idle.callAction(action, {}).value())) << action;
    EXPECT_FALSE(idle.isPlaying());
}

TEST_F(AudioPlayerNodeTest, LoadAndStreamActions) {
    CapturingLogDestination log;
    const std::string path = wav("s.wav", 0.5);
    const std::string noExtension = dir.file("raw-audio");
    std::filesystem::copy_file(path, noExtension);
    AudioPlayerNode node(ZVAnyMap{});

    // The file name has no extension to take a codec from, so the codec must be passed along.
    Result<ZVAny> loaded = node.callAction("load", {{"audioFilePath", ZVAny(noExtension)}, {"codec", ZVAny("wav")}});
    ASSERT_TRUE(loaded.isSuccess()) << errorOf(loaded);
    EXPECT_TRUE(ZVAny::convert<bool>(loaded.value()));
    EXPECT_EQ(ZVAny::convert<std::string>(configValue(node, "audioFilePath")), noExtension);
    EXPECT_FALSE(ZVAny::convert<bool>(configValue(node, "stream")));
    EXPECT_FALSE(node.isPlaying()) << "loading by action does not start playback";
    EXPECT_DOUBLE_EQ(node.getDuration(), 0.5);

    Result<ZVAny> streamed = node.callAction("stream", {{"audioFilePath", ZVAny(path)}});
    ASSERT_TRUE(streamed.isSuccess()) << errorOf(streamed);
    EXPECT_TRUE(ZVAny::convert<bool>(configValue(node, "stream")));
    streamed = node.callAction("stream", {{"audioFilePath", ZVAny(noExtension)}, {"codec", ZVAny("wav")}});
    EXPECT_TRUE(streamed.isSuccess()) << errorOf(streamed);

    // The action returns the message without the "[AudioPlayerNode]" prefix that the constructor's
    // log line carries.
    EXPECT_EQ(errorOf(node.callAction("load", {{"audioFilePath", ZVAny(dir.file("none.wav"))}})),
              "Could not load audio file: " + dir.file("none.wav"));
    EXPECT_EQ(errorOf(node.callAction("stream", {{"audioFilePath", ZVAny(dir.file("none.wav"))}})),
              "Could not stream audio file: " + dir.file("none.wav"));
    // The file exists and streamed well above when the codec came from its .wav extension, so an
    // explicit codec takes precedence over the extension.
    EXPECT_EQ(errorOf(node.callAction("stream", {{"audioFilePath", ZVAny(path)}, {"codec", ZVAny("mp3")}})),
              "Could not stream audio file: " + path);
    EXPECT_EQ(ZVAny::convert<std::string>(configValue(node, "audioFilePath")), noExtension) << "failures change nothing";

    // An undeclared codec name of the wrong case, and a missing path, throw out of the handler.
    try {
        (void)node.callAction("load", {{"audioFilePath", ZVAny(path)}, {"codec", ZVAny("WAV")}});
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        // A bad codec name leaves callAction as an exception, whereas a missing file comes back as
        // an error result, so callers have to be ready for both.
        EXPECT_STREQ(e.what(), "Invalid codec string: WAV");
    }
    EXPECT_THROW((void)node.callAction("load", {}), std::out_of_range);
}

TEST_F(AudioPlayerNodeTest, AssetPathsResolveAndThePathPolicyHolds) {
    CapturingLogDestination log;
    const std::string path = soxSineWav(dir, "unused.wav", 44100, 2, 0.25);
    // The asset directory is not the test's temporary one, so take.wav may remain from an earlier
    // run; without overwriting, copy_file would throw.
    std::filesystem::copy_file(path, outputAssets() + "/take.wav", std::filesystem::copy_options::overwrite_existing);
    const std::vector<float> decoded = decodedWav(path);

    // "@output/..." plays, from configuration and by action, loaded or streamed.
    const std::vector<float> out = playInEngine({{"audioFilePath", ZVAny("@output/take.wav")}}, 11025 + 512);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + decoded.size()), decoded);
    AudioPlayerNode node(ZVAnyMap{});
    EXPECT_TRUE(node.callAction("load", {{"audioFilePath", ZVAny("@output/take.wav")}}).isSuccess());
    EXPECT_TRUE(node.callAction("stream", {{"audioFilePath", ZVAny("@output/take.wav")}}).isSuccess());

    // Leaving the asset directories is refused, not retried as plain text.
    const std::string escape = "@output/../../etc/passwd.wav";
    EXPECT_EQ(errorOf(node.callAction("load", {{"audioFilePath", ZVAny(escape)}})), "Could not load audio file: " + escape);
    EXPECT_TRUE(log.contains("Permission denied to resolve path"));
    EXPECT_EQ(errorOf(node.callAction("stream", {{"audioFilePath", ZVAny(escape)}})),
              "Could not stream audio file: " + escape);
    // A refused path is refused before anything changes: the previous source stays.
    EXPECT_EQ(node.getSourceSampleRate(), 44100u);
    EXPECT_EQ(ZVAny::convert<std::string>(configValue(node, "audioFilePath")), "@output/take.wav");

    // While the policy is on, a path outside the asset directories is refused; assets still play.
    ZentrovaSDK::setFilePathsRestricted(true);
    log.clear();
    EXPECT_TRUE(node.callAction("load", {{"audioFilePath", ZVAny(path)}}).isError());
    EXPECT_TRUE(log.contains("Permission denied to use file path: " + path));
    EXPECT_TRUE(node.callAction("stream", {{"audioFilePath", ZVAny(path)}}).isError());
    EXPECT_TRUE(node.callAction("load", {{"audioFilePath", ZVAny("@output/take.wav")}}).isSuccess());
    // The full path of the same asset is accepted without the prefix, so the policy goes by where
    // the file lies, not by how the path is written.
    EXPECT_TRUE(node.callAction("load", {{"audioFilePath", ZVAny(outputAssets() + "/take.wav")}}).isSuccess());
}

TEST_F(AudioPlayerNodeTest, ChannelsTheNodeDoesNotRenderAreSilent) {
    CapturingLogDestination log;
    const std::string path = wav("s.wav", 0.5);
    const std::vector<float> decoded = decodedWav(path);
    AudioPlayerNode node(ZVAnyMap{{"audioFilePath", ZVAny(path)}});

    // A mono output format makes a stereo node render mono: the mean of the two channels.
    AudioBusFormat mono(44100, 1, 256);
    ASSERT_TRUE(node.setBusFormat(mono));
    EXPECT_TRUE(log.contains("Setting the node's number of channels to 1"));
    EXPECT_EQ(node.getNumberOfChannels(), 1u);
    EXPECT_EQ(mono, AudioBusFormat(44100, 1, 256)) << "the node writes nothing into the format";
    Bus one(1, 256, 44100);
    ASSERT_TRUE(node.produce(one.bus));
    // Frame 10 of the stereo decoding sits at indexes 20 and 21, and the mono sample must be their
    // mean.
    EXPECT_FLOAT_EQ(one.samples[0][10], (decoded[20] + decoded[21]) / 2);

    // A wider bus gets silence beyond the node's channels; a narrower one, or a count the node
    // cannot render, silence throughout.
    Bus three(3, 256, 44100);
    // The node still renders one channel, so channel 0 carries audio and the other two must be
    // overwritten with zeros, not left at the marker.
    ASSERT_TRUE(node.produce(three.bus));
    EXPECT_NE(three.samples[0], std::vector<float>(256, 0.0f));
    EXPECT_EQ(three.samples[1], std::vector<float>(256, 0.0f));
    EXPECT_EQ(three.samples[2], std::vector<float>(256, 0.0f));
    node.setNumberOfChannels(2);
    Bus narrow(1, 256, 44100);
    ASSERT_TRUE(node.produce(narrow.bus));
    EXPECT_EQ(narrow.samples[0], std::vector<float>(256, 0.0f));
    // The bus matches the node's count this time, so the silence comes from the count of four
    // itself and not from a mismatch.
    node.setNumberOfChannels(4);
    Bus four(4, 256, 44100);
    ASSERT_TRUE(node.produce(four.bus));
    for (const auto& channel : four.samples)
        EXPECT_EQ(channel, std::vector<float>(256, 0.0f));
    // With no buffer attached there is nothing to write, and produce still reports success.
    AudioBus unconnected;
    EXPECT_TRUE(node.produce(unconnected));
}

TEST_F(AudioPlayerNodeTest, BlocksOfAnySizeAndNoAllocationInSteadyBlocks) {
    const std::string path = wav("s.wav", 2.0);
    const std::vector<float> decoded = decodedWav(path);
    // One block beyond the scratch's 48000 frames, then a small one, sample by sample.
    AudioPlayerNode node(ZVAnyMap{{"audioFilePath", ZVAny(path)}});
    // The two blocks together take 50300 of the file's 88200 frames, so the end is never reached
    // and the join between them must show no gap or repeat.
    Bus big(2, 50000, 44100);
    ASSERT_TRUE(node.produce(big.bus));
    Bus small(2, 300, 44100);
    ASSERT_TRUE(node.produce(small.bus));
    std::vector<float> heard = interleavedOf(big);
    const std::vector<float> tail = interleavedOf(small);
    heard.insert(heard.end(), tail.begin(), tail.end());
    EXPECT_EQ(heard, std::vector<float>(decoded.begin(), decoded.begin() + heard.size()));

    for (bool streamed : {false, true}) {
        SCOPED_TRACE(streamed);
        AudioPlayerNode steady(ZVAnyMap{{"audioFilePath", ZVAny(path)}, {"stream", ZVAny(streamed)},
                                        {"isLoopingEnabled", ZVAny(true)}});
        ASSERT_TRUE(steady.produce(small.bus));
        // Created after a first block, so whatever that block allocates stays out of the count.
        // The 201 blocks ask for 60300 frames, about 1.37 s of the two-second file.
        AllocationCounter counter;
        for (int i = 0; i < 200; ++i)
            steady.produce(small.bus);
        EXPECT_EQ(counter.getAllocationCount(), 0u);
    }
}
