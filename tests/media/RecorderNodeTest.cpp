#include <zentrova/media/RecorderNode.h>

#include <zentrova/media/AudioEncoder.h>
#include <zentrova/media/RecordingEncoder.h>

#include <zentrova/core/AudioBus.h>
#include <zentrova/core/AudioBusFormat.h>
#include <zentrova/core/FileSystem.h>
#include <zentrova/core/KeptRecording.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/core/WavFileWriter.h>
#include <zentrova/engines/AssetManager.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/builtin/ZentrovaNodeFactory.h>
#include <zentrova/objects/ZentrovaRuntime.h>

#include "../support/AllocationCounter.h"
#include "../support/BindMount.h"
#include "../support/CapturingLogDestination.h"
#include "MediaSdk.h"
#include "OggPages.h"
#include "PlayerTestSupport.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>

using namespace zentrova;
using namespace zentrova::test;

namespace {

// Planar samples of a fixed shape viewed as one bus, filled from interleaved samples.
struct RecorderBlock {
    RecorderBlock(unsigned channels, unsigned frames, unsigned rate)
        : storage(channels, std::vector<float>(frames, 0.0f)), pointers(channels),
          buffer((fillPointers(), channels), frames, false, rate, pointers.data()), bus(&buffer) {}
    int fillPointers() {
        for (size_t c = 0; c < storage.size(); ++c)
            pointers[c] = storage[c].data();
        return 0;
    }
    // Frames [first, first + frames) of an interleaved signal with this block's channel count.
    void load(const std::vector<float>& interleaved, size_t first) {
        const size_t channels = storage.size();
        for (size_t f = 0; f < storage[0].size(); ++f)
            for (size_t c = 0; c < channels; ++c)
                storage[c][f] = interleaved[(first + f) * channels + c];
    }
    std::vector<std::vector<float>> storage;
    std::vector<float*> pointers;
    AudioBuffer<float> buffer;
    AudioBus bus;
};

std::vector<float> rawFloats(const std::string& path) {
    const std::vector<uint8_t> bytes = readBytes(path);
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

ZVAnyMap recorderConfig(unsigned channels, unsigned recordingRate) {
    return ZVAnyMap{{"numberOfRecordedChannels", ZVAny(channels)}, {"recordingSampleRate", ZVAny(recordingRate)}};
}

// The recorder deletes its temporary file once it is saved: a second name for it beside it, made while it
// records, keeps what it held.
std::string keepTemporaryFile(const RecorderNode& recorder) {
    const std::string name = recorder.getTemporaryFilePath() + ".kept";
    std::filesystem::remove(name);
    std::filesystem::create_hard_link(recorder.getTemporaryFilePath(), name);
    return name;
}

// Records an interleaved signal in non-real-time mode, block by block at `rate`, and stops into
// path; `raw`, when given, receives the temporary file's samples.
bool recordSignal(RecorderNode& recorder, const std::vector<float>& signal, unsigned channels, unsigned rate,
                  unsigned blockFrames, const std::string& path, Codec codec = Codec::WAV,
                  std::vector<float>* raw = nullptr) {
    AudioBusFormat format(rate, channels, blockFrames);
    EXPECT_TRUE(recorder.setBusFormat(format));
    recorder.setIsRealtime(false);
    recorder.start();
    const std::string kept = keepTemporaryFile(recorder);
    RecorderBlock block(channels, blockFrames, rate);
    const size_t frames = signal.size() / channels;
    for (size_t first = 0; first + blockFrames <= frames; first += blockFrames) {
        block.load(signal, first);
        recorder.consume(block.bus);
    }
    const bool written = recorder.stop(path, codec);
    EXPECT_FALSE(recorder.getIsRecording());
    // Deleted once saved; kept while its file could not be written.
    EXPECT_EQ(filesystem::FileSystem::fileExists(recorder.getTemporaryFilePath()), recorder.hasUnsavedRecording());
    if (raw != nullptr)
        *raw = rawFloats(kept);
    std::filesystem::remove(kept);
    return written;
}

// Records every frame of an interleaved signal at `rate` in the given mode, the last block
// shorter when the block length does not divide it, and stops into path; `raw` as above.
bool recordWhole(RecorderNode& recorder, const std::vector<float>& signal, unsigned channels, unsigned rate,
                 unsigned blockFrames, bool realtime, const std::string& path, std::vector<float>* raw = nullptr) {
    AudioBusFormat format(rate, channels, blockFrames);
    EXPECT_TRUE(recorder.setBusFormat(format));
    recorder.setIsRealtime(realtime);
    recorder.start();
    const std::string kept = keepTemporaryFile(recorder);
    const size_t frames = signal.size() / channels;
    for (size_t first = 0; first < frames; first += blockFrames) {
        RecorderBlock block(channels, static_cast<unsigned>(std::min<size_t>(blockFrames, frames - first)),
                            rate);
        block.load(signal, first);
        recorder.consume(block.bus);
    }
    const bool written = recorder.stop(path, Codec::WAV);
    if (raw != nullptr)
        *raw = rawFloats(kept);
    std::filesystem::remove(kept);
    return written;
}

// Lines of the log that match the pattern (std::regex_search).
size_t linesMatching(const CapturingLogDestination& log, const std::string& pattern) {
    const std::regex expression(pattern);
    size_t lines = 0;
    for (const auto& [level, message] : log.lines())
        lines += std::regex_search(message, expression);
    return lines;
}

// Positive-going zero crossings per second of one channel: the frequency of a clean sine.
double channelFrequencyOf(const std::vector<float>& interleaved, unsigned channels, unsigned channel,
                          unsigned rate) {
    size_t crossings = 0;
    const size_t frames = interleaved.size() / channels;
    for (size_t f = 1; f < frames; ++f)
        if (interleaved[(f - 1) * channels + channel] < 0.0f && interleaved[f * channels + channel] >= 0.0f)
            ++crossings;
    return double(crossings) * rate / double(frames);
}

class RecorderNodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { startSdkOnce(); }
    void TearDown() override { ZentrovaSDK::setFilePathsRestricted(false); }
    TemporaryDirectory dir;
};

} // namespace

TEST_F(RecorderNodeTest, TypeInformationAndRegistration) {
    const NodeTypeInfo info = RecorderNode::getNodeTypeInfo();
    EXPECT_EQ(info.getFQTypeName(), "Zentrova.Recorder");
    EXPECT_EQ(info.description, "Records the incoming audio data to a file.");
    EXPECT_EQ(info.categories, (std::vector<std::string>{"Utility", "Audio Processing"}));
    EXPECT_EQ(info.getConfiguration("numberOfRecordedChannels").get<int>("default"), 2);
    EXPECT_EQ(info.getConfiguration("numberOfRecordedChannels").get<int>("min"), 1);
    EXPECT_EQ(info.getConfiguration("recordingSampleRate").get<int>("default"), 0);
    EXPECT_EQ(info.getProperty("outputFilePath").get<std::string>("default"), "@output/recording.wav");
    EXPECT_FALSE(info.getProperty("outputFilePath").get<bool>("readOnly"));
    EXPECT_EQ(info.getAction("stop").get<std::string>("returnType"), "boolean");
    EXPECT_TRUE(info.events.empty());
    EXPECT_EQ(ZentrovaNodeFactory::getBuiltInNodeTypeNames().at(36), "Recorder");
    EXPECT_TRUE(ZentrovaNodeFactory().hasNodeType("Recorder"));
}

TEST_F(RecorderNodeTest, ConfigurationOutOfRangeIsRefusedNamingTheKey) {
    struct Case {
        const char* key;
        ZVAny value;
        bool accepted;
    };
    const Case cases[] = {
        {"numberOfRecordedChannels", ZVAny(0), false},   {"numberOfRecordedChannels", ZVAny(65), true},
        {"numberOfRecordedChannels", ZVAny(-1), false},  {"numberOfRecordedChannels", ZVAny(1), true},
        {"numberOfRecordedChannels", ZVAny(64), true},   {"recordingSampleRate", ZVAny(999), false},
        // As many channels as the WAV file every take is saved as holds (WideRecordingsKeepEveryChannel).
        {"numberOfRecordedChannels", ZVAny(1024), true}, {"numberOfRecordedChannels", ZVAny(1025), false},
        {"numberOfRecordedChannels", ZVAny(4294967295u), false},
        {"recordingSampleRate", ZVAny(0), true},         {"recordingSampleRate", ZVAny(1000), true},
        {"recordingSampleRate", ZVAny(768000), true},
        // Above the usual rates: taken, with a warning (HostValuesTest).
        {"recordingSampleRate", ZVAny(768001), true},    {"recordingSampleRate", ZVAny(4294967295u), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + ZVAny::convert<std::string>(c.value));
        if (c.accepted) {
            EXPECT_NO_THROW(RecorderNode(ZVAnyMap{{c.key, c.value}}));
            continue;
        }
        try {
            RecorderNode node(ZVAnyMap{{c.key, c.value}});
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
        }
    }
    // Through the factory the graph gets the message.
    ZentrovaNodeFactory factory;
    EXPECT_THROW(factory.createNode("Recorder", {{"numberOfRecordedChannels", ZVAny(1025)}}), std::invalid_argument);
    try {
        RecorderNode node(ZVAnyMap{{"numberOfRecordedChannels", ZVAny(2000)}});
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "numberOfRecordedChannels of 2000 cannot be recorded: a recording is saved as a WAV "
                               "file, and a WAV file holds at most 1024 channels, not 2000");
    }
}

TEST_F(RecorderNodeTest, TemporaryFileIsNamedPerRecorderAndDeletedAtStop) {
    std::string first;
    {
        RecorderNode a(ZVAnyMap{});
        RecorderNode b(ZVAnyMap{});
        first = a.getTemporaryFilePath();
        const std::string prefix = sdkPath("tmp") + "/tmp_recording_" + std::to_string(::getpid()) + "_";
        ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
        const unsigned na = std::stoul(first.substr(prefix.size()));
        const unsigned nb = std::stoul(b.getTemporaryFilePath().substr(prefix.size()));
        EXPECT_EQ(nb, na + 1);
        EXPECT_FALSE(filesystem::FileSystem::fileExists(first)) << "absent until the first start";

        const std::vector<float> signal = sineFloats(4800, 2, 48000);
        std::vector<float> raw;
        ASSERT_TRUE(recordSignal(a, signal, 2, 48000, 480, dir.file("a.wav"), Codec::WAV, &raw));
        // Recording at the input rate keeps the samples exactly, interleaved, without a header.
        EXPECT_EQ(raw, signal);
        unsigned rate = 0, channels = 0;
        const std::vector<float> decoded = decodedWav(dir.file("a.wav"), &rate, &channels);
        EXPECT_EQ(rate, 48000u);
        EXPECT_EQ(channels, 2u);
        ASSERT_EQ(decoded.size(), signal.size());
        for (size_t i = 0; i < signal.size(); ++i)
            ASSERT_NEAR(decoded[i], signal[i], 1.0 / 32000) << i;

        // A second recording starts from an empty file of the same name.
        const std::vector<float> shorter = sineFloats(960, 2, 48000, 1000.0);
        ASSERT_TRUE(recordSignal(a, shorter, 2, 48000, 480, dir.file("a2.wav"), Codec::WAV, &raw));
        EXPECT_EQ(raw, shorter);
        EXPECT_FALSE(filesystem::FileSystem::fileExists(first));
    }
    EXPECT_FALSE(filesystem::FileSystem::fileExists(first));
}

// A stop always stops. A stop whose final file cannot be written (no such folder, a codec without
// an encoder) answers the cause and keeps the recording in its temporary file, and a later stop
// into a file it can write saves it whole. A node destroyed while it records, or before a stop
// could save what it holds, saves nothing but deletes nothing either: the recording is kept under
// a name of its own beside the temporary file, and one log line names it, its length and where it
// is. Either mode, the writer thread running in real time.
TEST_F(RecorderNodeTest, ARecordingNoStopCouldSaveIsKeptUntilAStopSavesItOrTheNodeGoes) {
    struct Case {
        const char* what;
        bool realtime;
        std::string path; // "" for no stop: the node is destroyed while it records
        Codec codec;
        bool savedLater;  // a second stop into a writable file, before the node goes
    };
    const Case cases[] = {
        {"unwritable output", false, dir.file("missing/x.wav"), Codec::WAV, true},
        {"unwritable output, real time", true, dir.file("missing/x.wav"), Codec::WAV, true},
        {"no encoder", false, dir.file("x.apple"), Codec::APPLE, true},
        {"unwritable output, never saved", true, dir.file("missing/x.wav"), Codec::WAV, false},
        {"destroyed while recording", false, "", Codec::WAV, false},
        {"destroyed while recording, real time", true, "", Codec::WAV, false},
    };
    const std::string folder = dir.file("recordings");
    std::filesystem::create_directories(folder);
    const std::string savedTemporary = ZentrovaRuntime::getTemporaryDirectoryPath();
    ZentrovaRuntime::setTemporaryDirectoryPath(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CapturingLogDestination log;
        std::string temporary;
        {
            RecorderNode recorder(recorderConfig(1, 0));
            temporary = recorder.getTemporaryFilePath();
            AudioBusFormat format(48000, 1, 480);
            recorder.setBusFormat(format);
            recorder.setIsRealtime(c.realtime);
            recorder.start();
            RecorderBlock block(1, 480, 48000);
            std::fill(block.storage[0].begin(), block.storage[0].end(), 0.5f);
            for (int i = 0; i < 10; ++i)
                recorder.consume(block.bus);
            EXPECT_TRUE(filesystem::FileSystem::fileExists(temporary));
            if (!c.path.empty()) {
                EXPECT_FALSE(recorder.stop(c.path, c.codec));
                EXPECT_FALSE(recorder.getIsRecording()) << "stopped all the same";
                EXPECT_TRUE(recorder.hasUnsavedRecording());
                EXPECT_EQ(std::filesystem::file_size(temporary), 4800u * sizeof(float)) << "kept after the stop";
                EXPECT_FALSE(std::filesystem::exists(c.path));
                EXPECT_EQ(linesMatching(log, "Could not save recording"), 1u) << "one detailed line";
                EXPECT_FALSE(log.contains("Could not save output file.")) << "every failure names its file";
                EXPECT_TRUE(log.contains("[RecorderNode] Could not save recording to " + c.path + ": ")) ;
                EXPECT_TRUE(log.contains("; the recording (0.10 s) is kept in " + temporary +
                                         " until a stop saves it or the next start"));
                recorder.consume(block.bus); // not recorded: the recording has ended
                if (c.savedLater) {
                    EXPECT_TRUE(recorder.stop(dir.file("later.wav"), Codec::WAV));
                    const std::vector<float> saved = decodedWav(dir.file("later.wav"));
                    ASSERT_EQ(saved.size(), 4800u);
                    for (const float sample : saved)
                        ASSERT_NEAR(sample, 0.5f, 1.0 / 32000);
                    EXPECT_FALSE(recorder.hasUnsavedRecording());
                    EXPECT_FALSE(filesystem::FileSystem::fileExists(temporary)) << "deleted once saved";
                }
            }
        }
        EXPECT_FALSE(filesystem::FileSystem::fileExists(temporary));
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            left.push_back(entry.path().string());
        if (c.savedLater) {
            EXPECT_TRUE(left.empty()) << "nothing left in the temporary folder";
            EXPECT_EQ(linesMatching(log, "was not saved"), 0u);
            continue;
        }
        ASSERT_EQ(left.size(), 1u);
        const std::optional<filesystem::KeptRecording> kept = filesystem::KeptRecording::atPath(left[0]);
        ASSERT_TRUE(kept.has_value()) << left[0];
        const std::vector<float> samples = rawFloats(left[0]);
        ASSERT_EQ(samples.size(), 4800u);
        for (const float sample : samples)
            ASSERT_EQ(sample, 0.5f);
        const std::string notSaved = "(0.10 s, for @output/recording.wav) was not saved: the node was destroyed ";
        const std::string where = "; it is kept in " + kept->describe() + ".";
        if (c.path.empty())
            EXPECT_TRUE(log.contains(notSaved + "while it recorded" + where)) << c.what;
        else
            EXPECT_TRUE(log.contains(notSaved + "before a stop could save it" + where));
        EXPECT_EQ(linesMatching(log, "was not saved"), 1u);
        std::filesystem::remove(left[0]);
    }
    ZentrovaRuntime::setTemporaryDirectoryPath(savedTemporary);
}

// A start after a stop that could not save (an unwritable destination) never empties the take
// that waits: it is first kept under a name of its own, whole, and a line says where; the new
// recording then has the temporary file to itself. Either mode.
TEST_F(RecorderNodeTest, AStartKeepsTheTakeAFailedStopLeftWaiting) {
    const std::string folder = dir.file("recordings");
    std::filesystem::create_directories(folder);
    const std::string savedTemporary = ZentrovaRuntime::getTemporaryDirectoryPath();
    ZentrovaRuntime::setTemporaryDirectoryPath(folder);
    for (const bool realtime : {false, true}) {
        SCOPED_TRACE(realtime ? "real time" : "not real time");
        CapturingLogDestination log;
        RecorderNode recorder(recorderConfig(1, 0));
        recorder.setObjectID("take");
        const auto record = [&recorder, realtime](float value) {
            AudioBusFormat format(48000, 1, 480);
            recorder.setBusFormat(format);
            recorder.setIsRealtime(realtime);
            const Result<ZVAny> started = recorder.callAction("start", {});
            EXPECT_TRUE(started.isSuccess()) << started.error().message;
            RecorderBlock block(1, 480, 48000);
            std::fill(block.storage[0].begin(), block.storage[0].end(), value);
            for (int i = 0; i < 10; ++i)
                recorder.consume(block.bus);
        };
        record(0.5f);
        ASSERT_TRUE(recorder.setValue("outputFilePath", ZVAny(dir.file("missing/x.wav"))).isSuccess());
        ASSERT_TRUE(recorder.callAction("stop", {}).isError());
        ASSERT_TRUE(recorder.hasUnsavedRecording());

        record(0.25f);
        std::vector<std::string> kept;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (filesystem::KeptRecording::isFileName(entry.path().filename().string()))
                kept.push_back(entry.path().string());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(rawFloats(kept[0]), std::vector<float>(4800, 0.5f)) << "the waiting take, whole";
        const std::optional<filesystem::KeptRecording> described = filesystem::KeptRecording::atPath(kept[0]);
        ASSERT_TRUE(described.has_value());
        EXPECT_TRUE(log.contains("[RecorderNode] A new recording started: the unsaved recording of recorder take "
                                 "(0.10 s, for " + dir.file("missing/x.wav") + ") is kept in " +
                                 described->describe() + "."));

        ASSERT_TRUE(recorder.stop(dir.file("new.wav"), Codec::WAV));
        EXPECT_EQ(decodedWav(dir.file("new.wav")).size(), 4800u);
        EXPECT_EQ(rawFloats(kept[0]), std::vector<float>(4800, 0.5f)) << "untouched by the new recording";
        std::filesystem::remove(kept[0]);
    }
    ZentrovaRuntime::setTemporaryDirectoryPath(savedTemporary);
}

// A real-time recording loses the blocks its ring has no room for whole, and keeps their place as
// silence of their length: the audio after them keeps its time, to the frame. The stop saves the
// recording and answers false, the action "stop" an error naming the seconds dropped and why; the
// run of drops is logged once. The next recording counts from 0.
TEST_F(RecorderNodeTest, FramesTheRingHadNoRoomForKeepTheirPlaceAsSilence) {
    CapturingLogDestination log;
    RecorderNode recorder(recorderConfig(1, 0));
    const std::string path = dir.file("lost.wav");
    ASSERT_TRUE(recorder.setValue("outputFilePath", ZVAny(path)).isSuccess());
    AudioBusFormat format(48000, 1, 48000);
    recorder.setBusFormat(format);
    ASSERT_TRUE(recorder.callAction("start", {}).isSuccess());
    EXPECT_EQ(recorder.getRingFrames(), RecorderNode::RING_FRAMES);
    RecorderBlock second(1, 48000, 48000);
    std::fill(second.storage[0].begin(), second.storage[0].end(), 0.5f);
    RecorderBlock tooLong(1, RecorderNode::RING_FRAMES + 1, 48000);
    std::fill(tooLong.storage[0].begin(), tooLong.storage[0].end(), 0.25f);
    recorder.consume(second.bus);
    recorder.consume(tooLong.bus);
    recorder.consume(second.bus);
    recorder.consume(tooLong.bus); // the last, with no block after it
    const Result<ZVAny> stopped = recorder.callAction("stop", {});
    ASSERT_TRUE(stopped.isError());
    EXPECT_EQ(stopped.error().message, "Saved recording to " + path +
                                           " with silence in place of lost audio: 6.00 s of audio were dropped (the "
                                           "recording ring had no room for them)");
    EXPECT_EQ(recorder.getDroppedFrameCount(), 288002u);
    EXPECT_EQ(linesMatching(log, "Dropped"), 1u) << "one line for the run of drops";
    EXPECT_TRUE(log.contains("[RecorderNode] Dropped 288002 frames: the recording ring had no room for them "
                             "(288002 in this recording); they are kept as silence."));
    std::vector<float> expected(48000, 0.5f);
    expected.resize(48000 + 144001, 0.0f);
    expected.resize(96000 + 144001, 0.5f);
    expected.resize(96000 + 288002, 0.0f);
    const std::vector<float> saved = decodedWav(path);
    ASSERT_EQ(saved.size(), expected.size());
    for (size_t f = 0; f < saved.size(); ++f)
        ASSERT_NEAR(saved[f], expected[f], 1.0 / 32000) << f;
    recorder.start();
    recorder.consume(second.bus);
    ASSERT_TRUE(recorder.stop(dir.file("whole.wav"), Codec::WAV));
    EXPECT_EQ(recorder.getDroppedFrameCount(), 0u);
    EXPECT_FALSE(recorder.hasLostAudio());
}

// The ring holds three seconds at the highest rate known when a recording starts: the configured
// recording rate, or the rate blocks arrived with before.
TEST_F(RecorderNodeTest, TheRingIsSizedFromTheRecordingRate) {
    RecorderNode configured(recorderConfig(2, 192000));
    EXPECT_EQ(configured.getRingFrames(), 576000u);
    RecorderNode fromBlocks(recorderConfig(2, 0));
    EXPECT_EQ(fromBlocks.getRingFrames(), RecorderNode::RING_FRAMES);
    RecorderBlock block(2, 96, 96000);
    fromBlocks.consume(block.bus);
    fromBlocks.setIsRealtime(false);
    fromBlocks.start();
    EXPECT_EQ(fromBlocks.getRingFrames(), 288000u);
    fromBlocks.consume(block.bus);
    EXPECT_TRUE(fromBlocks.stop(dir.file("x.wav"), Codec::WAV));
    // Three seconds do not fit 64 channels at 768 kHz: the ring stays within bounds and the writer
    // drains more often instead.
    RecorderNode wide(recorderConfig(64, 768000));
    EXPECT_GE(wide.getRingFrames(), RecorderNode::RING_FRAMES);
    EXPECT_LE(uint64_t(wide.getRingFrames()) * 64 * sizeof(float), uint64_t(64) << 20);
}

TEST_F(RecorderNodeTest, MonoAndSixtyFourChannelsRecordEveryChannel) {
    for (const unsigned channels : {1u, 64u}) {
        SCOPED_TRACE(channels);
        RecorderNode recorder(recorderConfig(channels, 0));
        std::vector<float> signal(size_t(256) * 4 * channels);
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = float(i % channels) / 128.0f - 0.25f;
        std::vector<float> raw;
        ASSERT_TRUE(recordSignal(recorder, signal, channels, 44100, 256, dir.file("c.wav"), Codec::WAV, &raw));
        EXPECT_EQ(raw, signal);
        unsigned rate = 0, got = 0;
        EXPECT_EQ(decodedWav(dir.file("c.wav"), &rate, &got).size(), signal.size());
        EXPECT_EQ(got, channels);
        EXPECT_EQ(rate, 44100u);
    }
}

// A recording wider than the usual 64 channels is taken, with one warning, and every channel of it
// reaches its file, read back by libsndfile with the channel's own level: in either mode, and
// through the rate converter.
TEST_F(RecorderNodeTest, WideRecordingsKeepEveryChannel) {
    struct Case {
        unsigned channels;
        bool realtime;
        unsigned inputRate; // recorded at 44100
    };
    const Case cases[] = {{64, false, 44100}, {96, false, 44100},  {96, true, 44100},
                          {96, false, 48000}, {128, true, 44100}, {1024, false, 44100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + (c.realtime ? " real-time " : " offline ") +
                     std::to_string(c.inputRate));
        const auto level = [&](size_t channel) { return (float(channel) + 0.5f) / float(c.channels) - 0.5f; };
        CapturingLogDestination log(LogLevel::Warning);
        RecorderNode recorder(recorderConfig(c.channels, 44100));
        EXPECT_EQ(linesMatching(log, "'numberOfRecordedChannels' is [0-9]+, outside its usual range \\(at most "
                                     "64\\); it is used as given\\."),
                  c.channels > 64 ? 1u : 0u);
        const size_t frames = 2048;
        std::vector<float> signal(frames * c.channels);
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = level(i % c.channels);
        const std::string path = dir.file("wide.wav");
        ASSERT_TRUE(recordWhole(recorder, signal, c.channels, c.inputRate, 256, c.realtime, path));

        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        std::vector<float> read(size_t(info.frames) * size_t(info.channels));
        const sf_count_t got = sf_readf_float(file, read.data(), info.frames);
        sf_close(file);
        EXPECT_EQ(got, info.frames);
        ASSERT_EQ(info.channels, int(c.channels));
        EXPECT_EQ(info.samplerate, 44100);
        const bool converted = c.inputRate != 44100;
        if (converted)
            EXPECT_NEAR(double(info.frames), double(frames) * 44100 / c.inputRate, 2.0);
        else
            EXPECT_EQ(info.frames, sf_count_t(frames));
        // Every frame of every channel holds that channel's level, to 16 bits (away from the
        // converter's edges, where it has no neighbours).
        const size_t edge = converted ? 64 : 0;
        const double tolerance = converted ? 1e-3 : 2.0 / 32768;
        size_t wrong = 0;
        for (size_t f = edge; f + edge < size_t(info.frames); ++f)
            for (size_t ch = 0; ch < c.channels; ++ch)
                wrong += std::fabs(read[f * c.channels + ch] - level(ch)) > tolerance;
        EXPECT_EQ(wrong, 0u);
    }
}

TEST_F(RecorderNodeTest, ResamplingKeepsFrameCountsAndFrequencies) {
    struct Case {
        unsigned inputRate, recordingRate, channels, block;
    };
    const Case cases[] = {
        {48000, 16000, 2, 480}, {48000, 16000, 3, 600}, {16000, 48000, 1, 160}, {44100, 48000, 2, 441},
        {8000, 768000, 1, 80}, // far more output than a drain's scratch holds at once
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.inputRate) + " -> " + std::to_string(c.recordingRate) + ", " +
                     std::to_string(c.channels) + " channels");
        RecorderNode recorder(recorderConfig(c.channels, c.recordingRate));
        // One second; channel k plays 500 x (k + 1) Hz, below every Nyquist limit here.
        const std::vector<float> signal = sineFloats(c.inputRate, c.channels, c.inputRate, 500.0);
        ASSERT_TRUE(recordSignal(recorder, signal, c.channels, c.inputRate, c.block, dir.file("r.wav")));
        unsigned rate = 0, channels = 0;
        const std::vector<float> out = decodedWav(dir.file("r.wav"), &rate, &channels);
        ASSERT_EQ(rate, c.recordingRate);
        ASSERT_EQ(channels, c.channels);
        const double frames = double(out.size()) / c.channels;
        EXPECT_NEAR(frames, double(c.recordingRate), c.recordingRate * 0.002 + 2);
        for (unsigned k = 0; k < c.channels; ++k) {
            EXPECT_NEAR(channelFrequencyOf(out, c.channels, k, c.recordingRate), 500.0 * (k + 1), 3.0)
                << "channel " << k;
            EXPECT_NEAR(rmsDb(out, c.channels, k), -9.03, 0.2) << "channel " << k;
        }
    }
}

TEST_F(RecorderNodeTest, StartStopAndTheBlocksThatAreNotRecorded) {
    RecorderNode recorder(recorderConfig(1, 0));
    // Idle: stop writes nothing; the action still answers true.
    EXPECT_FALSE(recorder.stop(dir.file("idle.wav"), Codec::WAV));
    EXPECT_FALSE(std::filesystem::exists(dir.file("idle.wav")));
    const Result<ZVAny> idle = recorder.callAction("stop", {});
    ASSERT_TRUE(idle.isSuccess());
    EXPECT_TRUE(ZVAny::convert<bool>(idle.value()));

    // Started with nothing consumed: an empty temporary file, no output file.
    CapturingLogDestination log;
    recorder.setIsRealtime(false);
    recorder.start();
    EXPECT_TRUE(recorder.getIsRecording());
    EXPECT_FALSE(recorder.stop(dir.file("empty.wav"), Codec::WAV));
    EXPECT_TRUE(log.contains("[RecorderNode] Could not save recording to " + dir.file("empty.wav") +
                             ": the recording holds no audio"));
    EXPECT_FALSE(recorder.hasUnsavedRecording()) << "nothing to keep";
    EXPECT_FALSE(std::filesystem::exists(dir.file("empty.wav")));

    // A second start keeps the first recording; a block larger than the ring is dropped whole and
    // one with too few channels is not recorded.
    AudioBusFormat format(48000, 1, 100);
    recorder.setBusFormat(format);
    recorder.start();
    const std::string kept = keepTemporaryFile(recorder);
    RecorderBlock small(1, 100, 48000);
    std::fill(small.storage[0].begin(), small.storage[0].end(), 0.5f);
    recorder.consume(small.bus);
    recorder.start();
    RecorderBlock huge(1, RecorderNode::RING_FRAMES + 1, 48000);
    recorder.consume(huge.bus);
    recorder.consume(small.bus);
    // The dropped block keeps its place as silence: the recording is saved, but is not whole.
    EXPECT_FALSE(recorder.stop(dir.file("two.wav"), Codec::WAV));
    EXPECT_TRUE(recorder.hasLostAudio());
    EXPECT_EQ(recorder.getDroppedFrameCount(), RecorderNode::RING_FRAMES + 1u);
    EXPECT_TRUE(log.contains("[RecorderNode] Dropped 144001 frames: the recording ring had no room for them "
                             "(144001 in this recording); they are kept as silence."));
    std::vector<float> expected(100, 0.5f);
    expected.resize(100 + RecorderNode::RING_FRAMES + 1, 0.0f);
    expected.resize(200 + RecorderNode::RING_FRAMES + 1, 0.5f);
    EXPECT_EQ(rawFloats(kept), expected);
    EXPECT_EQ(decodedWav(dir.file("two.wav")).size(), expected.size());
    std::filesystem::remove(kept);
    EXPECT_FALSE(recorder.getIsRecording());

    // A codec without an encoder never leaves an empty file behind as success.
    recorder.start();
    recorder.consume(small.bus);
    EXPECT_FALSE(recorder.stop(dir.file("x.apple"), Codec::APPLE));
    EXPECT_TRUE(log.contains("[RecorderNode] Could not save recording to " + dir.file("x.apple") +
                             ": no encoder for its codec; the recording (0.00 s) is kept in "));

    // The channel rule and the rate fixed by the first format.
    RecorderNode stereo(recorderConfig(2, 0));
    AudioBusFormat mono(44100, 1, 64), wide(22050, 2, 64), later(96000, 2, 64);
    EXPECT_TRUE(stereo.setBusFormat(wide));
    EXPECT_FALSE(stereo.setBusFormat(mono));
    EXPECT_TRUE(stereo.setBusFormat(later));
    EXPECT_EQ(later.sampleRate, 96000u) << "never changes the format";
    stereo.setIsRealtime(false);
    stereo.start();
    RecorderBlock b(2, 64, 22050);
    stereo.consume(b.bus);
    ASSERT_TRUE(stereo.stop(dir.file("rate.wav"), Codec::WAV));
    unsigned rate = 0;
    decodedWav(dir.file("rate.wav"), &rate);
    EXPECT_EQ(rate, 22050u);
}

TEST_F(RecorderNodeTest, ActionsValuesAndPaths) {
    CapturingLogDestination log;
    auto created = ZentrovaNodeFactory().createNode("Recorder", ZVAnyMap{{"numberOfRecordedChannels", ZVAny(1)}});
    auto& recorder = dynamic_cast<RecorderNode&>(*created);
    EXPECT_TRUE(ZVAny::convert<bool>(recorder.getValue("isRealTime").value()));
    EXPECT_TRUE(recorder.setValue("isRealTime", ZVAny(false)).isSuccess());
    EXPECT_FALSE(recorder.getIsRealtime());
    EXPECT_FALSE(ZVAny::convert<bool>(recorder.getValue("isRecording").value()));
    EXPECT_EQ(ZVAny::convert<std::string>(recorder.getValue("outputFilePath").value()), "@output/recording.wav");

    AudioBusFormat format(16000, 1, 160);
    recorder.setBusFormat(format);
    RecorderBlock block(1, 160, 16000);
    std::fill(block.storage[0].begin(), block.storage[0].end(), 0.25f);
    auto recordOnce = [&]() -> Result<ZVAny> {
        EXPECT_TRUE(recorder.callAction("start", {}).isSuccess());
        EXPECT_TRUE(ZVAny::convert<bool>(recorder.getValue("isRecording").value()));
        recorder.consume(block.bus);
        return recorder.callAction("stop", {});
    };

    // The default path resolves to the output asset directory.
    Result<ZVAny> stopped = recordOnce();
    ASSERT_TRUE(stopped.isSuccess()) << stopped.error().message;
    EXPECT_TRUE(ZVAny::convert<bool>(stopped.value()));
    EXPECT_EQ(decodedWav(sdkPath("output") + "/recording.wav").size(), 160u);

    // Another codec's extension still gets WAV data, with a warning.
    ASSERT_TRUE(recorder.setValue("outputFilePath", ZVAny(dir.file("take.mp3"))).isSuccess());
    stopped = recordOnce();
    EXPECT_TRUE(ZVAny::convert<bool>(stopped.value()));
    EXPECT_TRUE(log.contains("[RecorderNode] Writing WAV data to " + dir.file("take.mp3")));
    EXPECT_EQ(readBytes(dir.file("take.mp3")).at(0), 'R') << "RIFF";

    // A file that cannot be written answers the error in one line, naming the file and the
    // system's reason; the recording has stopped and waits for a stop that can save it.
    ASSERT_TRUE(recorder.setValue("outputFilePath", ZVAny(dir.file("missing/take.wav"))).isSuccess());
    stopped = recordOnce();
    ASSERT_TRUE(stopped.isError());
    EXPECT_EQ(stopped.error().message, "Could not save recording to " + dir.file("missing/take.wav") +
                                           ": No such file or directory; the recording (0.01 s) is kept in " +
                                           recorder.getTemporaryFilePath() +
                                           " until a stop saves it or the next start");
    // No line beside the detailed one says it again without naming the file.
    EXPECT_FALSE(log.contains("Could not save output file."));
    EXPECT_FALSE(ZVAny::convert<bool>(recorder.getValue("isRecording").value()));
    ASSERT_TRUE(recorder.setValue("outputFilePath", ZVAny(dir.file("found.wav"))).isSuccess());
    stopped = recorder.callAction("stop", {});
    ASSERT_TRUE(stopped.isSuccess()) << stopped.error().message;
    EXPECT_TRUE(ZVAny::convert<bool>(stopped.value()));
    EXPECT_EQ(decodedWav(dir.file("found.wav")).size(), 160u);
    stopped = recorder.callAction("stop", {});
    EXPECT_TRUE(ZVAny::convert<bool>(stopped.value())) << "idle, nothing unsaved";

    // Under the path policy: a path outside the asset directories is refused when it is set, and a
    // stored one that the policy now refuses fails the stop (no fallback); the recording stops and
    // is kept for a stop with a path the policy takes.
    ASSERT_TRUE(recorder.setValue("outputFilePath", ZVAny(dir.file("missing/take.wav"))).isSuccess());
    ZentrovaSDK::setFilePathsRestricted(true);
    EXPECT_TRUE(recorder.setValue("outputFilePath", ZVAny(dir.file("x.wav"))).isError());
    EXPECT_EQ(ZVAny::convert<std::string>(recorder.getValue("outputFilePath").value()), dir.file("missing/take.wav"));
    stopped = recordOnce();
    ASSERT_TRUE(stopped.isError());
    EXPECT_NE(stopped.error().message.find("Permission denied"), std::string::npos);
    EXPECT_FALSE(recorder.getIsRecording());
    EXPECT_TRUE(recorder.hasUnsavedRecording());
    ASSERT_TRUE(recorder.setValue("outputFilePath", ZVAny("@output/policy.wav")).isSuccess());
    stopped = recorder.callAction("stop", {});
    EXPECT_TRUE(ZVAny::convert<bool>(stopped.value()));
    EXPECT_EQ(decodedWav(sdkPath("output") + "/policy.wav").size(), 160u);
    EXPECT_TRUE(recorder.setValue("outputFilePath", ZVAny("@output/../escape.wav")).isError());
}

// A recording's file is admitted under the asset directories' limit ("maxOutputBytes", the SDK's
// resource limits) by what it will really hold: every frame caught and the silence of every block
// dropped, the last ones included, which only the stop's final drain writes. Past the limit the
// stop still stops, answers the refusal naming the file and the setting, writes nothing and keeps
// the recording; a stop once there is room saves all of it. An honest recording beside it, within
// the limit, is saved.
TEST_F(RecorderNodeTest, AStopPastTheAssetLimitStopsAndKeepsTheRecordingForALaterStop) {
    const AssetManager* assets = ZentrovaSDK::getInstance().getAssetManager();
    ASSERT_NE(assets, nullptr);
    RecorderNode recorder(ZVAnyMap{{"numberOfRecordedChannels", ZVAny(1)}});
    AudioBusFormat format(48000, 1, 48000);
    recorder.setBusFormat(format);
    ASSERT_TRUE(recorder.setValue("outputFilePath", ZVAny("@output/limited.wav")).isSuccess());
    ASSERT_TRUE(recorder.callAction("start", {}).isSuccess());
    // One second kept, then two blocks the ring can never hold: seven seconds in all, six of them
    // silence written only when the stop drains.
    RecorderBlock second(1, 48000, 48000);
    std::fill(second.storage[0].begin(), second.storage[0].end(), 0.5f);
    RecorderBlock tooLong(1, RecorderNode::RING_FRAMES + 1, 48000);
    recorder.consume(second.bus);
    recorder.consume(tooLong.bus);
    recorder.consume(tooLong.bus);
    const uint64_t frames = 48000 + 2 * (RecorderNode::RING_FRAMES + 1);
    const uint64_t fileBytes = WavFileWriter::fileBytes(frames, 1, WavFileWriter::Samples::Int16);

    // Files earlier tests of this program left in the asset directories may not be in the account
    // yet (a refused write makes it look at the disk): the limit is one byte short of the file on
    // top of whichever figure is lower, so the stop is refused either way.
    uint64_t onDisk = 0;
    for (const char* folder : {"system", "user", "output"})
        if (std::filesystem::is_directory(sdkPath(folder)))
            for (const auto& entry : std::filesystem::recursive_directory_iterator(sdkPath(folder)))
                if (entry.is_regular_file())
                    onDisk += entry.file_size();
    const uint64_t counted = assets->getStoredBytes();
    ResourceLimits::Settings limits;
    limits.maxOutputBytes = std::min(onDisk, counted) + fileBytes - 1;
    ResourceLimits::set(limits);
    const Result<ZVAny> refused = recorder.callAction("stop", {});
    ASSERT_TRUE(refused.isError());
    const std::string& message = refused.error().message;
    EXPECT_EQ(message.rfind("Could not save recording to " + sdkPath("output") + "/limited.wav: ", 0), 0u) << message;
    EXPECT_NE(message.find("(setting maxOutputBytes)"), std::string::npos) << message;
    EXPECT_NE(message.find("; the recording (7.00 s) is kept in " + recorder.getTemporaryFilePath()), std::string::npos)
        << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << "one line";
    EXPECT_FALSE(recorder.getIsRecording()) << "stopped all the same";
    EXPECT_FALSE(std::filesystem::exists(sdkPath("output") + "/limited.wav"));
    EXPECT_LE(assets->getStoredBytes(), std::max(onDisk, counted)) << "the refused stop stored nothing";

    // An honest recording beside it, which fits, is saved under the same limit.
    RecorderNode honest(ZVAnyMap{{"numberOfRecordedChannels", ZVAny(1)}});
    honest.setIsRealtime(false);
    honest.setBusFormat(format);
    ASSERT_TRUE(honest.setValue("outputFilePath", ZVAny("@output/honest.wav")).isSuccess());
    ASSERT_TRUE(honest.callAction("start", {}).isSuccess());
    RecorderBlock small(1, 480, 48000);
    honest.consume(small.bus);
    const Result<ZVAny> served = honest.callAction("stop", {});
    ASSERT_TRUE(served.isSuccess()) << served.error().message;
    EXPECT_EQ(decodedWav(sdkPath("output") + "/honest.wav").size(), 480u);

    // Room for what the file will really hold, and no more: the later stop saves all of it.
    limits.maxOutputBytes = assets->getStoredBytes() + fileBytes;
    ResourceLimits::set(limits);
    const Result<ZVAny> stopped = recorder.callAction("stop", {});
    ResourceLimits::set({});
    ASSERT_TRUE(stopped.isError()) << "saved with silence in place of the dropped blocks";
    EXPECT_EQ(stopped.error().message.rfind("Saved recording to ", 0), 0u) << stopped.error().message;
    EXPECT_EQ(decodedWav(sdkPath("output") + "/limited.wav").size(), frames);
    EXPECT_FALSE(recorder.hasUnsavedRecording());
    EXPECT_TRUE(assets->deleteFile({{"path", ZVAny("@output/limited.wav")}}).isSuccess());
    EXPECT_TRUE(assets->deleteFile({{"path", ZVAny("@output/honest.wav")}}).isSuccess());
}

// A file-size limit (RLIMIT_FSIZE) the final file would pass: the stop answers the system's reason
// ("File too large") naming the file, keeps no part of it and keeps the recording; with the limit
// raised, the next stop saves it whole.
TEST_F(RecorderNodeTest, AFileSizeLimitUnderTheFinalFileKeepsTheRecording) {
    RecorderNode recorder(recorderConfig(1, 0));
    recorder.setIsRealtime(false);
    AudioBusFormat format(48000, 1, 4800);
    recorder.setBusFormat(format);
    const std::string path = dir.file("sized.wav");
    ASSERT_TRUE(recorder.setValue("outputFilePath", ZVAny(path)).isSuccess());
    ASSERT_TRUE(recorder.callAction("start", {}).isSuccess());
    RecorderBlock block(1, 4800, 48000);
    std::fill(block.storage[0].begin(), block.storage[0].end(), 0.25f);
    for (int i = 0; i < 10; ++i)
        recorder.consume(block.bus); // one second: a WAV file of some 96 KB
    // The temporary file is written whole before the limit: only the final file meets it.
    ASSERT_TRUE(recorder.setValue("outputFilePath", ZVAny(dir.file("missing/x.wav"))).isSuccess());
    ASSERT_TRUE(recorder.callAction("stop", {}).isError());
    ASSERT_TRUE(recorder.hasUnsavedRecording());
    ASSERT_TRUE(recorder.setValue("outputFilePath", ZVAny(path)).isSuccess());

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 40000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const Result<ZVAny> refused = recorder.callAction("stop", {});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    ASSERT_TRUE(refused.isError());
    EXPECT_EQ(refused.error().message, "Could not save recording to " + path +
                                           ": File too large; the recording (1.00 s) is kept in " +
                                           recorder.getTemporaryFilePath() + " until a stop saves it or the next start");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 0)
        << "no private file left beside the name";

    const Result<ZVAny> stopped = recorder.callAction("stop", {});
    ASSERT_TRUE(stopped.isSuccess()) << stopped.error().message;
    const std::vector<float> samples = decodedWav(path);
    ASSERT_EQ(samples.size(), 48000u);
    for (const float sample : samples)
        ASSERT_NEAR(sample, 0.25f, 1.0 / 32000);
}

namespace {

// A tenth of a second at 48 kHz of `value`, recorded by a fresh start of the recorder.
void recordTenthOf(RecorderNode& recorder, float value) {
    AudioBusFormat format(48000, 1, 4800);
    recorder.setBusFormat(format);
    recorder.setIsRealtime(false);
    EXPECT_TRUE(recorder.callAction("start", {}).isSuccess());
    RecorderBlock block(1, 4800, 48000);
    std::fill(block.storage[0].begin(), block.storage[0].end(), value);
    recorder.consume(block.bus);
}

} // namespace

// A caller's stop saves where it is asked, replacing the file another recorder saved its take to
// (by any spelling of its path), and answers true. Only the saves the program makes by itself (a
// host ending) never replace another recorder's take: such a save is refused, naming the recorder
// whose take is there, and the take is kept under a name of its own.
TEST_F(RecorderNodeTest, ACallersStopReplacesTheFileAnotherRecorderSaved) {
    std::filesystem::create_directories(dir.file("folder"));
    const std::string path = dir.file("take.wav");
    const auto holds = [&path](float value) {
        const std::vector<float> samples = decodedWav(path);
        return samples.size() == 4800u && std::all_of(samples.begin(), samples.end(), [value](float sample) {
                   return std::abs(sample - value) < 1.0 / 32000;
               });
    };
    RecorderNode first(recorderConfig(1, 0));
    first.setObjectID("first");
    RecorderNode second(recorderConfig(1, 0));
    second.setObjectID("second");
    ASSERT_TRUE(first.setValue("outputFilePath", ZVAny(path)).isSuccess());
    ASSERT_TRUE(second.setValue("outputFilePath", ZVAny(dir.file("folder/../take.wav"))).isSuccess());
    recordTenthOf(first, 0.25f);
    recordTenthOf(second, 0.5f);
    ASSERT_TRUE(first.callAction("stop", {}).isSuccess());
    EXPECT_TRUE(holds(0.25f));
    const Result<ZVAny> replaced = second.callAction("stop", {});
    ASSERT_TRUE(replaced.isSuccess()) << replaced.error().message;
    EXPECT_TRUE(ZVAny::convert<bool>(replaced.value()));
    EXPECT_TRUE(holds(0.5f));
    EXPECT_FALSE(second.hasUnsavedRecording());
    recordTenthOf(first, 0.125f);
    EXPECT_TRUE(first.stop(dir.file("folder/../take.wav"), Codec::WAV)) << "the public stop alike";
    EXPECT_TRUE(holds(0.125f));

    // A host ending saves the take of a third recorder: not over the first's.
    const std::string folder = dir.file("kept");
    std::filesystem::create_directories(folder);
    const std::string savedTemporary = ZentrovaRuntime::getTemporaryDirectoryPath();
    ZentrovaRuntime::setTemporaryDirectoryPath(folder);
    {
        RecorderNode third(recorderConfig(1, 0));
        third.setObjectID("third");
        ASSERT_TRUE(third.setValue("outputFilePath", ZVAny(path)).isSuccess());
        recordTenthOf(third, 0.75f);
        const RecorderNode::Finished finished = third.finishTake();
        EXPECT_FALSE(finished.saved);
        EXPECT_NE(finished.failure.find("the recorder first saved its recording there"), std::string::npos)
            << finished.failure;
        ASSERT_TRUE(finished.kept.has_value()) << finished.failure;
        EXPECT_EQ(rawFloats(finished.kept->getPath()), std::vector<float>(4800, 0.75f));
        std::filesystem::remove(finished.kept->getPath());
    }
    ZentrovaRuntime::setTemporaryDirectoryPath(savedTemporary);
    EXPECT_TRUE(holds(0.125f));
}

// Through a bind mount the same file has a path with no text in common with the first: a take
// saved there by one recorder is not replaced by another's, whether or not the file was there when
// the first recorder claimed it.
TEST_F(RecorderNodeTest, TwoRecordersNeverSaveIntoOneFileThroughABindMount) {
    std::filesystem::create_directories(dir.file("folder"));
    std::filesystem::create_directories(dir.file("mounted"));
    const test::BindMount mount(dir.file("folder"), dir.file("mounted"));
    if (!mount.isMounted())
        GTEST_SKIP() << "no bind mount: " << mount.failure();
    const std::string path = dir.file("folder/take.wav");
    const std::string other = dir.file("mounted/take.wav");
    RecorderNode first(recorderConfig(1, 0));
    first.setObjectID("first");
    RecorderNode second(recorderConfig(1, 0));
    second.setObjectID("second");
    ASSERT_TRUE(first.setValue("outputFilePath", ZVAny(path)).isSuccess());
    ASSERT_TRUE(second.setValue("outputFilePath", ZVAny(other)).isSuccess());
    recordTenthOf(first, 0.25f);
    recordTenthOf(second, 0.5f);
    ASSERT_TRUE(first.callAction("stop", {}).isSuccess());
    // A host's own save as it ends (a caller's stop replaces, as asked).
    const RecorderNode::Finished refused = second.finishTake();
    EXPECT_FALSE(refused.saved);
    EXPECT_NE(refused.failure.find("the recorder first saved its recording there"), std::string::npos)
        << refused.failure;
    ASSERT_TRUE(refused.kept.has_value()) << refused.failure;
    std::filesystem::remove(refused.kept->getPath());
    const std::vector<float> samples = decodedWav(path);
    ASSERT_EQ(samples.size(), 4800u);
    EXPECT_NEAR(samples[0], 0.25f, 1.0 / 32000);
}

// The temporary folder is asked for at the first start, not when the recorder is made.
TEST_F(RecorderNodeTest, AnUncreatableTemporaryFileLeavesTheRecorderIdle) {
    RecorderNode recorder(ZVAnyMap{});
    const std::string saved = ZentrovaRuntime::getTemporaryDirectoryPath();
    ZentrovaRuntime::setTemporaryDirectoryPath(dir.file("no/such/dir"));
    struct Restore {
        std::string path;
        ~Restore() { ZentrovaRuntime::setTemporaryDirectoryPath(path); }
    } restore{saved};
    try {
        recorder.start();
        ADD_FAILURE() << "started";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Could not open output stream for path: " + recorder.getTemporaryFilePath() +
                      " (No such file or directory)");
    }
    EXPECT_FALSE(recorder.getIsRecording());
    EXPECT_THROW(recorder.callAction("start", {}), std::runtime_error);
    EXPECT_FALSE(recorder.getIsRecording());
    EXPECT_FALSE(recorder.stop(dir.file("x.wav"), Codec::WAV));
}

TEST_F(RecorderNodeTest, TemporaryFilesAboveTwoToTheTwentySixBytesReadBackWhole) {
    // 2^24 + 3 mono frames: a single-precision frame count rounds up past the file's end here.
    const uint32_t frames = (1u << 24) + 3;
    RecorderNode recorder(recorderConfig(1, 0));
    AudioBusFormat format(8000, 1, 48000);
    recorder.setBusFormat(format);
    recorder.setIsRealtime(false);
    recorder.start();
    const std::string kept = keepTemporaryFile(recorder);
    RecorderBlock block(1, 48000, 8000);
    for (uint32_t f = 0; f < 48000; ++f)
        block.storage[0][f] = float(f % 100) / 200.0f;
    uint32_t done = 0;
    for (; done + 48000 <= frames; done += 48000)
        recorder.consume(block.bus);
    RecorderBlock tail(1, frames - done, 8000);
    recorder.consume(tail.bus);
    ASSERT_TRUE(recorder.stop(dir.file("long.wav"), Codec::WAV));
    ASSERT_EQ(std::filesystem::file_size(kept), uint64_t(frames) * 4);
    std::filesystem::remove(kept);
    SF_INFO info{};
    SNDFILE* file = sf_open(dir.file("long.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.frames, sf_count_t(frames));
    EXPECT_EQ(info.samplerate, 8000);
    sf_close(file);
}

TEST_F(RecorderNodeTest, RecordingBlocksAllocateNothing) {
    for (const bool realtime : {true, false}) {
        SCOPED_TRACE(realtime ? "real-time" : "non-real-time");
        RecorderNode recorder(recorderConfig(2, realtime ? 16000 : 0));
        AudioBusFormat format(48000, 2, 512);
        recorder.setBusFormat(format);
        recorder.setIsRealtime(realtime);
        recorder.start();
        RecorderBlock block(2, 512, 48000);
        block.load(sineFloats(512, 2, 48000), 0);
        recorder.consume(block.bus);
        uint64_t allocations = 0;
        {
            AllocationCounter counter;
            for (int i = 0; i < 100; ++i)
                recorder.consume(block.bus);
            allocations = counter.getAllocationCount();
        }
        EXPECT_EQ(allocations, 0u);
        ASSERT_TRUE(recorder.stop(dir.file("alloc.wav"), Codec::WAV));
        unsigned rate = 0;
        const size_t samples = decodedWav(dir.file("alloc.wav"), &rate).size();
        EXPECT_NEAR(double(samples) / 2, 101 * 512 * double(rate) / 48000, 4);
    }
}

// A WAV file is written from the temporary file piece by piece: its bytes are those of the
// in-memory encoder over the whole recording, including a recording longer than one piece, and an
// output that cannot be made leaves no file.
TEST_F(RecorderNodeTest, WavFilesMatchTheEncoderOverTheWholeRecording) {
    for (const unsigned channels : {1u, 3u}) {
        SCOPED_TRACE(channels);
        std::vector<float> signal(size_t(40000) * channels);
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = float(std::sin(double(i) * 0.001)) * 1.2f; // some of it clipped
        RecorderNode recorder(recorderConfig(channels, 44100));
        const std::string path = dir.file("whole.wav");
        ASSERT_TRUE(recordSignal(recorder, signal, channels, 44100, 500, path));
        const AudioBuffer<float> whole(channels, 40000, 44100, signal.data());
        EXPECT_EQ(readBytes(path), AudioEncoder::encode(whole, Codec::WAV));
    }
    RecorderNode recorder(recorderConfig(2, 48000));
    const std::vector<float> signal(9600, 0.25f);
    const std::string unwritable = dir.file("missing/x.wav");
    EXPECT_FALSE(recordSignal(recorder, signal, 2, 48000, 480, unwritable));
    EXPECT_FALSE(std::filesystem::exists(unwritable));
}

// The temporary file is written, and the WAV file converted, a block of 2^17 bytes at a time:
// recordings that end just before, on and just after a block's end, or hold a single frame, keep
// every sample and give the in-memory encoder's bytes.
TEST_F(RecorderNodeTest, RecordingsAtTheEdgesOfAFileBlockKeepEverySample) {
    constexpr unsigned kBlockFrames = (1u << 17) / sizeof(float) / 2;
    for (const unsigned frames : {1u, kBlockFrames - 1, kBlockFrames, kBlockFrames + 1, 2 * kBlockFrames + 7}) {
        SCOPED_TRACE(frames);
        std::vector<float> signal(size_t(frames) * 2);
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = float(std::sin(double(i) * 0.003)) * 0.9f;
        RecorderNode recorder(recorderConfig(2, 48000));
        std::vector<float> raw;
        ASSERT_TRUE(recordWhole(recorder, signal, 2, 48000, 4096, false, dir.file("edge.wav"), &raw));
        EXPECT_EQ(raw, signal);
        const AudioBuffer<float> whole(2, frames, 48000, signal.data());
        EXPECT_EQ(readBytes(dir.file("edge.wav")), AudioEncoder::encode(whole, Codec::WAV));
    }
}

// One recorder records in either mode, one after the other: a real-time recording after
// non-real-time ones (which need no ring) gets a ring sized for the rates known at its start, and
// the converter a non-real-time block first needs is there for the recordings after it. Each
// recording holds what the same recording on a new recorder holds.
TEST_F(RecorderNodeTest, RecordingsInEitherModeOneAfterTheOtherKeepEveryFrame) {
    const std::vector<float> signal = sineFloats(192000, 2, 96000, 700.0);
    RecorderNode recorder(recorderConfig(2, 0));
    std::vector<float> raw;
    ASSERT_TRUE(recordWhole(recorder, signal, 2, 96000, 960, false, dir.file("a.wav"), &raw));
    EXPECT_EQ(raw, signal);
    EXPECT_EQ(recorder.getRingFrames(), 288000u);
    // Two seconds fit the ring whole: nothing is lost however late the writer thread drains.
    ASSERT_TRUE(recordWhole(recorder, signal, 2, 96000, 960, true, dir.file("b.wav"), &raw));
    EXPECT_EQ(recorder.getRingFrames(), 288000u);
    EXPECT_EQ(recorder.getDroppedFrameCount(), 0u);
    EXPECT_EQ(raw, signal);
    EXPECT_EQ(readBytes(dir.file("b.wav")), readBytes(dir.file("a.wav")));

    // Converted from 48 kHz to 16 kHz: non-real-time, real-time, non-real-time again.
    const std::vector<float> low = sineFloats(48000, 2, 48000, 500.0);
    RecorderNode fresh(recorderConfig(2, 16000));
    std::vector<float> expected;
    ASSERT_TRUE(recordWhole(fresh, low, 2, 48000, 480, false, dir.file("fresh.wav"), &expected));
    RecorderNode converting(recorderConfig(2, 16000));
    for (const bool realtime : {false, true, false}) {
        SCOPED_TRACE(realtime ? "real-time" : "non-real-time");
        ASSERT_TRUE(recordWhole(converting, low, 2, 48000, 480, realtime, dir.file("c.wav"), &raw));
        EXPECT_EQ(converting.getDroppedFrameCount(), 0u);
        if (realtime) {
            // Drained in other pieces than the blocks: the same length, give or take the converter's edge.
            EXPECT_NEAR(double(raw.size()), double(expected.size()), 8.0);
        } else {
            EXPECT_EQ(raw, expected);
        }
    }
}

// A disk that takes nothing (the temporary file is a link to /dev/full): every frame is lost, and
// keeps its place as silence. Silence is all the recording would hold: the stop writes nothing,
// the earlier file stays as it was, and the action answers an error naming the path, that the
// recording holds no audio, the seconds lost and the system's reason; the run of failed writes is
// logged once, with its count. A real-time recording goes on after the failed write and reports
// at stop.
TEST_F(RecorderNodeTest, AudioTheTemporaryFileCannotTakeKeepsItsPlaceAsSilence) {
    for (const bool realtime : {false, true}) {
        SCOPED_TRACE(realtime ? "real-time" : "non-real-time");
        CapturingLogDestination log;
        RecorderNode recorder(recorderConfig(1, 0));
        std::filesystem::create_symlink("/dev/full", recorder.getTemporaryFilePath());
        const std::string path = dir.file("full.wav");
        writeBytes(path, {'o', 'l', 'd'});
        ASSERT_TRUE(recorder.setValue("outputFilePath", ZVAny(path)).isSuccess());
        AudioBusFormat format(48000, 1, 48000);
        recorder.setBusFormat(format);
        recorder.setIsRealtime(realtime);
        ASSERT_TRUE(recorder.callAction("start", {}).isSuccess());
        RecorderBlock block(1, 48000, 48000);
        std::fill(block.storage[0].begin(), block.storage[0].end(), 0.5f);
        unsigned consumed = 0;
        if (realtime) {
            // Two seconds: past a third of the ring, so the writer drains (and fails) soon.
            for (; consumed < 2; ++consumed)
                recorder.consume(block.bus);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            // Until both seconds are drained: the first failed write alone leaves the ring part
            // full, and on a loaded machine the next two seconds would then not fit.
            while (recorder.getLostFrameCount() < 2u * 48000u && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_GT(recorder.getLostFrameCount(), 0u);
            EXPECT_TRUE(recorder.getIsRecording()) << "goes on after a failed write";
        }
        // Within the ring's room: the drain above emptied it.
        for (; consumed < 4; ++consumed)
            recorder.consume(block.bus);
        const Result<ZVAny> stopped = recorder.callAction("stop", {});
        ASSERT_TRUE(stopped.isError());
        EXPECT_EQ(stopped.error().message, "Could not save recording to " + path +
                                               ": the recording holds no audio (4.00 s of audio could not be "
                                               "written to the temporary recording (No space left on device))");
        EXPECT_EQ(recorder.getLostFrameCount(), 4u * 48000u);
        EXPECT_EQ(recorder.getDroppedFrameCount(), 0u);
        EXPECT_FALSE(recorder.getIsRecording());
        EXPECT_FALSE(recorder.hasUnsavedRecording());
        EXPECT_EQ(readBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(recorder.getTemporaryFilePath())));
        EXPECT_EQ(linesMatching(log, "Could not write"), 1u) << "one line for the run of failed writes";
        // Block by block, the file's blocks are full ones and the rest at close; the writer thread
        // writes out what each drain brings.
        const std::string writes = realtime ? "[0-9]+" : "6";
        EXPECT_EQ(linesMatching(log, "\\[RecorderNode\\] Could not write 192000 frames \\(768000 bytes\\) to temp file in " +
                                writes + " writes \\(No space left on device\\); they are kept as silence\\."), 1u);
        // The next recording, with room, is saved whole.
        recorder.start();
        recorder.consume(block.bus);
        EXPECT_TRUE(recorder.stop(path, Codec::WAV));
        EXPECT_EQ(recorder.getLostFrameCount(), 0u);
        EXPECT_EQ(decodedWav(path).size(), 48000u);
    }
}

namespace {

constexpr const char* kTmpfsVariable = "ZENTROVA_TEST_FULL_DISK";

// Never zero, and distinct from frame to frame within a second: a frame out of place or lost shows.
float signalAt(uint64_t frame) {
    return 0.25f + float(frame % 1000) / 4000.0f;
}

// Fills the folder's file system: a file written until the system says it has no room, then cut
// back to leave `room` bytes. Its path.
std::string fillDisk(const std::string& folder, size_t room) {
    const std::string path = folder + "/fill";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    const std::vector<char> chunk(65536, 'x');
    off_t size = 0;
    for (ssize_t n; (n = ::write(fd, chunk.data(), chunk.size())) > 0;)
        size += n;
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(::ftruncate(fd, size - off_t(room)), 0);
    ::close(fd);
    return path;
}

// Feeds `seconds` one-second blocks of signalAt, from frame `first` on.
void feedSeconds(RecorderNode& recorder, RecorderBlock& block, uint64_t& first, unsigned seconds) {
    for (unsigned s = 0; s < seconds; ++s) {
        for (unsigned f = 0; f < 48000; ++f)
            block.storage[0][f] = signalAt(first + f);
        recorder.consume(block.bus);
        first += 48000;
    }
}

} // namespace

// Runs only inside ARecordingOnAFullDiskKeepsWhatItCaught, in a mount namespace of its own where
// the folder named by ZENTROVA_TEST_FULL_DISK is a fresh tmpfs of 1 MiB, the recorders' temporary
// folder. Disk full while recording, then room again: in either mode the frames the disk refused
// are silence of their length and the frames after them keep their time to the frame; the stop
// saves the recording and answers an error naming the seconds lost and the system's reason, and
// the run of failed writes is logged once.
TEST_F(RecorderNodeTest, OnAFullTmpfs) {
    const char* disk = std::getenv(kTmpfsVariable);
    if (disk == nullptr)
        GTEST_SKIP() << "runs inside ARecordingOnAFullDiskKeepsWhatItCaught only";
    const std::string outputs = std::filesystem::path(disk).parent_path();
    const std::string savedTemporary = ZentrovaRuntime::getTemporaryDirectoryPath();
    ZentrovaRuntime::setTemporaryDirectoryPath(disk);
    struct Case {
        const char* name;
        bool realtime;
        size_t room;          // bytes free once the recording has started
        uint64_t lostFrom, lostTo;
        const char* seconds;
    };
    // Non-real-time: the first two file blocks (2^15 mono frames each) fit, the next three fail,
    // then the room is back. Real-time: nothing fits until the room is back after two seconds.
    const Case cases[] = {{"non-real-time", false, 2 * 131072, 65536, 163840, "2.05"},
                          {"real-time", true, 0, 0, 96000, "2.00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingLogDestination log(LogLevel::Info);
        RecorderNode recorder(recorderConfig(1, 0));
        const std::string path = outputs + "/" + c.name + ".wav";
        ASSERT_TRUE(recorder.setValue("outputFilePath", ZVAny(path)).isSuccess());
        AudioBusFormat format(48000, 1, 48000);
        recorder.setBusFormat(format);
        recorder.setIsRealtime(c.realtime);
        // Started while there is room (a start on a full disk is refused: OnAFullTmpfsNothingCaught).
        ASSERT_TRUE(recorder.callAction("start", {}).isSuccess());
        const std::string fill = fillDisk(disk, c.room);
        RecorderBlock block(1, 48000, 48000);
        uint64_t fed = 0;
        feedSeconds(recorder, block, fed, c.realtime ? 2 : 4);
        if (c.realtime) {
            // The writer has met the full disk with both seconds before the room comes back.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (recorder.getLostFrameCount() < 96000 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_EQ(recorder.getLostFrameCount(), 96000u);
        }
        std::filesystem::remove(fill);
        feedSeconds(recorder, block, fed, 2);
        const Result<ZVAny> stopped = recorder.callAction("stop", {});
        ASSERT_TRUE(stopped.isError());
        EXPECT_EQ(stopped.error().message, "Saved recording to " + path +
                                               " with silence in place of lost audio: " + c.seconds +
                                               " s of audio could not be written to the temporary recording (No "
                                               "space left on device)");
        EXPECT_EQ(recorder.getLostFrameCount(), c.lostTo - c.lostFrom);
        EXPECT_EQ(linesMatching(log, "Could not write [0-9]+ frames"), 1u) << "one line for the run of failed writes";
        const std::vector<float> saved = decodedWav(path);
        ASSERT_EQ(saved.size(), fed);
        for (uint64_t f = 0; f < fed; ++f) {
            if (f >= c.lostFrom && f < c.lostTo)
                ASSERT_EQ(saved[f], 0.0f) << f;
            else
                ASSERT_NEAR(saved[f], signalAt(f), 1.0 / 32000) << f;
        }
        EXPECT_FALSE(std::filesystem::exists(recorder.getTemporaryFilePath()));
    }
    ZentrovaRuntime::setTemporaryDirectoryPath(savedTemporary);
}

// Runs only inside ARecordingOnAFullDiskKeepsWhatItCaught, as OnAFullTmpfs. A start on a full disk
// is refused with the system's reason; a recording whose every frame the disk refused holds no
// audio, and its stop answers so and replaces no file with silence.
TEST_F(RecorderNodeTest, OnAFullTmpfsNothingCaught) {
    const char* disk = std::getenv(kTmpfsVariable);
    if (disk == nullptr)
        GTEST_SKIP() << "runs inside ARecordingOnAFullDiskKeepsWhatItCaught only";
    const std::string path = std::filesystem::path(disk).parent_path() / "good.wav";
    writeBytes(path, {'g', 'o', 'o', 'd'});
    const std::string savedTemporary = ZentrovaRuntime::getTemporaryDirectoryPath();
    ZentrovaRuntime::setTemporaryDirectoryPath(disk);
    for (const bool realtime : {false, true}) {
        SCOPED_TRACE(realtime ? "real-time" : "non-real-time");
        RecorderNode recorder(recorderConfig(1, 0));
        ASSERT_TRUE(recorder.setValue("outputFilePath", ZVAny(path)).isSuccess());
        AudioBusFormat format(48000, 1, 48000);
        recorder.setBusFormat(format);
        recorder.setIsRealtime(realtime);
        std::string fill = fillDisk(disk, 0);
        try {
            recorder.start();
            ADD_FAILURE() << "started on a full disk";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Could not open output stream for path: " +
                                                 recorder.getTemporaryFilePath() + " (No space left on device)");
        }
        EXPECT_FALSE(recorder.getIsRecording());
        EXPECT_FALSE(std::filesystem::exists(recorder.getTemporaryFilePath()));
        std::filesystem::remove(fill);

        ASSERT_TRUE(recorder.callAction("start", {}).isSuccess());
        fill = fillDisk(disk, 0);
        RecorderBlock block(1, 48000, 48000);
        uint64_t fed = 0;
        feedSeconds(recorder, block, fed, 2);
        const Result<ZVAny> stopped = recorder.callAction("stop", {});
        std::filesystem::remove(fill);
        ASSERT_TRUE(stopped.isError());
        EXPECT_EQ(stopped.error().message, "Could not save recording to " + path +
                                               ": the recording holds no audio (2.00 s of audio could not be written "
                                               "to the temporary recording (No space left on device))");
        EXPECT_EQ(readBytes(path), (std::vector<uint8_t>{'g', 'o', 'o', 'd'}));
        EXPECT_FALSE(recorder.hasUnsavedRecording());
        EXPECT_FALSE(std::filesystem::exists(recorder.getTemporaryFilePath()));
    }
    ZentrovaRuntime::setTemporaryDirectoryPath(savedTemporary);
}

// Runs only inside ARecordingOnAFullDiskKeepsWhatItCaught, as OnAFullTmpfs; here the full tmpfs
// is where the final file goes. The stop stops, answers in one line the file and the system's
// reason, leaves the earlier file there as it was and nothing beside it, and keeps the recording;
// once there is room, a second stop saves it whole.
TEST_F(RecorderNodeTest, OnAFullTmpfsTheFinalFile) {
    const char* disk = std::getenv(kTmpfsVariable);
    if (disk == nullptr)
        GTEST_SKIP() << "runs inside ARecordingOnAFullDiskKeepsWhatItCaught only";
    const std::string path = std::string(disk) + "/take.wav";
    writeBytes(path, {'o', 'l', 'd'});
    const std::string fill = fillDisk(disk, 0);
    RecorderNode recorder(recorderConfig(1, 0));
    ASSERT_TRUE(recorder.setValue("outputFilePath", ZVAny(path)).isSuccess());
    AudioBusFormat format(48000, 1, 48000);
    recorder.setBusFormat(format);
    ASSERT_TRUE(recorder.callAction("start", {}).isSuccess());
    RecorderBlock block(1, 48000, 48000);
    uint64_t fed = 0;
    feedSeconds(recorder, block, fed, 3);
    const Result<ZVAny> full = recorder.callAction("stop", {});
    ASSERT_TRUE(full.isError());
    EXPECT_EQ(full.error().message, "Could not save recording to " + path +
                                        ": No space left on device; the recording (3.00 s) is kept in " +
                                        recorder.getTemporaryFilePath() + " until a stop saves it or the next start");
    EXPECT_FALSE(recorder.getIsRecording());
    EXPECT_EQ(std::filesystem::file_size(recorder.getTemporaryFilePath()), fed * sizeof(float));
    EXPECT_EQ(readBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(disk))
        ++entries;
    EXPECT_EQ(entries, 2u) << "the earlier file and the filler, nothing beside them";

    std::filesystem::remove(fill);
    const Result<ZVAny> saved = recorder.callAction("stop", {});
    ASSERT_TRUE(saved.isSuccess()) << saved.error().message;
    EXPECT_TRUE(ZVAny::convert<bool>(saved.value()));
    const std::vector<float> samples = decodedWav(path);
    ASSERT_EQ(samples.size(), fed);
    for (uint64_t f = 0; f < fed; ++f)
        ASSERT_NEAR(samples[f], signalAt(f), 1.0 / 32000) << f;
    EXPECT_FALSE(std::filesystem::exists(recorder.getTemporaryFilePath()));
    std::filesystem::remove(path);
}

// A live recording on a real full disk (a tmpfs of 1 MiB, mounted in a mount namespace of its own:
// needs root, and is skipped with the reason where the system refuses it) keeps what it caught.
TEST_F(RecorderNodeTest, ARecordingOnAFullDiskKeepsWhatItCaught) {
    if (std::getenv(kTmpfsVariable) != nullptr)
        GTEST_SKIP() << "the outer run of OnAFullTmpfs";
    const std::string disk = dir.file("disk");
    std::filesystem::create_directories(disk);
    const std::vector<std::string> mount = {"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", disk};
    std::vector<std::string> probe = {"unshare", "-m", "--propagation", "private"};
    probe.insert(probe.end(), mount.begin(), mount.end());
    const ToolResult probed = runTool(probe, 60);
    if (probed.exitCode != 0)
        GTEST_SKIP() << "no tmpfs in a private mount namespace here (unshare -m and mount need root): " << probed.err;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    ::setenv(kTmpfsVariable, disk.c_str(), 1);
    ::unsetenv("GTEST_SHARD_INDEX");
    ::unsetenv("GTEST_TOTAL_SHARDS");
    const ToolResult run = runTool({"unshare", "-m", "--propagation", "private", "sh", "-c",
                                    "mount -t tmpfs -o size=1m tmpfs \"$1\" && exec \"$2\" --gtest_filter=\"$3\"", "sh",
                                    disk, self, "RecorderNodeTest.OnAFullTmpfs*"},
                                   240);
    ::unsetenv(kTmpfsVariable);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ] 3 tests."), std::string::npos) << run.out << run.err;
    // The namespace's mount went with it: the outputs are here, the disk folder is empty.
    EXPECT_TRUE(std::filesystem::exists(dir.file("real-time.wav")));
    EXPECT_TRUE(std::filesystem::is_empty(disk));
}

namespace {

// An Ogg stream with every page's serial number and checksum zeroed: two encodings of the same
// samples compare equal whatever serial each drew.
std::vector<uint8_t> withoutSerials(std::vector<uint8_t> bytes) {
    for (const OggPageSpan& page : oggPages(bytes))
        for (size_t i : {14u, 15u, 16u, 17u, 22u, 23u, 24u, 25u})
            bytes[page.offset + i] = 0;
    return bytes;
}

} // namespace

// MP3 and Ogg files are encoded from the temporary file a piece at a time; their bytes are those
// of the one-piece encoding of the same recording (the first channel, as the encoders take it).
TEST_F(RecorderNodeTest, Mp3AndOggFilesHoldTheBytesOfTheOnePieceEncoding) {
    constexpr unsigned kFrames = 4410 * 80;
    std::vector<float> signal(size_t(kFrames) * 2);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = float(std::sin(double(i) * (i % 2 ? 0.002 : 0.013))) * 0.8f;
    for (const Codec codec : {Codec::MP3, Codec::OGG}) {
        SCOPED_TRACE(fileExtensionFromCodec(codec));
        RecorderNode recorder(recorderConfig(2, 44100));
        const std::string path = dir.file("piece." + fileExtensionFromCodec(codec));
        std::vector<float> raw;
        ASSERT_TRUE(recordSignal(recorder, signal, 2, 44100, 4410, path, codec, &raw));
        ASSERT_EQ(raw, signal);
        const AudioBuffer<float> whole(2, kFrames, 44100, signal.data());
        const std::vector<uint8_t> expected = AudioEncoder::encode(whole, codec);
        ASSERT_FALSE(expected.empty());
        if (codec == Codec::MP3)
            EXPECT_EQ(readBytes(path), expected);
        else
            EXPECT_EQ(withoutSerials(readBytes(path)), withoutSerials(expected));
    }
}

// A stop whose cancel flag is set (a render stopped while its files are written) writes no file
// in any codec, leaves no private file beside the name, and keeps an earlier file as it was.
TEST_F(RecorderNodeTest, AStopCancelledWhileWritingLeavesNoFile) {
    const std::vector<float> signal(size_t(48000) * 2, 0.25f);
    const std::atomic<bool> cancel{true};
    for (const Codec codec : {Codec::WAV, Codec::MP3, Codec::OGG}) {
        SCOPED_TRACE(fileExtensionFromCodec(codec));
        TemporaryDirectory out;
        const std::string path = out.file("take." + fileExtensionFromCodec(codec));
        writeBytes(path, {'o', 'l', 'd'});
        RecorderNode recorder(recorderConfig(2, 48000));
        AudioBusFormat format(48000, 2, 480);
        recorder.setBusFormat(format);
        recorder.setIsRealtime(false);
        recorder.start();
        RecorderBlock block(2, 480, 48000);
        for (int i = 0; i < 100; ++i)
            recorder.consume(block.bus);
        EXPECT_FALSE(recorder.stop(path, codec, &cancel));
        EXPECT_EQ(readBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
        size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(out.path()))
            ++entries;
        EXPECT_EQ(entries, 1u);
        EXPECT_FALSE(std::filesystem::exists(recorder.getTemporaryFilePath()));
    }
}
