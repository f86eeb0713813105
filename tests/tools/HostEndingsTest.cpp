// How the host's commands end, run as processes: the takes a command leaves are saved or kept, and
// the exit status and the help say so alike for rpc, serve and play; an input that is not a
// regular file is read as a stream or refused up front, never waited on for ever; a long render
// tells the share done and the time left; a refusal's pointer leads to a text that says what it
// points at.
#include "HostTest.h"

#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace zentrova::test;

namespace {

namespace fs = std::filesystem;

// Two recorders whose names the old kept-recordings naming made one ("take 1" and "take_1"), each
// fed a quarter of a second of a sine at 8 kHz by an offline render, and left recording.
std::string endingsRecordingRequests(const std::string& firstPath, const std::string& secondPath) {
    return R"({"jsonrpc":"2.0","id":1,"method":"createEngine","params":{"config":{"type":"Zentrova.Offline",)"
           R"("objectID":"render","config":{"sampleRate":8000,"maxNumberOfSecondsToRender":0.25,)"
           R"("outputFiles":[{"filePath":"@output/render.wav","numberOfChannels":1}],)"
           R"("graph":{"numberOfInputs":0,"nodes":[{"type":"Zentrova.SineGenerator","id":"sine"},)"
           R"({"type":"Zentrova.BusSplitter","id":"split","config":{"numberOfOutputs":3}},)"
           R"({"type":"Zentrova.Recorder","id":"take 1","config":{"numberOfRecordedChannels":1}},)"
           R"({"type":"Zentrova.Recorder","id":"take_1","config":{"numberOfRecordedChannels":1}}],)"
           R"("connections":[{"sourceNode":"sine","destinationNode":"split"},)"
           R"({"sourceNode":"split","destinationNode":"outputNode","sourceBusIndex":0},)"
           R"({"sourceNode":"split","destinationNode":"take 1","sourceBusIndex":1},)"
           R"({"sourceNode":"split","destinationNode":"take_1","sourceBusIndex":2}]}}}}})"
           "\n"
           R"({"jsonrpc":"2.0","id":2,"method":"setValue","params":{"objectURI":"take 1","key":"outputFilePath",)"
           R"("value":")" + firstPath + R"("}})"
           "\n"
           R"({"jsonrpc":"2.0","id":3,"method":"setValue","params":{"objectURI":"take_1","key":"outputFilePath",)"
           R"("value":")" + secondPath + R"("}})"
           "\n"
           R"({"jsonrpc":"2.0","id":4,"method":"callAction","params":{"objectURI":"take 1","actionName":"start"}})"
           "\n"
           R"({"jsonrpc":"2.0","id":5,"method":"callAction","params":{"objectURI":"take_1","actionName":"start"}})"
           "\n"
           R"({"jsonrpc":"2.0","id":6,"method":"callAction","params":{"objectURI":"render","actionName":"process"}})"
           "\n";
}

// The frames of a WAV file, as libsndfile-reading sox counts them.
std::string endingsFrames(const std::string& path) {
    const ToolResult r = runTool({"soxi", "-s", path});
    return r.out.substr(0, r.out.find('\n'));
}

// Help text with its lines joined, so that a phrase is found across a line break.
std::string endingsFlat(std::string text) {
    for (char& c : text)
        if (c == '\n')
            c = ' ';
    return std::regex_replace(text, std::regex(" +"), " ");
}

class HostEndingsTest : public HostTest {
protected:
    void SetUp() override {
        // A FIFO's reader that goes away must not end the test along with the writer.
        ::signal(SIGPIPE, SIG_IGN);
    }

    // Half a second of a stereo sine at 48 kHz, 16-bit: 24000 frames.
    std::string wav() {
        const std::string path = dir.file("in.wav");
        const ToolResult r =
            runTool({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth", "0.5", "sine", "440", "vol", "0.5"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return path;
    }

    const std::string gainGraph = std::string(ZENTROVA_SOURCE_DIR) + "/examples/realtime-gain.json";
};

// A FIFO's writer: opens it (waiting for a reader), writes the whole file, closes it. `written`
// says whether every byte went.
std::thread endingsWriter(const std::string& fifo, const std::string& file, bool& written) {
    return std::thread([fifo, file, &written] {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + sent, bytes.size() - sent);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        ::close(fd);
        written = sent == bytes.size();
    });
}

} // namespace

// At the end of its input rpc ends as serve does: every take still recording is saved to its
// outputFilePath, one line each (exit 0); one that cannot be is kept under a name of its own, and
// the exit status says so (1). Recorders named "take 1" and "take_1" keep files told apart.
TEST_F(HostEndingsTest, RpcSavesOrKeepsEveryTakeAtTheEndAndItsStatusSaysSo) {
    struct Case {
        const char* what;
        std::string folder; // where the takes are to be saved
        int status;
    };
    const Case cases[] = {{"saved", dir.file("takes"), 0}, {"kept", dir.file("no-such-folder"), 1}};
    fs::create_directory(dir.file("takes"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string first = c.folder + "/first.wav", second = c.folder + "/second.wav";
        const std::string requests = dir.file(std::string(c.what) + ".jsonl");
        std::ofstream(requests) << endingsRecordingRequests(first, second);
        const HostResult r = host({"rpc", requests});
        EXPECT_EQ(r.exitCode, c.status) << r.err;
        ASSERT_EQ(r.lines.size(), 6u) << r.out;
        for (const std::string& reply : r.lines)
            EXPECT_NE(reply.find("\"result\""), std::string::npos) << reply;
        if (c.status == 0) {
            EXPECT_NE(r.err.find("zentrova: saved the recording of take 1 (0.25 s) to " + first + "\n"), std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find("zentrova: saved the recording of take_1 (0.25 s) to " + second + "\n"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(endingsFrames(first), "2000");
            EXPECT_EQ(endingsFrames(second), "2000");
            continue;
        }
        // Each line names the file it kept, whose name tells its recorder.
        for (const auto& [id, stem] : {std::pair{"take 1", "take%201"}, std::pair{"take_1", "take_1"}}) {
            const std::regex line("zentrova: could not save the recording of " + std::string(id) +
                                  " \\(0\\.25 s\\): [^\n]*; it is kept in (/[^ ]*/unsaved-recording-" + stem +
                                  "-1-1ch-8000hz\\.f32) \\(0\\.25 s of 32-bit float samples[^\n]*\n");
            std::smatch found;
            ASSERT_TRUE(std::regex_search(r.err, found, line)) << id << ": " << r.err;
            std::error_code error;
            EXPECT_EQ(fs::file_size(found[1].str(), error), 2000u * sizeof(float)) << error.message();
        }
    }
}

// The help of each command says what its exit status is when a take was kept unsaved, and serve's
// no longer says it always exits with 0 after a signal.
TEST_F(HostEndingsTest, TheHelpOfEachCommandSaysATakeKeptUnsavedExitsWithOne) {
    const struct {
        const char* command;
        const char* says;
    } cases[] = {
        {"rpc", "1 some with an error or a recording kept unsaved"},
        {"serve", "1 a recording kept unsaved"},
        {"play", "1 the device or a write failed or a recording was kept unsaved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const HostResult r = host({c.command, "--help"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(endingsFlat(r.out).find(c.says), std::string::npos) << r.out;
        EXPECT_EQ(endingsFlat(r.out).find("exits with 0."), std::string::npos) << r.out;
    }
}

// An input that is not a regular file: render, which decodes its inputs whole, refuses a FIFO or
// a device up front, naming it (exit 2), before anything waits on it; play refuses a device, which
// holds no WAV stream.
TEST_F(HostEndingsTest, AnInputThatIsNoRegularFileIsRefusedUpFrontByName) {
    const std::string fifo = dir.file("pipe.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string device = dir.file("zero.wav");
    fs::create_symlink("/dev/zero", device);
    const std::string out = dir.file("out.wav");
    const struct {
        std::vector<std::string> arguments;
        std::string said;
    } cases[] = {
        {{"render", gainGraph, "-i", fifo, "-o", out},
         "zentrova: cannot read '" + fifo + "': it is a FIFO, not a regular file; render reads its inputs from files\n"},
        {{"render", gainGraph, "-i", device, "-o", out},
         "zentrova: cannot read '" + device + "': it is a character device, not a regular file; render reads its "
         "inputs from files\n"},
        {{"play", "--graph", gainGraph, "--in", device, "--pacing", "fast"},
         "zentrova: cannot read '" + device + "': it is a character device, not a regular file; play reads a WAV "
         "file or a FIFO\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[3]);
        Run quickly;
        quickly.seconds = 60;
        const HostResult r = host(c.arguments, quickly);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.err, c.said);
        EXPECT_FALSE(fs::exists(out));
    }
}

// A FIFO given to play is read as a stream, once: with its writer started first (which must not
// lose its reader between two opens) and with the writer coming after the play started waiting.
TEST_F(HostEndingsTest, PlayReadsAFifoAsAStreamWhicheverSideComesFirst) {
    const std::string input = wav();
    const std::string fifo = dir.file("pipe.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const bool writerFirst : {true, false}) {
        SCOPED_TRACE(writerFirst ? "the writer first" : "the play first");
        const std::string out = dir.file(writerFirst ? "first.wav" : "second.wav");
        const std::vector<std::string> arguments{"play", "--graph", gainGraph, "--in", fifo, "--out", out, "--pacing", "fast"};
        bool written = false;
        std::thread writer;
        if (writerFirst)
            writer = endingsWriter(fifo, input, written);
        const std::unique_ptr<HostProcess> play = start(arguments);
        if (!writerFirst) {
            // The play has the FIFO open and waits for its first bytes.
            const std::string fds = "/proc/" + std::to_string(play->pid()) + "/fd";
            ASSERT_TRUE(play->waitFor(
                [&] {
                    std::error_code error;
                    for (fs::directory_iterator entry(fds, error), end; !error && entry != end; entry.increment(error))
                        if (fs::read_symlink(entry->path(), error) == fifo)
                            return true;
                    return false;
                },
                60))
                << play->err();
            writer = endingsWriter(fifo, input, written);
        }
        const int status = play->wait(60);
        if (status == -1000) {
            // A play that hangs leaves the writer waiting for a reader: one is given, and goes.
            const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            writer.join();
            ::close(reader);
        } else {
            writer.join();
        }
        EXPECT_EQ(status, 0) << play->err();
        EXPECT_TRUE(written) << "the writer lost its reader";
        EXPECT_EQ(play->err(), "");
        const nlohmann::json played = nlohmann::json::parse(play->out(), nullptr, false);
        ASSERT_TRUE(played.is_object()) << play->out();
        // The whole stream (and the cycles the engine's stop took, more on a busy machine).
        EXPECT_GE(played.value("frames", 0), 24000) << play->out();
        EXPECT_EQ(endingsFrames(out), std::to_string(played.value("frames", 0)));
    }
}

// A render whose length is known (--seconds) says, in its progress lines, the share done and the
// time left at the pace so far.
TEST_F(HostEndingsTest, ALongRenderOfAKnownLengthTellsTheShareDoneAndTheTimeLeft) {
    const std::string graph = dir.file("sine.json");
    std::ofstream(graph) << R"({"numberOfInputs":0,"nodes":[{"type":"Zentrova.SineGenerator","id":"sine"}],)"
                            R"("connections":[{"sourceNode":"sine","destinationNode":"outputNode"}]})";
    // Far longer than the test lets it run (28 hours): it is stopped once it has said how far it is.
    const std::unique_ptr<HostProcess> render =
        start({"render", graph, "--seconds", "100000", "--sample-rate", "8000", "--channels", "1", "-o", dir.file("out.wav")});
    ASSERT_TRUE(render->waitFor([&] { return render->err().find('\n') != std::string::npos; }, 120)) << render->err();
    render->signal(SIGINT);
    EXPECT_EQ(render->wait(60), 130) << render->err();
    const std::string line = render->err().substr(0, render->err().find('\n'));
    EXPECT_TRUE(std::regex_match(line, std::regex("rendered [0-9]+\\.[0-9]{2} s of 100000\\.00 s \\([0-9]+\\.[0-9]%\\), "
                                                  "[0-9]+\u00d7 real time, ([0-9]+\\.[0-9] s|[0-9:]+) left")))
        << line;
}

// The mono-only refusal says in its own line that the node takes one channel, and the type it points
// to says so too: its description stays the published one, which says nothing of channels, and
// what a graph file meets of it says each of its buses takes one.
TEST_F(HostEndingsTest, TheMonoOnlyRefusalSaysWhatTheNodeTakesAndPointsToItsType) {
    const std::string resampled = std::string(ZENTROVA_SOURCE_DIR) + "/examples/graphs/resampled-input.json";
    const HostResult refused = host({"render", resampled, "-i", wav(), "-o", dir.file("out.wav"), "--quiet"});
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_NE(refused.err.find("1 (mono)"), std::string::npos) << refused.err;
    std::smatch pointer;
    ASSERT_TRUE(std::regex_search(refused.err, pointer, std::regex("'zentrova types --node ([A-Za-z.]+)' says what it takes")))
        << refused.err;
    const HostResult shown = host({"types", "--node", pointer[1].str()});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    const nlohmann::json type = nlohmann::json::parse(shown.out, nullptr, false);
    ASSERT_TRUE(type.is_object()) << shown.out;
    const nlohmann::json buses = type.value("inAGraphFile", nlohmann::json::object()).value("buses", nlohmann::json::object());
    EXPECT_EQ(buses.value("channelsPerBus", nlohmann::json()), 1) << shown.out;
    EXPECT_NE(type["inAGraphFile"].value("note", "").find("\"channelsPerBus\""), std::string::npos) << shown.out;
}
