// `zentrova render` and its output files as a user sees them: a file appears under its name only
// when whole, whatever ends the render (a file-size limit, a stop signal while the file is encoded
// and written, a kill), and a render that lost audio says so and fails.
#include "HostTest.h"

#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

using namespace zentrova::test;

namespace {

namespace fs = std::filesystem;



// A mono sine into the graph's output: a render without input files that lasts as long as asked.
const char* kSineGraph = R"({"numberOfInputs":0,"nodes":[{"type":"Zentrova.SineGenerator","id":"sine"}],)"
                         R"("connections":[{"sourceNode":"sine","destinationNode":"outputNode"}]})";

class HostRenderOutputFilesTest : public HostTest {
protected:
    void SetUp() override {
        fs::create_directory(outDir);
        std::ofstream(graph) << kSineGraph;
    }

    // The host under `prlimit LIMIT` when a limit is given.
    std::unique_ptr<HostProcess> start(std::vector<std::string> arguments, const std::string& limit = "") {
        Run how;
        if (!limit.empty())
            how.prefix = {"/usr/bin/prlimit", limit};
        return HostTest::start(std::move(arguments), how);
    }

    // A long mono MP3 render: its output takes seconds to encode and write, also in an optimised
    // build (an hour of it, about two seconds there; half an hour was done within a second).
    std::unique_ptr<HostProcess> startLongMp3Render() {
        return start({"render", graph, "-o", out, "--channels", "1", "--sample-rate", "8000", "--block-ms", "100",
                      "--seconds", "3600", "--quiet"});
    }

    // Everything below the directory, one relative path a line; entries may come and go meanwhile.
    static std::string listed(const std::string& directory) {
        std::string text;
        std::error_code error;
        for (fs::recursive_directory_iterator entry(directory, error), end; !error && entry != end;
             entry.increment(error))
            text += fs::relative(entry->path(), directory, error).string() + "\n";
        return text;
    }

    // Whether the render has begun to encode into its private output file (beside the output's
    // name, hidden).
    bool recordingStarted() const {
        std::error_code error;
        for (fs::directory_iterator entry(outDir, error), end; !error && entry != end; entry.increment(error))
            if (entry->path().filename().string().rfind(".zentrova-", 0) == 0 && entry->file_size(error) > 0 &&
                !error)
                return true;
        return false;
    }

    // Whether anything is being written in the output directory (a private file, or the file).
    bool outputUnderWay() const { return !listed(outDir).empty(); }

    static std::string lastLine(const std::string& text) {
        const size_t end = text.find_last_not_of('\n');
        if (end == std::string::npos)
            return "";
        const size_t start = text.rfind('\n', end);
        const size_t first = start == std::string::npos ? 0 : start + 1;
        return text.substr(first, end - first + 1);
    }

    const std::string outDir = dir.file("outputs");
    const std::string graph = dir.file("sine.json");
    const std::string out = outDir + "/out.mp3";
};

} // namespace

// 30 s of 48 kHz mono are 2.88 MB of 16-bit samples, encoded into the output as they are
// rendered; a file-size limit of 1 MiB is met a third of the way through. 1 s is 96044 bytes with
// its header: a limit of 96000 bytes is met only by the last block. Either way the render fails
// naming the file and the system's reason, nothing is left in the temporary folder, and an earlier
// file of the output's name stays as it was (its input can be rendered again: no output with
// silence in place of the lost).
TEST_F(HostRenderOutputFilesTest, ARenderWhoseRecordingHitsAFileSizeLimitFailsAndWritesNothing) {
    struct Case {
        const char* seconds;
        const char* limit;
    };
    for (const Case& c : {Case{"30", "--fsize=1048576"}, Case{"1", "--fsize=96000"}}) {
        SCOPED_TRACE(c.limit);
        const std::string wav = outDir + "/out.wav";
        std::ofstream(wav) << "old";
        auto render = start({"render", graph, "-o", wav, "--channels", "1", "--sample-rate", "48000", "--seconds",
                             c.seconds, "--quiet"},
                            c.limit);
        EXPECT_EQ(render->wait(120), 1) << render->err();
        EXPECT_EQ(render->err(), "zentrova: Could not write output file: " + wav + ": File too large\n");
        std::ifstream kept(wav);
        std::string text;
        std::getline(kept, text);
        EXPECT_EQ(text, "old");
        EXPECT_EQ(listed(outDir), "out.wav\n");
        EXPECT_EQ(listed(tmp), "");
    }
}

// A stop signal while the output is encoded and written ends the render within moments, with the
// signal's status, and leaves nothing under the output's name (nor a private file beside it).
TEST_F(HostRenderOutputFilesTest, AStopSignalWhileTheOutputIsWrittenLeavesNoFile) {
    struct Stop {
        int signal;
        const char* name;
        int status;
    };
    for (const Stop& stop : {Stop{SIGINT, "SIGINT", 130}, Stop{SIGTERM, "SIGTERM", 143}, Stop{SIGHUP, "SIGHUP", 129}}) {
        SCOPED_TRACE(stop.name);
        auto render = startLongMp3Render();
        ASSERT_TRUE(render->waitFor([&] { return outputUnderWay(); }, 300)) << render->err();
        const auto signalled = std::chrono::steady_clock::now();
        render->signal(stop.signal);
        EXPECT_EQ(render->wait(60), stop.status) << render->err();
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(5));
        EXPECT_TRUE(std::regex_match(lastLine(render->err()),
                                     std::regex(std::string("zentrova: render stopped by ") + stop.name +
                                                " after [0-9]+\\.[0-9]{2} s of audio; no output file written")))
            << render->err();
        EXPECT_EQ(render->err().find("[error]"), std::string::npos) << render->err();
        EXPECT_EQ(listed(outDir), "");
        EXPECT_EQ(listed(tmp), "");
    }
}

// kill -9 at several moments of a long MP3 render, the final write included: nothing ever appears
// under the output's name (a private file may stay behind; it is not the output).
TEST_F(HostRenderOutputFilesTest, AKilledRenderNeverLeavesAFileUnderTheOutputsName) {
    struct Moment {
        const char* name;
        bool whileWriting;
        int afterMs;
    };
    for (const Moment& moment : {Moment{"rendering", false, 0}, Moment{"writing begins", true, 0},
                                 Moment{"writing", true, 300}, Moment{"writing later", true, 1000}}) {
        SCOPED_TRACE(moment.name);
        bool seen = false;
        auto render = startLongMp3Render();
        ASSERT_TRUE(render->waitFor(
            [&] {
                seen = seen || fs::exists(out);
                return moment.whileWriting ? outputUnderWay() : recordingStarted();
            },
            300))
            << render->err();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(moment.afterMs);
        render->waitFor(
            [&] {
                seen = seen || fs::exists(out);
                return std::chrono::steady_clock::now() >= until;
            },
            10);
        render->signal(SIGKILL);
        EXPECT_EQ(render->wait(60), -SIGKILL) << "ended before the kill: " << render->err();
        EXPECT_FALSE(seen);
        EXPECT_FALSE(fs::exists(out));
        for (const fs::directory_entry& entry : fs::directory_iterator(outDir))
            EXPECT_EQ(entry.path().filename().string().rfind(".zentrova-", 0), 0u) << entry.path();
        fs::remove_all(outDir);
        fs::create_directory(outDir);
    }
}
