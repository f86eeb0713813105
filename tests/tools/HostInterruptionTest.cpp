// `zentrova render`, `play`, `serve` and `rpc` stopped from outside (SIGINT, SIGTERM, SIGHUP), as
// processes of their own with a temporary folder of their own (TMPDIR), which must hold nothing
// afterwards.
#include "HostTest.h"

#include <tests/network/server/TestClient.h>
#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace zentrova::test;

namespace {

namespace fs = std::filesystem;

// A mono sine into the graph's output: a render without input files that lasts as long as asked.
class HostInterruptionTest : public HostTest {
protected:
    // The size of the largest temporary recording in the runs' temporary folder; -1 for none.
    long long recordingBytes() const {
        long long largest = -1;
        std::error_code error;
        for (fs::recursive_directory_iterator entry(tmp, error), end; !error && entry != end; entry.increment(error)) {
            if (entry->path().filename().string().rfind("tmp_recording_", 0) == 0)
                largest = std::max<long long>(largest, static_cast<long long>(entry->file_size(error)));
        }
        return largest;
    }

    // The bytes of the largest private file an output is being written into beside its name in
    // the test's folder; -1 without one.
    long long privateOutputBytes() const {
        long long largest = -1;
        std::error_code error;
        for (fs::directory_iterator entry(dir.path(), error), end; !error && entry != end; entry.increment(error)) {
            if (entry->path().filename().string().rfind(".zentrova-", 0) == 0)
                largest = std::max<long long>(largest, static_cast<long long>(entry->file_size(error)));
        }
        return largest;
    }

    std::string leftInTemporaryFolder() const {
        std::string text;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(tmp))
            text += fs::relative(entry.path(), tmp).string() + "\n";
        return text;
    }

    // `rpc` of one request that needs nothing: a start of the SDK, and its end.
    HostResult rpcOfNothing() {
        const std::string requests = dir.file("requests.jsonl");
        std::ofstream(requests) << R"({"jsonrpc":"2.0","id":1,"method":"getValue","params":{"objectURI":"zentrova",)"
                                   R"("key":"isInitialized"}})"
                                << "\n";
        return host({"rpc", requests});
    }

    static std::string lastLine(const std::string& text) {
        const size_t end = text.find_last_not_of('\n');
        if (end == std::string::npos)
            return "";
        const size_t start = text.rfind('\n', end);
        return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
    }

};

struct Stop {
    int signal;
    const char* name;
    int status;
};
// SIGHUP: the terminal the command runs in closes.
const Stop kStops[] = {{SIGINT, "SIGINT", 130}, {SIGTERM, "SIGTERM", 143}, {SIGHUP, "SIGHUP", 129}};

} // namespace

// Ten hours of audio asked for; the signal comes once the recording is under way.
TEST_F(HostInterruptionTest, ARenderStopsAtTheNextBlockAndLeavesNoRecordingAndNoOutput) {
    const std::string graph = dir.file("sine.json");
    std::ofstream(graph) << kSineGraph;
    const std::string out = dir.file("out.wav");
    for (const Stop& stop : kStops) {
        SCOPED_TRACE(stop.name);
        auto render = start({"render", graph, "-o", out, "--channels", "1", "--sample-rate", "8000", "--seconds",
                             "36000"});
        ASSERT_TRUE(render->waitFor([&] { return privateOutputBytes() > 0; }, 60)) << render->err();
        render->signal(stop.signal);
        EXPECT_EQ(render->wait(60), stop.status) << render->err();
        EXPECT_TRUE(std::regex_match(lastLine(render->err()),
                                     std::regex(std::string("zentrova: render stopped by ") + stop.name +
                                                " after [0-9]+\\.[0-9]{2} s of audio; no output file written")))
            << render->err();
        EXPECT_EQ(render->err().find("[error]"), std::string::npos) << render->err();
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(privateOutputBytes(), -1);
        EXPECT_EQ(leftInTemporaryFolder(), "");
    }
}

// A play of an hour, on the device's own clock; the speaker's file is written under a private name
// beside --out and holds only what was played before the signal, so it goes, and --out never
// appears.
TEST_F(HostInterruptionTest, APlayStopsAndRemovesTheSpeakerFileItCutShort) {
    const std::string graph = std::string(ZENTROVA_SOURCE_DIR) + "/examples/realtime-gain.json";
    const std::string out = dir.file("speaker.wav");
    const auto privateFile = [&]() -> std::optional<fs::path> {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(fs::path(out).parent_path(), error)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".zentrova-") && name.ends_with(".partial"))
                return entry.path();
        }
        return std::nullopt;
    };
    const auto privateFileSize = [&] {
        std::error_code error;
        const std::optional<fs::path> file = privateFile();
        const std::uintmax_t size = file ? fs::file_size(*file, error) : 0;
        return error ? 0 : size;
    };
    for (const Stop& stop : kStops) {
        SCOPED_TRACE(stop.name);
        auto play = start({"play", "--graph", graph, "--sine", "440", "--seconds", "3600", "--out", out});
        ASSERT_TRUE(play->waitFor([&] { return privateFileSize() > 8192; }, 60)) << play->err();
        EXPECT_FALSE(fs::exists(out));
        play->signal(stop.signal);
        EXPECT_EQ(play->wait(60), stop.status) << play->err();
        EXPECT_TRUE(std::regex_match(lastLine(play->err()),
                                     std::regex(std::string("zentrova: play stopped by ") + stop.name +
                                                " after [0-9]+\\.[0-9]{2} s of audio; no output file written")))
            << play->err();
        EXPECT_EQ(play->out(), "");
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(privateFile(), std::nullopt);
        EXPECT_EQ(leftInTemporaryFolder(), "");
    }
}

// A client leaves an engine whose recorder records; the server, stopped, stops and destroys it.
TEST_F(HostInterruptionTest, AStoppedServerLeavesNoRecordingOfItsEnginesBehind) {
    for (const Stop& stop : kStops) {
        SCOPED_TRACE(stop.name);
        auto serve = start({"serve", "--port", "0"});
        const uint16_t port = serve->listeningPort();
        ASSERT_NE(port, 0) << serve->err();
        TestClient client(port);
        ASSERT_NE(client.upgrade().find(" 101 "), std::string::npos);
        const std::string requests[] = {
            R"({"jsonrpc":"2.0","id":1,"method":"createEngine","params":{"config":{"type":"Zentrova.Manual","id":"m",)"
            R"("config":{"graph":{"nodes":[{"type":"Zentrova.Recorder","id":"rec"}],)"
            R"("connections":[{"sourceNode":"inputNode","destinationNode":"rec"}]}}}}})",
            R"({"jsonrpc":"2.0","id":2,"method":"callAction","params":{"objectID":"rec","actionName":"start"}})",
        };
        for (const std::string& request : requests) {
            client.sendFrame(1, request);
            const auto reply = client.readDataFrame();
            ASSERT_TRUE(reply.has_value());
            EXPECT_NE(reply->text().find("\"result\""), std::string::npos) << reply->text();
        }
        ASSERT_GE(recordingBytes(), 0) << leftInTemporaryFolder();

        serve->signal(stop.signal);
        EXPECT_EQ(serve->wait(60), 0) << serve->err();
        EXPECT_EQ(leftInTemporaryFolder(), "");
    }
}

// A client leaves a recording running; the server, stopped by any of the three signals, first
// stops it and saves it as its "stop" would, to its "outputFilePath", with one line naming the
// recorder, its length and the file. Under a limit the file would pass, the line says why instead
// (naming the setting), and nothing is written.
TEST_F(HostInterruptionTest, AStoppedServerSavesTheRecordingsInProgress) {
    struct Case {
        Stop stop;
        const char* maxOutputBytes; // nullptr: the default
    };
    // 8000 bytes: the render's 4,000 bytes of samples and a header fit, the take's beside them not.
    const Case cases[] = {{kStops[0], nullptr}, {kStops[1], nullptr}, {kStops[2], nullptr}, {kStops[1], "8000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stop.name) + (c.maxOutputBytes != nullptr ? " under a limit" : ""));
        TemporaryDirectory assets;
        std::vector<std::string> arguments = {"serve", "--port", "0", "--assets", assets.path()};
        if (c.maxOutputBytes != nullptr)
            arguments.insert(arguments.end(), {"--max-output-bytes", c.maxOutputBytes});
        auto serve = start(arguments);
        const uint16_t port = serve->listeningPort();
        ASSERT_NE(port, 0) << serve->err();
        TestClient client(port);
        ASSERT_NE(client.upgrade().find(" 101 "), std::string::npos);
        // A quarter of a second of a sine at 8 kHz, rendered into the recorder as well as the output.
        const std::string requests[] = {
            R"({"jsonrpc":"2.0","id":1,"method":"createEngine","params":{"config":{"type":"Zentrova.Offline",)"
            R"("objectID":"render","config":{"sampleRate":8000,"maxNumberOfSecondsToRender":0.25,)"
            R"("outputFiles":[{"filePath":"@output/rendered.wav","numberOfChannels":1}],)"
            R"("graph":{"numberOfInputs":0,"nodes":[{"type":"Zentrova.SineGenerator","id":"sine"},)"
            R"({"type":"Zentrova.BusSplitter","id":"split","config":{"numberOfOutputs":2}},)"
            R"({"type":"Zentrova.Recorder","id":"take","config":{"numberOfRecordedChannels":1}}],)"
            R"("connections":[{"sourceNode":"sine","destinationNode":"split"},)"
            R"({"sourceNode":"split","destinationNode":"outputNode","sourceBusIndex":0},)"
            R"({"sourceNode":"split","destinationNode":"take","sourceBusIndex":1}]}}}}})",
            R"({"jsonrpc":"2.0","id":2,"method":"setValue","params":{"objectURI":"take","key":"outputFilePath",)"
            R"("value":"@output/take.wav"}})",
            R"({"jsonrpc":"2.0","id":3,"method":"callAction","params":{"objectURI":"take","actionName":"start"}})",
            R"({"jsonrpc":"2.0","id":4,"method":"callAction","params":{"objectURI":"render","actionName":"process"}})",
        };
        for (const std::string& request : requests) {
            client.sendFrame(1, request);
            const auto reply = client.readDataFrame();
            ASSERT_TRUE(reply.has_value());
            if (c.maxOutputBytes == nullptr || request.find("\"process\"") == std::string::npos)
                EXPECT_NE(reply->text().find("\"result\""), std::string::npos) << reply->text();
        }
        const std::string take = assets.file("output/take.wav");
        EXPECT_FALSE(fs::exists(take)) << "still recording";

        serve->signal(c.stop.signal);
        EXPECT_EQ(serve->wait(60), c.maxOutputBytes == nullptr ? 0 : 1) << serve->err() << "a take it could not save";
        const std::string err = serve->err();
        if (c.maxOutputBytes == nullptr) {
            EXPECT_NE(err.find("zentrova: saved the recording of take (0.25 s) to " + take + "\n"), std::string::npos)
                << err;
            EXPECT_EQ(err.find("[error]"), std::string::npos) << err;
            SF_INFO info{};
            SNDFILE* file = sf_open(take.c_str(), SFM_READ, &info);
            ASSERT_NE(file, nullptr) << err;
            EXPECT_EQ(info.frames, 2000);
            EXPECT_EQ(info.samplerate, 8000);
            sf_close(file);
        } else {
            EXPECT_EQ(err.find("[error] [RecorderNode] Could not save"), std::string::npos) << "said once: " << err;
            EXPECT_FALSE(fs::exists(take));
            // The take is not lost with its engine: its samples keep a name of their own, which
            // no later start cleans up, and the one line says where and how to make a WAV of them.
            std::smatch kept;
            ASSERT_TRUE(std::regex_search(
                err, kept,
                std::regex("zentrova: could not save the recording of take \\(0\\.25 s\\): Could not save "
                           "recording to " + take + ": [^\n]*\\(setting maxOutputBytes\\)[^\n]*; it is kept in "
                           "(/[^ ]*/unsaved-recording-take-1-1ch-8000hz)\\.f32 \\(0\\.25 s of 32-bit float "
                           "samples, 1 channel at 8000 Hz; a WAV of it: sox -t f32 -c 1 -r 8000 '\\1\\.f32' "
                           "'\\1\\.wav'\\)\n")))
                << err;
            std::error_code error;
            EXPECT_EQ(fs::file_size(kept[1].str() + ".f32", error), 2000u * sizeof(float)) << error.message();
            fs::remove_all(fs::path(kept[1].str()).parent_path());
        }
        EXPECT_EQ(leftInTemporaryFolder(), "");
    }
}

namespace {

// A quarter of a second of a sine at 8 kHz rendered by the offline engine `engine` into its output
// file and into the mono recorder `recorder`, which records from the request on.
std::string renderIntoRecorder(const std::string& engine, const std::string& recorder) {
    return R"({"jsonrpc":"2.0","id":1,"method":"createEngine","params":{"config":{"type":"Zentrova.Offline",)"
           R"("objectID":")" + engine + R"(","config":{"sampleRate":8000,"maxNumberOfSecondsToRender":0.25,)"
           R"("outputFiles":[{"filePath":"@output/)" + engine + R"(.wav","numberOfChannels":1}],)"
           R"("graph":{"numberOfInputs":0,"nodes":[{"type":"Zentrova.SineGenerator","id":"sine-)" + engine + R"("},)"
           R"({"type":"Zentrova.BusSplitter","id":"split-)" + engine + R"(","config":{"numberOfOutputs":2}},)"
           R"({"type":"Zentrova.Recorder","id":")" + recorder + R"(","config":{"numberOfRecordedChannels":1}}],)"
           R"("connections":[{"sourceNode":"sine-)" + engine + R"(","destinationNode":"split-)" + engine + R"("},)"
           R"({"sourceNode":"split-)" + engine + R"(","destinationNode":"outputNode","sourceBusIndex":0},)"
           R"({"sourceNode":"split-)" + engine + R"(","destinationNode":")" + recorder + R"(","sourceBusIndex":1}]}}}}})";
}

std::string callAction(const std::string& object, const std::string& action, const std::string& params = "{}") {
    return R"({"jsonrpc":"2.0","id":2,"method":"callAction","params":{"objectURI":")" + object +
           R"(","actionName":")" + action + R"(","params":)" + params + "}}";
}

// The line of a start that keeps an ended run's folder for the recordings in it.
const std::regex kKeptLine("Kept the temporary directory [^\n]* of a run that ended: it holds files, among them "
                           "the unsaved recording [^\n]*\n");

// The server's reply to one request of the client, or "no reply".
std::string replyTo(TestClient& client, const std::string& request) {
    client.sendFrame(1, request);
    const auto reply = client.readDataFrame();
    return reply.has_value() ? reply->text() : std::string("no reply");
}

// The files a line of the host names as kept recordings, each with what it says of them, which
// must be 0.25 s of 8 kHz mono, and the command that makes a WAV file of it beside it.
std::vector<std::string> keptRecordingsIn(const std::string& line) {
    std::vector<std::string> kept;
    const std::regex described("(/[^ ]*/unsaved-recording-[a-z]+-1-1ch-8000hz)\\.f32 \\(0\\.25 s of 32-bit float "
                               "samples, 1 channel at 8000 Hz; a WAV of it: sox -t f32 -c 1 -r 8000 '\\1\\.f32' "
                               "'\\1\\.wav'\\)");
    for (std::sregex_iterator match(line.begin(), line.end(), described), end; match != end; ++match)
        kept.push_back((*match)[1].str());
    return kept;
}

} // namespace

// A server stopped by any of the three signals keeps every take no stop could save: one whose
// stop failed (the asset limit) and one whose recorder was destroyed with its engine while it
// recorded. One line each says where it is and how to make a WAV of it, and the exit status is 1.
// The next start names both, in the line that names the ended run's folder it keeps for them.
TEST_F(HostInterruptionTest, AStoppedServerKeepsEveryTakeItCouldNotSave) {
    for (const Stop& stop : kStops) {
        SCOPED_TRACE(stop.name);
        fs::remove_all(tmp);
        fs::create_directory(tmp);
        TemporaryDirectory assets;
        auto serve = start({"serve", "--port", "0", "--assets", assets.path(), "--max-output-bytes", "9000"});
        const uint16_t port = serve->listeningPort();
        ASSERT_NE(port, 0) << serve->err();
        TestClient client(port);
        ASSERT_NE(client.upgrade().find(" 101 "), std::string::npos);
        const auto answer = [&client](const std::string& request) { return replyTo(client, request); };
        for (const auto& [engine, recorder] : {std::pair{"render", "take"}, std::pair{"other", "gone"}}) {
            EXPECT_NE(answer(renderIntoRecorder(engine, recorder)).find("\"result\""), std::string::npos);
            EXPECT_NE(answer(callAction(recorder, "start")).find("\"result\""), std::string::npos);
            EXPECT_NE(answer(callAction(engine, "process")).find("\"result\""), std::string::npos);
        }
        const std::string refused = answer(callAction("take", "stop"));
        EXPECT_NE(refused.find("(setting maxOutputBytes); the recording (0.25 s) is kept in "), std::string::npos)
            << refused;
        EXPECT_NE(answer(callAction("zentrova", "destroyEngine", R"({"engineID":"other"})")).find("\"result\""),
                  std::string::npos);

        serve->signal(stop.signal);
        EXPECT_EQ(serve->wait(60), 1) << serve->err();
        const std::string err = serve->err();
        std::smatch line;
        ASSERT_TRUE(std::regex_search(err, line,
                                      std::regex("zentrova: could not save the recording of take \\(0\\.25 s\\): "
                                                 "Could not save recording to [^\n]*\\(setting maxOutputBytes\\)[^\n]*"
                                                 "; it is kept in [^\n]*\n")))
            << err;
        const std::vector<std::string> take = keptRecordingsIn(line.str());
        ASSERT_TRUE(std::regex_search(err, line,
                                      std::regex("zentrova: the recording of gone \\(0\\.25 s\\) was not saved: its "
                                                 "recorder was destroyed first; it is kept in [^\n]*\n")))
            << err;
        const std::vector<std::string> gone = keptRecordingsIn(line.str());
        ASSERT_EQ(take.size(), 1u) << err;
        ASSERT_EQ(gone.size(), 1u) << err;
        EXPECT_NE(take[0], gone[0]);
        for (const std::string& kept : {take[0], gone[0]}) {
            std::error_code error;
            EXPECT_EQ(fs::file_size(kept + ".f32", error), 2000u * sizeof(float)) << error.message();
        }

        // The next start keeps the folder and says what is in it.
        const HostResult next = rpcOfNothing();
        EXPECT_EQ(next.exitCode, 0) << next.err;
        ASSERT_TRUE(std::regex_search(next.err, line, kKeptLine)) << next.err;
        std::vector<std::string> named = keptRecordingsIn(line.str());
        std::sort(named.begin(), named.end());
        std::vector<std::string> both = {take[0], gone[0]};
        std::sort(both.begin(), both.end());
        EXPECT_EQ(named, both) << line.str();
        // The command the line gives makes the WAV file it names.
        if (fs::exists("/usr/bin/sox")) {
            const std::string command = line.str().substr(line.str().find("sox -t f32"));
            const ToolResult made =
                runTool({"sh", "-c", command.substr(0, command.find(")"))}, 60);
            EXPECT_EQ(made.exitCode, 0) << made.err;
            SF_INFO info{};
            SNDFILE* file = sf_open((named[0] + ".wav").c_str(), SFM_READ, &info);
            ASSERT_NE(file, nullptr) << made.err;
            EXPECT_EQ(info.frames, 2000);
            sf_close(file);
        }
        fs::remove_all(fs::path(take[0]).parent_path());
        EXPECT_EQ(leftInTemporaryFolder(), "");
    }
}

// A server killed (kill -9, as the OOM killer kills) while a take records leaves the take in its
// temporary recording, on the disk as the writer thread drains it. No later run removes it: the
// next `serve` keeps it under a name of its own, whole, as it starts (before any client records),
// and names it, its length and the command that makes a WAV of it; every later start (`rpc` here)
// names it again, until it is removed.
TEST_F(HostInterruptionTest, ATakeOfAKilledServerIsKeptAndNamedByEveryLaterStart) {
    TemporaryDirectory assets;
    {
        auto serve = start({"serve", "--port", "0", "--assets", assets.path()});
        const uint16_t port = serve->listeningPort();
        ASSERT_NE(port, 0) << serve->err();
        TestClient client(port);
        ASSERT_NE(client.upgrade().find(" 101 "), std::string::npos);
        const auto answer = [&client](const std::string& request) { return replyTo(client, request); };
        EXPECT_NE(answer(renderIntoRecorder("render", "take")).find("\"result\""), std::string::npos);
        EXPECT_NE(answer(callAction("take", "start")).find("\"result\""), std::string::npos);
        EXPECT_NE(answer(callAction("render", "process")).find("\"result\""), std::string::npos);
        ASSERT_TRUE(serve->waitFor([&] { return recordingBytes() == 2000 * sizeof(float); }, 60))
            << "the take never reached its temporary recording: " << recordingBytes();
        serve->signal(SIGKILL);
        ASSERT_EQ(serve->wait(60), -SIGKILL);
    }
    TemporaryDirectory otherAssets;
    auto next = start({"serve", "--port", "0", "--assets", otherAssets.path()});
    ASSERT_NE(next->listeningPort(), 0) << next->err();
    std::string err = next->err();
    std::smatch line;
    ASSERT_TRUE(std::regex_search(err, line, kKeptLine)) << err;
    const std::vector<std::string> kept = keptRecordingsIn(line.str());
    ASSERT_EQ(kept.size(), 1u) << line.str();
    EXPECT_NE(kept[0].find("/unsaved-recording-take-1-"), std::string::npos) << kept[0];
    std::ifstream in(kept[0] + ".f32", std::ios::binary);
    std::vector<float> samples(2001);
    in.read(reinterpret_cast<char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
    ASSERT_EQ(in.gcount(), std::streamsize(2000 * sizeof(float)));
    samples.resize(2000);
    EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 0.5f) << "the sine, not silence";
    next->signal(SIGTERM);
    EXPECT_EQ(next->wait(60), 0) << next->err();

    const HostResult again = rpcOfNothing();
    EXPECT_EQ(again.exitCode, 0) << again.err;
    ASSERT_TRUE(std::regex_search(again.err, line, kKeptLine)) << again.err;
    EXPECT_EQ(keptRecordingsIn(line.str()), kept);
    fs::remove_all(fs::path(kept[0]).parent_path());
    EXPECT_EQ(leftInTemporaryFolder(), "");
}

// The asset directory a server is given is the user's: a clean stop leaves it and what it holds,
// empty folders included, and leaves nothing of its own in the temporary folder.
TEST_F(HostInterruptionTest, AStoppedServerKeepsTheAssetDirectoryItWasGiven) {
    const std::string assets = dir.file("assets");
    fs::create_directories(assets + "/user");
    std::ofstream(assets + "/user/kept.txt") << "kept";
    auto serve = start({"serve", "--port", "0", "--assets", assets});
    ASSERT_TRUE(serve->waitFor([&] { return serve->out().find("listening on ") != std::string::npos; }, 60))
        << serve->err();
    serve->signal(SIGTERM);
    EXPECT_EQ(serve->wait(60), 0) << serve->err();
    for (const char* alias : {"system", "user", "output"})
        EXPECT_TRUE(fs::is_directory(assets + "/" + alias)) << alias;
    std::ifstream kept(assets + "/user/kept.txt");
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(leftInTemporaryFolder(), "");
}

// Requests typed by hand: the reader waits for the next line when the signal comes, with an engine
// left recording. The reading ends; the engine and its recording go as at the end of the input.
TEST_F(HostInterruptionTest, AnRpcWaitingForRequestsStopsAndLeavesNoRecordingBehind) {
    const std::string requests = dir.file("requests");
    ASSERT_EQ(::mkfifo(requests.c_str(), 0600), 0);
    for (const Stop& stop : kStops) {
        SCOPED_TRACE(stop.name);
        // Open for reading and writing: neither side waits for the other, and the input never ends.
        const int typing = ::open(requests.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(typing, 0);
        auto rpc = start({"rpc", requests});
        const std::string lines =
            R"({"jsonrpc":"2.0","id":1,"method":"createEngine","params":{"config":{"type":"Zentrova.Manual","id":"m",)"
            R"("config":{"graph":{"nodes":[{"type":"Zentrova.Recorder","id":"rec"}],)"
            R"("connections":[{"sourceNode":"inputNode","destinationNode":"rec"}]}}}}})"
            "\n"
            R"({"jsonrpc":"2.0","id":2,"method":"callAction","params":{"objectID":"rec","actionName":"start"}})"
            "\n";
        ASSERT_EQ(::write(typing, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
        EXPECT_TRUE(rpc->waitFor([&] { return rpc->out().find(R"("id":2)") != std::string::npos; }, 60))
            << rpc->out() << rpc->err();
        EXPECT_GE(recordingBytes(), 0) << leftInTemporaryFolder();
        rpc->signal(stop.signal);
        EXPECT_EQ(rpc->wait(60), stop.status) << rpc->err();
        ::close(typing);
        EXPECT_EQ(lastLine(rpc->err()), std::string("zentrova: rpc stopped by ") + stop.name);
        EXPECT_EQ(rpc->out().find("error"), std::string::npos) << rpc->out();
        EXPECT_EQ(leftInTemporaryFolder(), "");
    }
}

// Requests that keep coming faster than they are answered: the input is ready whenever the reader
// looks, so it never waits for it, and the signal must still end the reading between two requests.
TEST_F(HostInterruptionTest, AnRpcWithRequestsAlwaysWaitingStillStops) {
    const std::string requests = dir.file("busy-requests");
    ASSERT_EQ(::mkfifo(requests.c_str(), 0600), 0);
    std::string lines;
    for (int id = 1; id <= 200; ++id)
        lines += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                 R"(,"method":"callAction","params":{"objectID":"zentrova","actionName":"getEngineTypes"}})"
                 "\n";
    for (const Stop& stop : kStops) {
        SCOPED_TRACE(stop.name);
        // Non-blocking: the writer must not hang on a full pipe once the reader is gone.
        const int feeding = ::open(requests.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(feeding, 0);
        std::atomic<bool> done{false};
        std::thread writer([&] {
            size_t offset = 0;
            while (!done) {
                const ssize_t n = ::write(feeding, lines.data() + offset, lines.size() - offset);
                if (n > 0)
                    offset = (offset + static_cast<size_t>(n)) % lines.size();
                else if (n < 0 && errno == EAGAIN)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        auto rpc = start({"rpc", requests});
        EXPECT_TRUE(rpc->waitFor([&] { return rpc->out().find(R"("id":1,)") != std::string::npos; }, 60))
            << rpc->err();
        rpc->signal(stop.signal);
        EXPECT_EQ(rpc->wait(20), stop.status) << rpc->err();
        done = true;
        writer.join();
        ::close(feeding);
        EXPECT_EQ(lastLine(rpc->err()), std::string("zentrova: rpc stopped by ") + stop.name);
        EXPECT_EQ(leftInTemporaryFolder(), "");
    }
}
