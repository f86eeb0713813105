// `zentrova render` and its output files as a user sees them: a file appears under its name only
// when whole, whatever ends the render (a file-size limit, a stop signal while the file is encoded
// and written, a kill), and a render that lost audio says so and fails. Several outputs are put in
// place together or the line says which were; a replaced file keeps its group or grants its group
// nothing; the check that a folder takes files leaves nothing there, even killed midway. Faults no
// file system gives on demand (a signal between two renames, a failing sync, a kill at a removal)
// come from a library preloaded into the host.
#include "HostTest.h"

#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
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
class HostRenderOutputFilesTest : public HostTest {
protected:
    void SetUp() override {
        fs::create_directory(outDir);
        std::ofstream(graph) << kSineGraph;
    }

    // The host under `prlimit LIMIT` when a limit is given, with the preloaded library that strikes
    // as the outputs are put in place (OutputFaults) when a fault is named.
    std::unique_ptr<HostProcess> start(std::vector<std::string> arguments, const std::string& limit = "",
                                       const char* fault = nullptr) {
        Run how;
        if (!limit.empty())
            how.prefix = {"/usr/bin/prlimit", limit};
        if (fault != nullptr)
            how.environment = {std::string("LD_PRELOAD=") + ZENTROVA_OUTPUT_FAULTS,
                               std::string("ZENTROVA_OUTPUT_FAULT=") + fault,
                               "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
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

    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Whether a render's WAV file of some length is under the name.
    static bool isRendered(const std::string& path) {
        const std::string bytes = contents(path);
        return bytes.size() > 4800 && bytes.compare(0, 4, "RIFF") == 0;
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

namespace {

// Two sines into two output buses: a render without inputs with two -o files.
const char* kTwoOutputsGraph =
    R"({"numberOfInputs":0,"numberOfOutputs":2,"nodes":[{"type":"Zentrova.SineGenerator","id":"a"},)"
    R"({"type":"Zentrova.SineGenerator","id":"b"}],"connections":[{"sourceNode":"a","destinationNode":)"
    R"("outputNode"},{"sourceNode":"b","destinationNode":"outputNode","destinationBusIndex":1}]})";

} // namespace

namespace {

// One input into two output buses: with an input of no frames, a render of no block, whose
// outputs are written without a frame.
const char* kSplitGraph =
    R"({"numberOfInputs":1,"numberOfOutputs":2,"nodes":[{"type":"Zentrova.BusSplitter","id":"split",)"
    R"("config":{"numberOfOutputs":2}}],"connections":[{"sourceNode":"inputNode","destinationNode":"split"},)"
    R"({"sourceNode":"split","destinationNode":"outputNode","sourceBusIndex":0},)"
    R"({"sourceNode":"split","destinationNode":"outputNode","sourceBusIndex":1,"destinationBusIndex":1}]})";

} // namespace

// Two outputs are written and pushed to the disk, then a stop is looked at once, then both are
// renamed. A SIGTERM that comes as soon as the first took its name no longer stops the second:
// both are new and the render says it wrote them. A sync that fails on the second output (EIO)
// comes before either took its name, in a render of blocks as in one of none: both names keep
// their files, and the line says so.
TEST_F(HostRenderOutputFilesTest, TwoOutputsAreReplacedTogetherOrTheLineSaysWhich) {
    const std::string two = dir.file("two.json"), split = dir.file("split.json"), empty = dir.file("empty.wav");
    std::ofstream(two) << kTwoOutputsGraph;
    std::ofstream(split) << kSplitGraph;
    // 48 kHz stereo 16-bit, no frames: the header alone.
    std::ofstream(empty, std::ios::binary) << std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x80\xbb\0\0"
                                                          "\0\xee\x02\0\x04\0\x10\0data\0\0\0\0",
                                                          44);
    const std::string a = outDir + "/a.wav", b = outDir + "/b.wav";
    struct Case {
        const char* what;
        const char* fault;
        std::vector<std::string> arguments;
        bool written;
    };
    const Case cases[] = {
        {"a signal between the renames", "signal-after-first-rename",
         {"render", two, "--sample-rate", "48000", "--seconds", "0.5", "-o", a, "-o", b}, true},
        {"the second sync failing", "fail-second-sync",
         {"render", two, "--sample-rate", "48000", "--seconds", "0.5", "-o", a, "-o", b}, false},
        {"the second sync failing, no block rendered", "fail-second-sync",
         {"render", split, "-i", empty, "-o", a, "-o", b}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(a, std::ios::trunc) << "the earlier a";
        std::ofstream(b, std::ios::trunc) << "the earlier b";
        auto render = start(c.arguments, "", c.fault);
        const int status = render->wait(120);
        const std::string err = render->err();
        if (c.written) {
            EXPECT_EQ(status, 0) << err;
            EXPECT_TRUE(isRendered(a) && isRendered(b)) << err;
            EXPECT_NE(err.find(": " + a + ", " + b + "\n"), std::string::npos) << err;
            EXPECT_EQ(err.find("no output file written"), std::string::npos) << err;
        } else {
            EXPECT_EQ(status, 1) << err;
            EXPECT_TRUE(contents(a) == "the earlier a") << a << " was replaced";
            EXPECT_TRUE(contents(b) == "the earlier b") << b << " was replaced";
            EXPECT_NE(err.find(b + ": " + std::strerror(EIO) + "; none of the files was put in place"),
                      std::string::npos)
                << err;
        }
        EXPECT_EQ(sortedNames(outDir), "a.wav\nb.wav\n");
        EXPECT_EQ(listed(tmp), "");
    }
}

// A file replaced by someone who may not give the new file the old one's group (nobody, not in
// it) grants the group it gets (nobody's own) no rights, rather than the rights the old group had,
// and grants others only what the old group had as well: its members count as others now. One who
// may (nobody in the file's group) keeps the group and its rights.
TEST_F(HostRenderOutputFilesTest, AReplacedFileKeepsItsGroupOrGrantsNoGroupRights) {
    ZENTROVA_REQUIRE_TOOL("setpriv", "util-linux");
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file of another group needs root to be made";
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(graph, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(outDir, fs::perms::all);
    fs::permissions(tmp, fs::perms::all);
    const std::string take = outDir + "/take.wav";
    constexpr gid_t kUsers = 100;
    struct Case {
        const char* who;
        std::string groups;
        mode_t before;
        gid_t group;
        mode_t mode;
    };
    const std::string inUsers = "--groups=" + std::to_string(kUsers);
    const Case cases[] = {
        {"nobody alone", "--clear-groups", 0660, 65534, 0600},
        // Members of users could not read the file that others could.
        {"nobody alone, others read", "--clear-groups", 0604, 65534, 0600},
        {"nobody alone, the group and others read", "--clear-groups", 0644, 65534, 0604},
        {"nobody in the file's group", inUsers, 0660, kUsers, 0660},
        {"nobody in the file's group, others read", inUsers, 0604, kUsers, 0604},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        std::ofstream(take, std::ios::trunc) << "the earlier take";
        ASSERT_EQ(::chown(take.c_str(), 65534, kUsers), 0);
        ASSERT_EQ(::chmod(take.c_str(), c.before), 0);
        const std::vector<std::string> nobody{"setpriv", "--reuid=65534", "--regid=65534", c.groups,
                                              "env",     "TMPDIR=" + tmp};
        std::vector<std::string> reach = nobody;
        reach.insert(reach.end(), {"test", "-r", graph, "-a", "-x", hostPath()});
        if (runTool(reach, 60).exitCode != 0)
            GTEST_SKIP() << "nobody cannot reach " << graph << " or the host";
        std::vector<std::string> render = nobody;
        render.insert(render.end(),
                      {hostPath(), "render", graph, "--sample-rate", "48000", "--seconds", "0.1", "--quiet", "-o", take});
        const ToolResult result = runTool(render, 120);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(isRendered(take));
        struct stat status {};
        ASSERT_EQ(::stat(take.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 65534u);
        EXPECT_EQ(status.st_gid, c.group);
        EXPECT_EQ(status.st_mode & 07777, c.mode) << std::oct << (status.st_mode & 07777);
    }
}

// The check that an output's folder takes new files makes a file there: a render killed while it
// holds that file (SIGKILL as it is about to remove it) leaves it to the next render into the
// folder, which removes it. Nothing but the output stays.
TEST_F(HostRenderOutputFilesTest, AProbeFileOfAKilledRenderIsRemovedByTheNextOne) {
    const std::string take = outDir + "/take.wav";
    const std::vector<std::string> arguments{"render", graph, "--sample-rate", "48000", "--seconds", "0.1",
                                             "--quiet", "-o", take};
    auto killed = start(arguments, "", "kill-at-private-removal");
    ASSERT_EQ(killed->wait(120), -SIGKILL) << killed->err();
    ASSERT_NE(sortedNames(outDir), "") << "killed before the probe was made";
    auto next = start(arguments);
    ASSERT_EQ(next->wait(120), 0) << next->err();
    EXPECT_EQ(sortedNames(outDir), "take.wav\n");
}
