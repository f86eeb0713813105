// What `zentrova play` and `zentrova render` do to the path their output names when something goes
// wrong: a stop signal, a full disk, a file-size limit, an output that is the input or is no file.
// Real processes, real signals, a real full tmpfs (mounted in a mount namespace of its own).
#include "HostTest.h"

#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

using namespace zentrova::test;

namespace {

namespace fs = std::filesystem;

// The host of this build, or ZENTROVA_HOST (another build's, to compare).
// A copy of /dev/null (character device 1:3) at the path; false where devices cannot be made.
bool makeNullDevice(const std::string& path) {
    return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

// Whether a tmpfs can be mounted at `mountPoint` in a mount namespace of our own (as root); `why`
// says why not.
bool canMountTmpfs(const std::string& mountPoint, std::string& why) {
    const ToolResult probe =
        runTool({"unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs '" + mountPoint + "'"}, 60);
    why = probe.exitCode == -1 ? "unshare did not run" : probe.err;
    return probe.exitCode == 0;
}

// Runs `command` (a shell command line) with a tmpfs of `size` mounted at `mountPoint`, in a mount
// namespace of its own; what the command leaves in the tmpfs is listed into `listing` before the
// tmpfs goes.
ToolResult runWithSmallTmpfs(const std::string& mountPoint, const std::string& size, const std::string& command,
                             const std::string& listing) {
    const std::string script = "mount -t tmpfs -o size=" + size + " tmpfs '" + mountPoint + "' || exit 77; " +
                               command + "; status=$?; ls -A '" + mountPoint + "' > '" + listing +
                               "'; exit $status";
    return runTool({"unshare", "-m", "sh", "-c", script}, 120);
}

class HostOutputFaultsTest : public HostTest {
protected:
    void SetUp() override {
        fs::create_directory(outDir);
        std::ofstream(sineGraph) << kSineGraph;
    }

    // A private file of ours is being written in the output's folder, or the path's file grew.
    bool underWay(const std::string& path, uintmax_t size) const {
        for (const fs::directory_entry& entry : fs::directory_iterator(outDir))
            if (entry.path().filename().string().rfind(".zentrova-", 0) == 0)
                return true;
        std::error_code error;
        const uintmax_t now = fs::file_size(path, error);
        return !error && now != size;
    }

    const std::string outDir = dir.file("outputs");
    const std::string sineGraph = dir.file("sine.json");
};

} // namespace

// A stop signal while play writes its speaker's file leaves whatever --out names as it was: someone's
// file, a link and the file it leads to; a device is refused before anything plays. Nothing of the
// play stays in the folder.
TEST_F(HostOutputFaultsTest, AStoppedPlayNeverHarmsWhatItsOutputNames) {
    struct Case {
        const char* what;
        int signal;
        int status;
    };
    for (const Case& c : {Case{"someone's file", SIGINT, 130}, Case{"a link to someone's file", SIGTERM, 143},
                          Case{"a device", SIGINT, 2}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(outDir);
        fs::create_directory(outDir);
        const std::string theirs = outDir + "/theirs.wav";
        std::string out = theirs;
        std::ofstream(theirs) << "their own words";
        if (std::string(c.what) == "a link to someone's file") {
            out = outDir + "/link.wav";
            fs::create_symlink("theirs.wav", out);
        } else if (std::string(c.what) == "a device") {
            out = outDir + "/null.wav";
            if (!makeNullDevice(out)) {
                std::cout << "skipped the device: mknod is refused here\n";
                continue;
            }
        }
        auto play = start({"play", "--graph", kGraph, "--sine", "440", "--seconds", "60", "--out", out});
        const uintmax_t before = fs::file_size(theirs);
        // The device case has nothing to see: the play ends by itself (refused), or writes unseen
        // and is signalled after a while.
        play->waitFor([&] { return underWay(theirs, before); }, c.status == 2 ? 30 : 60);
        play->signal(c.signal);
        EXPECT_EQ(play->wait(60), c.status) << play->err();
        EXPECT_EQ(lines(play->err()), 1u) << play->err();
        EXPECT_EQ(contents(theirs), "their own words");
        struct stat status {};
        ASSERT_EQ(::lstat(out.c_str(), &status), 0) << out << " is gone";
        if (std::string(c.what) == "a device") {
            EXPECT_TRUE(S_ISCHR(status.st_mode));
            EXPECT_NE(play->err().find("it is a character device"), std::string::npos) << play->err();
        } else {
            EXPECT_NE(play->err().find("no output file written"), std::string::npos) << play->err();
        }
        if (std::string(c.what) == "a link to someone's file")
            EXPECT_TRUE(S_ISLNK(status.st_mode));
        EXPECT_EQ(sortedNames(outDir).find(".zentrova-"), std::string::npos) << sortedNames(outDir);
    }
}

// Outputs refused before anything plays or renders, with a usage error naming the path: the input
// file itself (by another name too, for play and render alike), a name that is not .wav, a FIFO, a directory. What the path
// holds stays as it was.
TEST_F(HostOutputFaultsTest, OutputsThatCannotBeWrittenAreRefusedBeforeTheFirstBlock) {
    ZENTROVA_REQUIRE_TOOL("sox", "sox");
    const std::string in = outDir + "/in.wav", fifo = outDir + "/fifo.wav", folder = outDir + "/folder.wav";
    ZENTROVA_RUN_TOOL(made, {"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", in, "synth", "1", "sine", "1000"});
    const std::string original = contents(in);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_directory(folder);
    fs::create_hard_link(in, outDir + "/same.wav");
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const std::vector<std::string> play{kHost, "play", "--graph", kGraph, "--pacing", "fast"};
    const std::vector<std::string> render{kHost, "render", sineGraph, "--sample-rate", "48000", "--seconds", "1",
                                          "--quiet", "-o"};
    auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const std::vector<std::string> renderOf = with({kHost, "render", kGraph, "--quiet", "-i", in}, {"-o"});
    const Case cases[] = {
        {with(play, {"--in", in, "--out", in}), "it is the input file"},
        {with(play, {"--in", in, "--out", outDir + "/./in.wav"}), "it is the input file"},
        {with(play, {"--in", in, "--out", outDir + "/same.wav"}), "it is the input file"},
        {with(play, {"--sine", "440", "--seconds", "0.5", "--out", outDir + "/x.mp3"}), "play writes WAV files only"},
        {with(play, {"--sine", "440", "--seconds", "0.5", "--out", fifo}), "it is a FIFO"},
        {with(play, {"--sine", "440", "--seconds", "0.5", "--out", folder}), "it is a directory"},
        {with(render, {fifo}), "it is a FIFO"},
        // A render reads its input whole before its output takes the name, yet it would still
        // replace the user's only copy with what was made from it: refused as play refuses it.
        {with(renderOf, {in}), "it is the input file"},
        {with(renderOf, {outDir + "/same.wav"}), "it is the input file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back() + " " + c.args[c.args.size() - 2]);
        const ToolResult result = runTool(c.args, 60);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(lines(result.err), 1u) << result.err;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(contents(in), original);
    EXPECT_EQ(sortedNames(outDir), "fifo.wav\nfolder.wav\nin.wav\nsame.wav\n");
    EXPECT_TRUE(fs::is_fifo(fifo));

    // A device at a render's output is refused before the render too, and stays.
    const std::string device = outDir + "/null.wav";
    if (!makeNullDevice(device))
        GTEST_SKIP() << "mknod is refused here: the device case is not tried";
    const ToolResult result = runTool(with(render, {device}), 60);
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_NE(result.err.find("cannot write '" + device + "': it is a character device"), std::string::npos)
        << result.err;
    EXPECT_TRUE(fs::is_character_file(device));
}

// A speaker's file that cannot be written whole (a full disk, a file-size limit) fails the play with
// one line naming the file and the system's reason, and leaves no file.
TEST_F(HostOutputFaultsTest, APlayWhoseFileCannotBeWrittenFailsAndLeavesNoFile) {
    const std::string out = outDir + "/play.wav";
    const std::string play = "'" + kHost + "' play --graph '" + kGraph +
                             "' --sine 440 --seconds 3 --pacing fast --out '" + out + "'";
    const std::string listing = dir.file("listing.txt");
    std::string why;
    if (!canMountTmpfs(outDir, why)) {
        std::cout << "skipped the full disk: a tmpfs cannot be mounted here (" << why << ")\n";
    } else {
        const ToolResult full = runWithSmallTmpfs(outDir, "1m", play, listing);
        EXPECT_EQ(full.exitCode, 1) << full.err;
        EXPECT_EQ(full.err, "zentrova: Could not write the output WAV file '" + out + "': No space left on device\n");
        EXPECT_EQ(full.out, "");
        EXPECT_EQ(contents(listing), "");
    }

    const ToolResult limited = runTool({"prlimit", "--fsize=300000", kHost, "play", "--graph", kGraph, "--sine",
                                        "440", "--seconds", "3", "--pacing", "fast", "--out", out},
                                       60);
    EXPECT_EQ(limited.exitCode, 1) << limited.err;
    EXPECT_EQ(limited.err, "zentrova: Could not write the output WAV file '" + out + "': File too large\n");
    EXPECT_EQ(sortedNames(outDir), "");
}

// A render whose output does not fit on the disk says so in one line, with the file and the
// system's reason, and leaves no file.
TEST_F(HostOutputFaultsTest, ARenderIntoAFullDiskSaysWhyInOneLine) {
    const std::string out = outDir + "/out.wav";
    const std::string listing = dir.file("listing.txt");
    // 30 s of 48 kHz stereo 16-bit samples are 5.76 MB: the recording fits in TMPDIR, the output not.
    const std::string render = "TMPDIR='" + dir.path() + "' '" + kHost + "' render '" + sineGraph +
                               "' --sample-rate 48000 --seconds 30 --quiet -o '" + out + "'";
    std::string why;
    if (!canMountTmpfs(outDir, why))
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << why;
    const ToolResult result = runWithSmallTmpfs(outDir, "1m", render, listing);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(result.err, "zentrova: Could not write output file: " + out + ": No space left on device\n");
    EXPECT_EQ(contents(listing), "");
}
