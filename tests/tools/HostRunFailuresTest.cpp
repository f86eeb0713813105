// `zentrova play` and `zentrova render` when the run itself fails or is stopped late: a graph that
// cannot process a block, a write that fails midway, a stop signal while the output is pushed to
// the disk. Real processes, real files, real signals; a slow `fsync` is injected at the system call
// (strace), since no file system is slow on demand.
#include "HostTest.h"

#include <tests/support/BindMount.h>
#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace zentrova::test;

namespace {

namespace fs = std::filesystem;

// The host of this build, or ZENTROVA_HOST (another build's, to compare).
// A graph of two sines, one on each of its two outputs, written at `path`.
std::string writeTwoOutputGraph(const std::string& path) {
    std::ofstream(path)
        << R"({"numberOfInputs":0,"numberOfOutputs":2,"nodes":[{"type":"Zentrova.SineGenerator","id":"a"},)"
           R"({"type":"Zentrova.SineGenerator","id":"b"}],"connections":[{"sourceNode":"a","destinationNode":)"
           R"("outputNode"},{"sourceNode":"b","destinationNode":"outputNode","destinationBusIndex":1}]})";
    return path;
}

// The tool's path as the shell would find it (the process is spawned without a search).
std::string onPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= folders.size();) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + tool;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return tool;
}

class HostRunFailuresTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(outDir);
        fs::create_directory(tmp);
        std::ofstream(sineGraph) << kSineGraph;
    }

    TemporaryDirectory dir;
    const std::string outDir = dir.file("outputs");
    const std::string tmp = dir.file("tmp");
    const std::string sineGraph = dir.file("sine.json");
};

} // namespace

// A graph the play's microphone cannot feed fails the play at its first block, with exit 1 and
// one line naming the node and the cause: no summary, no output file, no line per block. The same
// mistake fails a render with the same status.
TEST_F(HostRunFailuresTest, AGraphThatCannotProcessABlockFailsThePlayAtOnceInOneLine) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    const std::string mono = dir.file("mono.wav"), stereo = dir.file("stereo.wav");
    ZENTROVA_RUN_TOOL(m, {"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", mono, "synth", "3", "sine", "440",
                          "gain", "-3"});
    ZENTROVA_RUN_TOOL(s, {"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", stereo, "synth", "3", "sine", "440",
                          "gain", "-3"});
    struct Case {
        const char* graph;
        const char* says;
    };
    const Case cases[] = {
        // In render's words.
        {"/graphs/resampled-input.json",
         "/graphs/resampled-input.json': node 'down' (Zentrova.Resampler) takes none of the formats the graph gives "
         "it: input bus 0 2 channels at 48000 Hz, output bus 0 unset; it says: Input number of channels must be 1 "
         "(mono)."},
        {"/graphs/mix-two-inputs.json", "has 2 input buses and 1 input was given: play takes one input per input bus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.graph);
        const std::string out = outDir + "/play.wav";
        for (const char* pacing : {"fast", "clocked"}) {
            const ToolResult play = runTool({kHost, "play", "--graph", kExamples + c.graph, "--in", mono, "--pacing",
                                             pacing, "--out", out},
                                            120);
            EXPECT_EQ(play.exitCode, 2) << play.err;
            EXPECT_EQ(lines(play.err), 1u) << play.err;
            EXPECT_NE(play.err.find(c.says), std::string::npos) << play.err;
            EXPECT_EQ(play.out, "");
            EXPECT_EQ(sortedNames(outDir), "");
        }
        const ToolResult render =
            runTool({kHost, "render", kExamples + c.graph, "-i", stereo, "-o", outDir + "/render.wav", "--quiet"}, 120);
        EXPECT_EQ(render.exitCode, 2) << render.err << "as play says it";
        EXPECT_EQ(sortedNames(outDir), "");
    }
}

// A play whose speaker's file cannot be written on ends at the next block, not at the end of its
// --seconds: here 600 s of real-time play stop within the test's wait.
TEST_F(HostRunFailuresTest, APlayWhoseWriteFailsEndsAtTheNextBlock) {
    const std::string out = outDir + "/play.wav";
    HostProcess play({onPath("prlimit"), "--fsize=200000", kHost, "play", "--graph", kExamples + "/realtime-gain.json",
                      "--sine", "440", "--seconds", "600", "--out", out},
                     {"TMPDIR=" + tmp}, dir.file("out.txt"), dir.file("err.txt"));
    ASSERT_TRUE(play.started());
    EXPECT_EQ(play.wait(120), 1) << play.err();
    EXPECT_EQ(play.err(), "zentrova: Could not write the output WAV file '" + out + "': File too large\n");
    EXPECT_EQ(play.out(), "");
    EXPECT_EQ(sortedNames(outDir), "");
}

// A stop signal while the finished output is pushed to the disk is honoured: the new file does
// not take the name, the earlier file stays as it was, and the status is the signal's. The signal
// is sent by the tracer as the output's fsync (the run's first) starts, which is then made to take
// a second more.
TEST_F(HostRunFailuresTest, ASignalDuringTheFinalSyncKeepsTheEarlierFile) {
    ZENTROVA_REQUIRE_TOOL("strace", "strace");
    const std::string out = outDir + "/out.wav";
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        const char* signal;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"render", {kHost, "render", sineGraph, "--sample-rate", "48000", "--seconds", "2", "--quiet", "-o", out},
         "SIGTERM", 143, "zentrova: render stopped by SIGTERM after 2.00 s of audio; no output file written\n"},
        {"play",
         {kHost, "play", "--graph", kExamples + "/realtime-gain.json", "--sine", "440", "--seconds", "2", "--pacing",
          "fast", "--out", out},
         "SIGINT", 130, "zentrova: play stopped by SIGINT after "},
        {"render with SIGHUP",
         {kHost, "render", sineGraph, "--sample-rate", "48000", "--seconds", "1", "--quiet", "-o", out}, "SIGHUP", 129,
         "zentrova: render stopped by SIGHUP after 1.00 s of audio; no output file written\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(outDir);
        fs::create_directory(outDir);
        std::ofstream(out) << "the earlier take";
        std::vector<std::string> traced{onPath("strace"), "-f", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                                        std::string("inject=fsync:signal=") + c.signal + ":delay_exit=1000000:when=1"};
        traced.insert(traced.end(), c.arguments.begin(), c.arguments.end());
        // Leak checking cannot run under a tracer.
        HostProcess run(traced, {"TMPDIR=" + tmp, "ASAN_OPTIONS=detect_leaks=0"}, dir.file("out.txt"),
                        dir.file("err.txt"));
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.wait(120), c.status) << run.err();
        EXPECT_EQ(lines(run.err()), 1u) << run.err();
        EXPECT_EQ(run.err().rfind(c.says, 0), 0u) << run.err();
        EXPECT_TRUE(contents(out) == "the earlier take") << "the earlier file was replaced";
        EXPECT_EQ(sortedNames(outDir), "out.wav\n");
    }
}

// Two outputs in one folder seen at two places by a bind mount are one file, though their paths
// have no text in common: refused before the first block, and neither bus is lost to the other.
TEST_F(HostRunFailuresTest, TwoOutputsThroughABindMountAreOneFile) {
    const std::string twoOutputs = writeTwoOutputGraph(dir.file("two.json"));
    const std::string mounted = dir.file("mounted");
    fs::create_directory(mounted);
    const zentrova::test::BindMount mount(outDir, mounted);
    if (!mount.isMounted())
        GTEST_SKIP() << "no bind mount: " << mount.failure();
    std::ofstream(outDir + "/kept.wav") << "kept";
    for (const std::string name : {"/new.wav", "/kept.wav"}) {
        SCOPED_TRACE(name);
        const ToolResult result = runTool({kHost, "render", twoOutputs, "--sample-rate", "48000", "--seconds", "0.1",
                                           "--quiet", "-o", outDir + name, "-o", mounted + name},
                                          120);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_NE(result.err.find("it is the same file as the output '" + outDir + name + "'"), std::string::npos)
            << result.err;
    }
    EXPECT_EQ(sortedNames(outDir), "kept.wav\n");
    EXPECT_EQ(contents(outDir + "/kept.wav"), "kept");
}

// Outputs the system would refuse only when the finished file is put in place are refused before
// the first block, with exit 2 and one line naming the path and the reason, and what the path
// holds stays as it was: a link loop, a name longer than the file system takes, two outputs that
// are one file (a dangling link and the name it leads to among them), a read-only file of one's own, another user's file in a sticky folder (these two
// as an unprivileged user, since root may write and replace both).
TEST_F(HostRunFailuresTest, OutputsTheSystemWouldRefuseAreRefusedBeforeTheFirstBlock) {
    const std::string twoOutputs = writeTwoOutputGraph(dir.file("two.json"));
    fs::create_symlink("loop2.wav", outDir + "/loop1.wav");
    fs::create_symlink("loop1.wav", outDir + "/loop2.wav");
    std::ofstream(outDir + "/kept.wav") << "kept";
    fs::create_hard_link(outDir + "/kept.wav", outDir + "/also.wav");
    fs::create_symlink("target.wav", outDir + "/dangling.wav");
    const std::string longName = outDir + "/" + std::string(252, 'n') + ".wav";
    const std::vector<std::string> play{kHost, "play", "--graph", kExamples + "/realtime-gain.json", "--sine", "440",
                                        "--seconds", "30", "--out"};
    const std::vector<std::string> render{kHost, "render", sineGraph, "--sample-rate", "48000", "--seconds", "30",
                                          "--quiet", "-o"};
    const std::vector<std::string> renderTwo{kHost, "render", twoOutputs, "--sample-rate", "48000", "--seconds",
                                             "30", "--quiet", "-o"};
    auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    const std::string same = "it is the same file as the output '";
    const Case cases[] = {
        {with(play, {outDir + "/loop1.wav"}), "': Too many levels of symbolic links"},
        {with(render, {outDir + "/loop1.wav"}), "': Too many levels of symbolic links"},
        {with(play, {longName}), "is 256 bytes long, more than the 255 a file name may have there"},
        {with(render, {longName}), "is 256 bytes long, more than the 255 a file name may have there"},
        {with(renderTwo, {outDir + "/new.wav", "-o", outDir + "/new.wav"}), same + outDir + "/new.wav'"},
        {with(renderTwo, {outDir + "/new.wav", "-o", outDir + "/../outputs/./new.wav"}), same + outDir + "/new.wav'"},
        {with(renderTwo, {outDir + "/kept.wav", "-o", outDir + "/also.wav"}), same + outDir + "/kept.wav'"},
        {with(renderTwo, {outDir + "/dangling.wav", "-o", outDir + "/target.wav"}), same + outDir + "/dangling.wav'"},
        {with(renderTwo, {outDir + "/target.wav", "-o", outDir + "/dangling.wav"}), same + outDir + "/target.wav'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const ToolResult result = runTool(c.arguments, 120);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_EQ(lines(result.err), 1u) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
    EXPECT_EQ(sortedNames(outDir), "also.wav\ndangling.wav\nkept.wav\nloop1.wav\nloop2.wav\n");
    EXPECT_EQ(contents(outDir + "/kept.wav"), "kept");

    // As nobody, in a sticky folder anyone may write in.
    ZENTROVA_REQUIRE_TOOL("setpriv", "util-linux");
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's file needs root to be made";
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string sticky = dir.file("sticky");
    fs::create_directory(sticky);
    fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
    fs::permissions(sineGraph, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    const std::string own = sticky + "/own.wav", theirs = sticky + "/theirs.wav";
    std::ofstream(own) << "read-only";
    std::ofstream(theirs) << "theirs";
    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(own.c_str(), 0444), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 1, 1), 0); // daemon's
    ASSERT_EQ(::chmod(theirs.c_str(), 0666), 0);
    const std::vector<std::string> nobody{onPath("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups",
                                          "env", "TMPDIR=" + sticky};
    // A TMPDIR of the test runner's that others may not enter hides the folders from nobody.
    if (runTool(with(nobody, {"test", "-r", sineGraph, "-a", "-x", kHost}), 60).exitCode != 0)
        GTEST_SKIP() << "nobody cannot reach " << sineGraph << " or the host";
    const Case asNobody[] = {
        {with(with(nobody, play), {own}), "cannot write '" + own + "': Permission denied"},
        {with(with(nobody, render), {own}), "cannot write '" + own + "': Permission denied"},
        {with(with(nobody, play), {theirs}), "cannot write '" + theirs + "': it belongs to another user, in the "
                                             "sticky folder '" + sticky + "'"},
        {with(with(nobody, render), {theirs}), "cannot write '" + theirs + "': it belongs to another user"},
    };
    for (const Case& c : asNobody) {
        SCOPED_TRACE(c.arguments[7] + " " + c.arguments.back());
        const ToolResult result = runTool(c.arguments, 120);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_EQ(lines(result.err), 1u) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
    EXPECT_EQ(contents(own), "read-only");
    EXPECT_EQ(contents(theirs), "theirs");
    EXPECT_EQ(sortedNames(sticky), "own.wav\ntheirs.wav\n");
}

// Write failures say the system's reason in one line, whatever the room left: an output folder
// with 0 bytes free (a tmpfs filled to the last block, in a mount namespace of our own), and an
// output cut short by a file-size limit at the block that passed it, where the render's line says
// nothing of audio "kept as silence": a failed render keeps nothing.
TEST_F(HostRunFailuresTest, WriteFailuresSayTheSystemsReasonInOneLine) {
    const std::string limitedOut = outDir + "/limited.wav";
    const ToolResult limited = runTool({onPath("prlimit"), "--fsize=1000000", kHost, "render", sineGraph,
                                        "--sample-rate", "48000", "--seconds", "30", "--quiet", "-o", limitedOut},
                                       120);
    EXPECT_EQ(limited.exitCode, 1) << limited.err;
    EXPECT_EQ(lines(limited.err), 1u) << limited.err;
    EXPECT_EQ(limited.err, "zentrova: Could not write output file: " + limitedOut + ": File too large\n");
    EXPECT_EQ(limited.err.find("kept as silence"), std::string::npos) << limited.err;
    EXPECT_EQ(sortedNames(outDir), "");

    const std::string full = dir.file("full");
    fs::create_directory(full);
    const ToolResult probe =
        runTool({"unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs '" + full + "'"}, 60);
    if (probe.exitCode != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << probe.err;
    const std::string out = full + "/out.wav";
    struct Case {
        std::string command;
        std::string says;
    };
    const Case cases[] = {
        {"'" + kHost + "' render '" + sineGraph + "' --sample-rate 48000 --seconds 1 --quiet -o '" + out + "'",
         "zentrova: Could not write output file: " + out + ": No space left on device\n"},
        {"'" + kHost + "' play --graph '" + kExamples + "/realtime-gain.json' --sine 440 --seconds 1 --pacing fast "
                                                        "--out '" + out + "'",
         "zentrova: Could not start the audio device: Could not create the output WAV file '" + out +
             "': No space left on device\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string listing = dir.file("listing.txt");
        // Filled to the last block: no byte is free.
        const std::string script = "mount -t tmpfs -o size=64k tmpfs '" + full + "' || exit 77; dd if=/dev/zero of='" +
                                   full + "/filler' bs=4096 2>/dev/null; TMPDIR='" + tmp + "' " + c.command +
                                   "; status=$?; ls -A '" + full + "' > '" + listing + "'; exit $status";
        const ToolResult result = runTool({"unshare", "-m", "sh", "-c", script}, 120);
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_EQ(result.err, c.says);
        EXPECT_EQ(contents(listing), "filler\n");
    }
}

// A TMPDIR that cannot be used is named once, in a warning with the reason and the folder used
// instead, and the run goes on there. Said when the run first needs its temporary folder (here
// `rpc`, which keeps its scratch there), and only then: a render that keeps nothing there, a
// graph's recorder that never records included, never looks at TMPDIR and has nothing to say of it.
TEST_F(HostRunFailuresTest, AnUnusableTmpdirIsNamedOnceWithTheFolderUsedInstead) {
    struct Case {
        std::string tmpdir;
        const char* why;
    };
    const Case cases[] = {
        {"relative/tmp", "it is not an absolute path"},
        {"", "it is empty"},
        {dir.file("missing"), "No such file or directory"},
    };
    const std::string recorderGraph = dir.file("recorder.json");
    std::ofstream(recorderGraph) << kSineIntoARecorderGraph;
    const std::string idleRecorder = "node 'r' (Zentrova.Recorder) records only between";
    const std::string requests = dir.file("requests.jsonl");
    std::ofstream(requests)
        << R"({"jsonrpc":"2.0","id":1,"method":"getValue","params":{"objectURI":"zentrova","key":"isInitialized"}})"
        << "\n";
    for (const Case& c : cases) {
        SCOPED_TRACE("TMPDIR=" + c.tmpdir);
        const std::string out = outDir + "/out.wav";
        for (const std::string& graph : {sineGraph, recorderGraph}) {
            const ToolResult plain = runTool({onPath("env"), "TMPDIR=" + c.tmpdir, kHost, "render", graph,
                                              "--sample-rate", "48000", "--seconds", "1", "--quiet", "-o", out},
                                             120);
            EXPECT_EQ(plain.exitCode, 0) << plain.err;
            // The graph's own warning of a recorder that records nothing, and nothing of TMPDIR.
            EXPECT_EQ(plain.err.find("TMPDIR"), std::string::npos) << plain.err;
            EXPECT_EQ(lines(plain.err), graph == recorderGraph ? 1u : 0u) << plain.err;
            EXPECT_TRUE(graph == sineGraph || plain.err.find(idleRecorder) != std::string::npos) << plain.err;
            EXPECT_TRUE(fs::is_regular_file(out));
            fs::remove(out);
        }
        const ToolResult result = runTool({onPath("env"), "TMPDIR=" + c.tmpdir, kHost, "rpc", requests}, 120);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(lines(result.err), 1u) << result.err;
        EXPECT_EQ(result.err.rfind("[warning] TMPDIR '" + c.tmpdir + "' cannot be used (" + c.why +
                                       "): temporary files go to /tmp/zentrova-",
                                   0),
                  0u)
            << result.err;
    }
}
