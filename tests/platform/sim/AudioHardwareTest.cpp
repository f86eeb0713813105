/*
 * Drives the simulated audio device directly, with no engine on top, and checks its settings text,
 * defaults, pacing, files and errors. PassThrough is the client: the device calls its
 * deviceCycle() for each cycle and it copies the microphone to the speaker, so what was played can
 * be compared with what was fed in. Stepped tests ask for an exact number of cycles with
 * runCycles(); fast and clocked devices run by themselves and are watched through waitFor(). The
 * played output, in memory or in a file, is compared after stop().
 */
#include <zentrova/platform/sim/foundation/ManualClock.h>
#include <zentrova/platform/sim/hardware/AudioHardware.h>

#include <zentrova/media/Mp3Encoder.h>
#include <zentrova/media/WavEncoder.h>
#include <tests/media/MediaTestSignals.h>
#include <tests/support/MpegInWav.h>
#include <tests/support/OutputCapture.h>
#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zentrova::sim {
namespace {

using Settings = AudioHardwareSettings;

// Copies the microphone to the speaker and notes each cycle's size.
class PassThrough : public AudioHardwareClient {
public:
    void deviceCycle(const AudioCycle& cycle) noexcept override {
        // Reads the input channel of the same number, so the device must deliver at least as many
        // microphone channels as speaker channels.
        for (uint32_t c = 0; c < cycle.outputChannels; ++c)
            for (uint32_t i = 0; i < cycle.frames; ++i)
                cycle.output[c][i] = cycle.input[c][i];
        // The device thread writes these notes while the test's thread may read them.
        std::lock_guard lock(mutex);
        // Fills only the room reserved when the client was made, so the vector does not grow, and
        // so does not allocate, on the device thread. Cycles beyond that room are not noted.
        if (sizes.size() < sizes.capacity())
            sizes.push_back(cycle.frames);
        deviceThread = AudioHardware::isDeviceThread();
    }
    std::mutex mutex;
    std::vector<uint32_t> sizes = [] { std::vector<uint32_t> v; v.reserve(64); return v; }();
    bool deviceThread = false;
};

// Asks the condition before it looks at the time, so one that already holds succeeds at once. It
// measures with steady_clock and therefore still times out while a test holds a manual clock
// still.
bool waitFor(const std::function<bool()>& condition, double seconds = 5.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::vector<float> readWav(const std::string& path, SF_INFO& info) {
    info = SF_INFO{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        throw std::runtime_error("cannot read " + path);
    // Samples are interleaved: in a stereo file channel c of frame i stands at 2 * i + c.
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

TEST(AudioHardwareSettings, ReadsTheEnvironmentGrammar) {
    struct Case {
        const char* text;
        Settings::Input input;
        Settings::Output output;
        uint32_t rate;
        uint32_t frames;
        Settings::Pacing pacing;
    };
    // A rate or frame count of 0 means not given; the device then picks its own, as the next test
    // shows. The last row has empty items between and after semicolons, which are skipped.
    const Case cases[] = {
        {"", Settings::Input::Silence, Settings::Output::Discard, 0, 0, Settings::Pacing::Clocked},
        {"in=sine:440;out=null", Settings::Input::Sine, Settings::Output::Discard, 0, 0, Settings::Pacing::Clocked},
        {"in=wav:/a/b.wav;out=wav:/c.wav;rate=44100;frames=256;pacing=fast", Settings::Input::Wav,
         Settings::Output::Wav, 44100, 256, Settings::Pacing::Fast},
        {"in=silence;;pacing=clocked;", Settings::Input::Silence, Settings::Output::Discard, 0, 0,
         Settings::Pacing::Clocked},
    };
    for (const Case& c : cases) {
        const Settings s = Settings::parse(c.text);
        EXPECT_EQ(s.input, c.input) << c.text;
        EXPECT_EQ(s.output, c.output) << c.text;
        EXPECT_EQ(s.sampleRate, c.rate) << c.text;
        EXPECT_EQ(s.framesPerCycle, c.frames) << c.text;
        EXPECT_EQ(s.pacing, c.pacing) << c.text;
    }
    EXPECT_EQ(Settings::parse("in=sine:997.5").sineHz, 997.5);
    // The path runs on through a space; only a semicolon ends a value.
    EXPECT_EQ(Settings::parse("in=wav:/x y.wav").inputPath, "/x y.wav");

    struct Bad {
        const char* text;
        const char* says;
    };
    const Bad bad[] = {
        {"in=mic", "'in' must be wav:PATH, sine:HZ or silence"},
        {"in=sine:-3", "sine frequency"},
        {"in=sine:abc", "sine frequency"},
        {"in=wav:", "'in' must be"},
        {"out=speaker", "'out' must be wav:PATH or null"},
        {"rate=fast", "'rate' must be a whole number"},
        {"rate=0", "'rate' must lie between"},
        {"rate=2000000", "'rate' must lie between"},
        {"frames=0", "'frames' must lie between"},
        {"frames=5000", "'frames' must lie between"},
        {"pacing=stepped", "'pacing' must be clocked or fast"},
        {"volume=3", "unknown key 'volume'"},
        {"rate", "not of the form key=value"},
    };
    for (const Bad& b : bad) {
        try {
            Settings::parse(b.text);
            ADD_FAILURE() << "accepted " << b.text;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << b.text << ": " << e.what();
            // A search from the back limited to position 0 can match only at the start, so this
            // checks the prefix: each message names the environment variable.
            EXPECT_EQ(std::string(e.what()).rfind("ZENTROVA_SIM_AUDIO: ", 0), 0u) << e.what();
        }
    }
}

TEST(AudioHardware, DefaultsFollowTheRateAndTheEnvironment) {
    EXPECT_EQ(AudioHardware().sampleRate(), 48000u);
    // 10 ms at 48000 frames a second.
    EXPECT_EQ(AudioHardware().framesPerCycle(), 480u);
    Settings s;
    s.sampleRate = 44100;
    EXPECT_EQ(AudioHardware(s).framesPerCycle(), 440u); // 441 rounded down to a multiple of 8
    s.sampleRate = 22050;
    // 10 ms would be 220.5 frames; the multiple of 8 below that is 27 * 8 = 216.
    EXPECT_EQ(AudioHardware(s).framesPerCycle(), 216u);

    ::setenv("ZENTROVA_SIM_AUDIO", "rate=16000;frames=64;pacing=fast", 1);
    // Drops the device in use, so that the one current() answers is built from the variable set
    // just before.
    AudioHardware::install(nullptr);
    EXPECT_EQ(AudioHardware::current()->sampleRate(), 16000u);
    EXPECT_EQ(AudioHardware::current()->framesPerCycle(), 64u);
    EXPECT_EQ(AudioHardware::environmentError(), "");

    ::setenv("ZENTROVA_SIM_AUDIO", "rate=banana", 1);
    AudioHardware::install(nullptr);
    auto device = AudioHardware::current();
    EXPECT_EQ(device->sampleRate(), 48000u); // defaults kept...
    PassThrough client;
    std::string error;
    EXPECT_FALSE(device->start(&client, &error)); // ...but it will not run on a bad setting
    EXPECT_NE(error.find("'rate' must be a whole number"), std::string::npos) << error;
    ::unsetenv("ZENTROVA_SIM_AUDIO");
    // The variable is removed first, so a device made after this no longer sees the bad setting.
    AudioHardware::install(nullptr);
}

TEST(AudioHardware, PassesAWavThroughSampleForSample) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    test::TemporaryDirectory dir;
    const std::string in = dir.file("in.wav");
    const std::string out = dir.file("out.wav");
    {
        // A quarter of a second at 48000 is 12000 frames. The channels carry different
        // frequencies, so swapped channels would not pass.
        ZENTROVA_RUN_TOOL(made, {"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", in, "synth", "0.25", "sine", "1000",
                                 "sine", "1500", "gain", "-6"});
    }
    Settings s = Settings::parse("in=wav:" + in + ";out=wav:" + out + ";pacing=fast");
    AudioHardware device(s);
    EXPECT_EQ(device.sampleRate(), 48000u); // the file's rate
    PassThrough client;
    ASSERT_TRUE(device.start(&client));
    // A fast device runs by itself, so the test can only wait until the whole file has been read.
    ASSERT_TRUE(waitFor([&] { return device.inputFinished(); }));
    // The output file takes its name in stop(), so it can be read only after this.
    device.stop();
    EXPECT_TRUE(client.deviceThread);

    SF_INFO inInfo, outInfo;
    const std::vector<float> input = readWav(in, inInfo);
    const std::vector<float> output = readWav(out, outInfo);
    ASSERT_EQ(inInfo.frames, 12000);
    // The device goes on until it is stopped, so the output may be longer than the input; the
    // surplus has to be silence.
    ASSERT_GE(outInfo.frames, inInfo.frames);
    EXPECT_EQ(outInfo.channels, 2);
    EXPECT_EQ(outInfo.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // Exact equality holds because a 16-bit sample fits into a float without rounding.
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ(output[i], input[i]) << "sample " << i;
    for (size_t i = input.size(); i < output.size(); ++i)
        ASSERT_EQ(output[i], 0.0f) << "sample " << i << " after the input's end";

    ZENTROVA_RUN_TOOL(info, {"sox", "--i", out});
    EXPECT_NE(info.out.find("Sample Rate    : 48000"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("32-bit Floating Point PCM"), std::string::npos) << info.out;
    // The stats effect of sox prints to standard error, hence err and not out.
    ZENTROVA_RUN_TOOL(stats, {"sox", out, "-n", "stats"});
    EXPECT_NE(stats.err.find("RMS lev dB"), std::string::npos) << stats.err;
}

TEST(AudioHardware, MonoWavFeedsEveryChannelAndSilenceFollowsTheEnd) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    test::TemporaryDirectory dir;
    const std::string in = dir.file("mono.wav");
    {
        // 0.02 seconds at 16000 are 320 frames, which is two cycles of 160.
        ZENTROVA_RUN_TOOL(made, {"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", in, "synth", "0.02", "sine", "500"});
    }
    Settings s = Settings::parse("in=wav:" + in + ";pacing=fast");
    // The settings text refuses pacing=stepped and offers no memory output, so these fields are
    // set after parsing.
    s.pacing = Settings::Pacing::Stepped;
    s.output = Settings::Output::Memory;
    // Four cycles of 160 frames. The fifth finds no room and is only counted as overflow.
    s.memoryFrames = 640;
    AudioHardware device(s);
    EXPECT_EQ(device.framesPerCycle(), 160u);
    PassThrough client;
    ASSERT_TRUE(device.start(&client));
    EXPECT_EQ(device.runCycles(1), 1u);
    EXPECT_FALSE(device.inputFinished());
    EXPECT_EQ(device.runCycles(4), 4u); // 320 frames of file, then 480 of silence; 160 overflow
    EXPECT_TRUE(device.inputFinished());
    device.stop();
    const auto memory = device.memoryOutput();
    ASSERT_EQ(memory.size(), 2u);
    ASSERT_EQ(memory[0].size(), 640u);
    EXPECT_EQ(device.memoryOverflowFrames(), 160u);
    float peak = 0.0f;
    for (size_t i = 0; i < 320; ++i) {
        EXPECT_EQ(memory[0][i], memory[1][i]);
        peak = std::max(peak, std::abs(memory[0][i]));
    }
    // Two silent channels would be equal as well, so the signal's level is checked too.
    EXPECT_GT(peak, 0.5f);
    for (size_t i = 320; i < 640; ++i)
        ASSERT_EQ(memory[0][i], 0.0f);
}

TEST(AudioHardware, SteppedCyclesFollowTheScriptAndSecondStartFails) {
    Settings s;
    s.pacing = Settings::Pacing::Stepped;
    s.input = Settings::Input::Sine;
    // Cycles take these sizes in turn and then begin again. The largest, 128, is what the device
    // reports as its maximum.
    s.cycleScript = {64, 128, 96};
    AudioHardware device(s);
    EXPECT_EQ(device.maxFramesPerCycle(), 128u);
    PassThrough client, other;
    ASSERT_TRUE(device.start(&client));
    std::string error;
    // The refusal does not disturb the first client, whose cycles go on below. The reason is both
    // returned and kept for lastStartError().
    EXPECT_FALSE(device.start(&other, &error));
    EXPECT_EQ(error, "The audio device already serves a running unit.");
    EXPECT_EQ(device.cycleCount(), 0u);
    EXPECT_EQ(device.lastStartError(), error);
    EXPECT_EQ(device.runCycles(5), 5u);
    EXPECT_EQ(device.cycleCount(), 5u);
    EXPECT_GT(device.clientNanoseconds(), 0u); // the audio thread's time inside the client
    EXPECT_EQ(device.framesRendered(), 64u + 128 + 96 + 64 + 128);
    device.setSuspended(true);
    // A suspended device also keeps its place in the script: the cycle after the suspension has 96
    // frames, the size that was next.
    EXPECT_EQ(device.runCycles(2), 0u); // an interruption: no cycles
    device.setSuspended(false);
    EXPECT_EQ(device.runCycles(1), 1u);
    device.stop();
    EXPECT_EQ(device.runCycles(1), 0u);
    std::lock_guard lock(client.mutex);
    EXPECT_EQ(client.sizes, (std::vector<uint32_t>{64, 128, 96, 64, 128, 96}));
}

TEST(AudioHardware, ClockedCyclesKeepAbsoluteDeadlinesAndCountMisses) {
    // The device's time stands still until advance() is called, so how many cycles are due does
    // not depend on the machine's speed.
    ScopedManualClock clock;
    Settings s;
    s.sampleRate = 48000;
    s.framesPerCycle = 480; // 10 ms
    AudioHardware device(s);
    PassThrough client;
    ASSERT_TRUE(device.start(&client));
    ASSERT_TRUE(waitFor([&] { return device.cycleCount() == 1; })); // the first cycle is due at once
    for (int step = 0; step < 10; ++step) {
        clock->advance(std::chrono::milliseconds(10));
        // Waits for each cycle before time moves on, so the device never falls behind and no
        // deadline counts as missed. After the first step the count is 2: the cycle due at once
        // and the one due at 10 ms.
        ASSERT_TRUE(waitFor([&] { return device.cycleCount() == static_cast<uint64_t>(step + 2); }));
    }
    // Two periods of real time, in which a device that did not follow the manual clock would run
    // further cycles and be noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(device.cycleCount(), 11u); // nothing runs ahead of its time
    EXPECT_EQ(device.missedDeadlines(), 0u);

    clock->advance(std::chrono::milliseconds(105)); // the device was held up for ten periods
    // The clock now stands at 100 + 105 = 205 ms. Cycles are due at 0, 10 and so on up to 200 ms,
    // which makes 21.
    ASSERT_TRUE(waitFor([&] { return device.cycleCount() == 21; }));
    // The late ones run back to back; the first of them counts too unless the device was already
    // waiting for it when the clock jumped.
    EXPECT_GE(device.missedDeadlines(), 9u);
    EXPECT_LE(device.missedDeadlines(), 10u);
    device.stop();
}

TEST(AudioHardware, ClockedPacingFollowsRealTime) {
    Settings s;
    s.input = Settings::Input::Sine;
    AudioHardware device(s);
    PassThrough client;
    // Taken before start(), so due() never understates how many cycles the device may have run.
    const auto begin = std::chrono::steady_clock::now();
    auto due = [&] {
        // A cycle lasts 10 ms by default and the first is due at once: after 300 ms that makes 300
        // / 10 + 1 = 31.
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() / 0.010 + 1;
    };
    ASSERT_TRUE(device.start(&client));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A device thread that a loaded machine held up runs its late cycles back to back, so it is
    // level with the clock as soon as it runs again; one slower than the clock never is.
    EXPECT_TRUE(waitFor([&] { return static_cast<double>(device.cycleCount()) >= 0.9 * due(); }))
        << device.cycleCount() << " cycles where " << due() << " are due";
    device.stop();
    EXPECT_LE(static_cast<double>(device.cycleCount()), due() + 2); // nothing runs ahead of its time
}

// The speaker's file appears under its name only when the device stops with every write done: an
// earlier file of that name stays untouched while the device runs, and stays for good when the run
// is discarded or a write fails (a file-size limit); no private file is left either way.
TEST(AudioHardware, TheSpeakersFileTakesItsNameOnlyWhenWhole) {
    test::TemporaryDirectory dir;
    const std::string out = dir.file("out.wav");
    auto run = [&](bool discard, size_t cycles) {
        // The temporary stream closes at the end of the statement, so the seven bytes are in the
        // file before the device starts.
        std::ofstream(out) << "earlier";
        Settings s;
        s.input = Settings::Input::Sine;
        s.output = Settings::Output::Wav;
        s.outputPath = out;
        s.pacing = Settings::Pacing::Stepped;
        AudioHardware device(s);
        PassThrough client;
        EXPECT_TRUE(device.start(&client));
        EXPECT_EQ(device.runCycles(cycles), cycles);
        // Looks at the file after the cycles but before stop(), the time when the new samples must
        // not yet be under this name.
        std::ifstream before(out);
        std::string text;
        std::getline(before, text);
        EXPECT_EQ(text, "earlier") << "written over while the device runs";
        // Has to come before stop(), which would otherwise put the new file in place.
        if (discard)
            device.discardOutput();
        device.stop();
        return device.outputFailure();
    };
    auto privateFiles = [&] {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            n += entry.path().filename().string().rfind(".zentrova-", 0) == 0;
        return n;
    };

    EXPECT_EQ(run(false, 10), "");
    SF_INFO info;
    readWav(out, info);
    // Ten cycles of 480 frames.
    EXPECT_EQ(info.frames, 4800);
    EXPECT_EQ(privateFiles(), 0);

    // Discarding is not a failure, so the message is empty here too.
    EXPECT_EQ(run(true, 10), "");
    EXPECT_EQ(std::filesystem::file_size(out), 7u); // "earlier"
    EXPECT_EQ(privateFiles(), 0);

    // 200 cycles of 480 stereo float frames are 768000 bytes: past a limit of 100000.
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG, whose text ends the message
    // expected below; by default the signal would end the process.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    // Only the soft limit is lowered, so it can be raised again without privileges.
    limited.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The result is kept and checked only after the old limit is back, because the limit applies
    // to every file the process writes.
    const std::string failure = run(false, 200);
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(failure, "Could not write the output WAV file '" + out + "': File too large");
    EXPECT_EQ(std::filesystem::file_size(out), 7u);
    EXPECT_EQ(privateFiles(), 0);
}

TEST(AudioHardware, UnreadableFilesAreClearErrors) {
    Settings s;
    s.input = Settings::Input::Wav;
    s.inputPath = "/nonexistent/in.wav";
    try {
        // A missing input file throws from the constructor, while an output file that cannot be
        // created lets the device be made and fails start() with a message.
        AudioHardware device(s);
        ADD_FAILURE() << "made a device on a missing file";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("Could not open the input WAV file '/nonexistent/in.wav'"), std::string::npos);
    }
    Settings o;
    o.output = Settings::Output::Wav;
    o.outputPath = "/nonexistent/dir/out.wav";
    AudioHardware device(o);
    PassThrough client;
    std::string error;
    EXPECT_FALSE(device.start(&client, &error));
    EXPECT_NE(error.find("Could not create the output WAV file"), std::string::npos) << error;
    EXPECT_EQ(device.lastStartError(), error); // what a unit's start, which answers a status, can read
    EXPECT_FALSE(device.isRunning());
}

// A FIFO as the microphone's file, written by another thread a piece at a time as a program
// would: its header is looked at on the bytes libsndfile then reads, so MPEG audio is refused
// naming the file and why, with nothing on standard error, and a WAV file plays sample for sample.
TEST(AudioHardware, AFifoIsLookedAtOnTheBytesLibsndfileReads) {
    test::TemporaryDirectory dir;
    const std::vector<uint8_t> frames = test::damagedMpeg(Mp3Encoder::encode(test::sineShorts(44100, 1, 44100), 44100));
    const std::vector<uint8_t> wav = WavEncoder::encode(test::sineShorts(1600, 2, 16000), 16000, 2);
    // The same file with a chunk of `size` bytes before its "fmt " chunk.
    const auto padded = [&wav](uint32_t size) {
        // The first 12 bytes are "RIFF", the size and "WAVE"; the extra chunk goes between them
        // and the "fmt " chunk.
        std::vector<uint8_t> bytes(wav.begin(), wav.begin() + 12);
        bytes.insert(bytes.end(), {'j', 'u', 'n', 'k'});
        // WAV sizes are little-endian: 200000 is 0x00030D40 and becomes the bytes 40 0D 03 00.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(size >> (8 * i)));
        bytes.resize(bytes.size() + size);
        bytes.insert(bytes.end(), wav.begin() + 12, wav.end());
        // The RIFF size counts everything after its own first 8 bytes, so it has to be written
        // again once the chunk is in.
        const uint32_t riff = uint32_t(bytes.size() - 8);
        for (int i = 0; i < 4; ++i)
            bytes[4 + i] = uint8_t(riff >> (8 * i));
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string refusal; // empty: the file plays
    };
    // With 200000 bytes of padding "fmt " begins at byte 200020, within the 1048576 bytes looked
    // at. With 1 << 20 it begins at 1048596, just past them, and the stream is refused.
    const Case cases[] = {
        {"layer3.wav", test::mpegInWav(frames, 0x0055, 44100, 1),
         "The file holds MPEG audio in a WAV wrapper, not WAV audio"},
        {"bare.wav", frames, "The file holds MP3 audio, which only the codec \"mp3\" reads"},
        {"pcm.wav", wav, ""},
        {"long.wav", padded(200000), ""},
        {"longest.wav", padded(1 << 20),
         "The file's header runs past the first 1048576 bytes, as far as a stream is looked at before it is read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fifo = dir.file(c.name);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Opening a FIFO for writing blocks until a reader opens it, so the writer needs a thread
        // of its own, started before the device is made.
        std::thread writer([&] {
            // A reader that refuses the stream closes it: the writer is then told, not signalled.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            // Blocks the signal in this thread only. A closed pipe then makes write() return -1,
            // which ends the loop below.
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0)
                return;
            for (size_t at = 0; at < c.bytes.size();) {
                // Small pieces make the header and the samples arrive over many reads. write() may
                // take less than it was offered, so `at` moves on by what was taken.
                const ssize_t n = ::write(fd, c.bytes.data() + at, std::min<size_t>(700, c.bytes.size() - at));
                if (n <= 0)
                    break;
                at += size_t(n);
            }
            ::close(fd);
        });
        Settings s = Settings::parse("in=wav:" + fifo + ";pacing=fast");
        s.pacing = Settings::Pacing::Stepped;
        s.output = Settings::Output::Memory;
        s.memoryFrames = 1600;
        {
            // Captures file descriptor 2, standard error, from the making of the device to its
            // end.
            test::OutputCapture err(2);
            std::string refusal;
            std::unique_ptr<AudioHardware> device;
            try {
                device = std::make_unique<AudioHardware>(s);
            } catch (const std::invalid_argument& e) {
                refusal = e.what();
            }
            // If a file that should play was refused, there is no device to run; the comparison of
            // `refusal` below then reports it.
            if (c.refusal.empty() && device) {
                EXPECT_EQ(device->sampleRate(), 16000u);
                PassThrough client;
                ASSERT_TRUE(device->start(&client));
                // At 16000 a cycle has 160 frames, so ten cycles play the 1600 frames exactly and
                // the end is met only by the eleventh.
                EXPECT_EQ(device->runCycles(10), 10u);
                device->runCycles(1); // the end of the stream
                EXPECT_TRUE(device->inputFinished());
                device->stop();
                // The reference is the unpadded file read from disk. It serves "long.wav" too,
                // since the added chunk holds no audio.
                const std::string same = dir.file("same.wav");
                std::ofstream(same, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()),
                                                              static_cast<std::streamsize>(wav.size()));
                SF_INFO info;
                const std::vector<float> input = readWav(same, info);
                const auto memory = device->memoryOutput();
                ASSERT_EQ(memory.size(), 2u);
                ASSERT_GE(memory[0].size(), 1600u);
                for (size_t i = 0; i < 1600; ++i)
                    for (size_t ch = 0; ch < 2; ++ch)
                        ASSERT_EQ(memory[ch][i], input[2 * i + ch]) << "frame " << i;
            }
            // Destroyed before the capture is finished, so output written while the device goes
            // away is caught as well.
            device.reset();
            EXPECT_EQ(err.finish(), "");
            if (c.refusal.empty())
                EXPECT_EQ(refusal, "");
            else
                EXPECT_EQ(refusal, "Could not open the input WAV file '" + fifo + "': " + c.refusal);
        }
        // A writer still waiting for a reader (the device never opened the FIFO) is let go.
        const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // The writer refers to this pass's case and path, so it has to end before the next pass
        // begins.
        writer.join();
        if (release >= 0)
            ::close(release);
    }
}

} // namespace
} // namespace zentrova::sim
