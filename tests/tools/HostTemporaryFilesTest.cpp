// What `zentrova` leaves in the temporary folder: each run gets a folder of its own (TMPDIR) and
// the test looks into it afterwards.
#include "HostTest.h"

#include "../core/OwnerProcess.h"

#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace zentrova::test;

namespace {

namespace fs = std::filesystem;

// Every path below dir, relative to it.
std::vector<std::string> pathsBelow(const std::string& dir) {
    std::vector<std::string> paths;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir))
        paths.push_back(fs::relative(entry.path(), dir).string());
    return paths;
}

bool holdsAFileOf8KiB(const std::string& dir) {
    std::error_code error;
    for (fs::recursive_directory_iterator entry(dir, error), end; !error && entry != end; entry.increment(error))
        if (entry->is_regular_file(error) && entry->file_size(error) > 8192)
            return true;
    return false;
}

std::string joinedPaths(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths)
        text += path + "\n";
    return text;
}

class HostTemporaryFilesTest : public HostTest {
protected:
    // A run to its end, given at most `seconds`.
    HostResult within(int seconds, std::vector<std::string> arguments) {
        Run how;
        how.seconds = seconds;
        return host(std::move(arguments), how);
    }
};

} // namespace

TEST_F(HostTemporaryFilesTest, ACleanRunLeavesNothingBehind) {
    const std::string requests = dir.file("requests.jsonl");
    std::ofstream(requests)
        << R"({"jsonrpc":"2.0","id":1,"method":"createEngine","params":{"config":{"type":"Zentrova.Manual","id":"m"}}})"
           "\n"
           R"({"jsonrpc":"2.0","id":2,"method":"callAction","params":{"objectURI":"zentrova","actionName":"destroyEngine",)"
           R"("params":{"engineID":"m"}}})"
           "\n";
    // An engine left behind with its recorder recording: the command's end stops and destroys it.
    const std::string leftRecording = dir.file("recording.jsonl");
    std::ofstream(leftRecording)
        << R"({"jsonrpc":"2.0","id":1,"method":"createEngine","params":{"config":{"type":"Zentrova.Manual","id":"m",)"
           R"("config":{"graph":{"nodes":[{"type":"Zentrova.Recorder","id":"rec"}],)"
           R"("connections":[{"sourceNode":"inputNode","destinationNode":"rec"}]}}}}})"
           "\n"
           R"({"jsonrpc":"2.0","id":2,"method":"callAction","params":{"objectID":"rec","actionName":"start"}})"
           "\n";
    const std::string graph = std::string(ZENTROVA_SOURCE_DIR) + "/examples/render/gain.json";
    const std::string input = std::string(ZENTROVA_SOURCE_DIR) + "/examples/render/input.mp3";
    const std::vector<std::vector<std::string>> runs = {
        {"types", "--engines"},
        {"rpc", requests},
        {"rpc", leftRecording},
        {"render", graph, "-i", input, "-o", dir.file("out.wav"), "--seconds", "0.5", "--quiet"},
    };
    for (const std::vector<std::string>& arguments : runs) {
        SCOPED_TRACE(arguments[0]);
        const HostResult r = host(arguments);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(joinedPaths(pathsBelow(tmp)), "") << "left in the temporary folder";
        EXPECT_EQ(r.err.find("Kept"), std::string::npos) << r.err;
    }
}

// Files a run leaves in its own directory (an asset uploaded without --assets) keep it, and the
// log says where it is.
TEST_F(HostTemporaryFilesTest, ARunThatLeavesFilesKeepsItsDirectoryAndNamesIt) {
    const std::string requests = dir.file("requests.jsonl");
    std::ofstream(requests) << R"({"jsonrpc":"2.0","id":1,"method":"callAction","params":{"objectURI":"zentrova",)"
                               R"("actionName":"uploadFile","params":{"path":"@user/note.txt","size":2,"data":"aGk="}}})"
                               "\n";
    const HostResult r = host({"rpc", requests});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> left = pathsBelow(tmp);
    ASSERT_FALSE(left.empty());
    const std::string directory = left.front().substr(0, left.front().find('/'));
    EXPECT_EQ(directory.rfind("zentrova-", 0), 0u) << joinedPaths(left);
    std::ifstream note(tmp + "/" + directory + "/user/note.txt");
    std::string text;
    std::getline(note, text);
    EXPECT_EQ(text, "hi");
    EXPECT_NE(r.err.find("Kept the temporary directory " + tmp + "/" + directory + ": it holds files."),
              std::string::npos)
        << r.err;
}

// A long command a test is done with while it still runs (a failed assertion, a time-out) is
// ended by the test's harness; ended so, it still removes what it made.
TEST_F(HostTemporaryFilesTest, ACommandLeftRunningByATestLeavesNothingBehindWhenItIsEnded) {
    const std::string sineGraph = dir.file("sine.json");
    std::ofstream(sineGraph) << R"({"numberOfInputs":0,"nodes":[{"type":"Zentrova.SineGenerator","id":"sine"}],)"
                                R"("connections":[{"sourceNode":"sine","destinationNode":"outputNode"}]})";
    // Outputs go to a folder of their own: play writes its speaker file there under a private name
    // until it is whole, and nothing of it may stay.
    const std::string outputs = dir.file("outputs");
    fs::create_directory(outputs);
    const std::string out = outputs + "/out.wav";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::function<bool(HostProcess&)> underWay;
    };
    const Case cases[] = {
        {"serve", {"serve", "--port", "0"},
         [](HostProcess& p) { return p.out().find("listening on ") != std::string::npos; }},
        {"render", {"render", sineGraph, "-o", out, "--channels", "1", "--sample-rate", "8000", "--seconds", "36000"},
         [&](HostProcess&) { return holdsAFileOf8KiB(outputs); }},
        {"play",
         {"play", "--graph", std::string(ZENTROVA_SOURCE_DIR) + "/examples/realtime-gain.json", "--sine", "440",
          "--seconds", "3600", "--out", out},
         [&](HostProcess&) { return holdsAFileOf8KiB(outputs); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            const std::unique_ptr<HostProcess> process = start(c.arguments);
            ASSERT_TRUE(process->started());
            ASSERT_TRUE(process->waitFor([&] { return c.underWay(*process); }, 60)) << process->err();
        }
        EXPECT_EQ(joinedPaths(pathsBelow(tmp)), "") << "left in the temporary folder";
        EXPECT_TRUE(fs::is_empty(outputs)) << "left in the output folder";
    }
}

// A run that outlasts the time a test gives it is stopped as a user would stop it, and cleans up.
TEST_F(HostTemporaryFilesTest, ARunStoppedAtItsTimeOutLeavesNothingBehind) {
    const HostResult r = within(12, {"serve", "--port", "0"});
    EXPECT_EQ(r.exitCode, -1000) << "not ended in time: " << r.err;
    // The server had made its folder and was listening when it was stopped: an empty folder
    // afterwards is the clean-up's, not a stop that came before anything was made.
    EXPECT_NE(r.out.find("listening on "), std::string::npos) << r.err;
    EXPECT_EQ(joinedPaths(pathsBelow(tmp)), "") << "left in the temporary folder";
}

// The reader of standard output goes away before the command is done with it, as `| head` does:
// the command ends with the status SIGPIPE gives, after it cleaned up.
TEST_F(HostTemporaryFilesTest, ARunWhoseReaderGoesAwayLeavesNothingBehind) {
    const char* request =
        R"({"jsonrpc":"2.0","id":1,"method":"getValue","params":{"objectURI":"zentrova","key":"isInitialized"}})";
    struct Case {
        const char* name;
        std::string pipeline; // $1 is the host, $2 the request
    };
    const Case cases[] = {
        {"types", R"("$1" types | head -c 1 >/dev/null; echo "${PIPESTATUS[0]}")"},
        {"rpc", R"(yes "$2" | "$1" rpc | head -n 1 >/dev/null; echo "${PIPESTATUS[1]}")"},
        // A stream socket whose peer closed, as a Node parent's standard output is, says so with a
        // hang-up rather than the error a pipe gives.
        {"types to a socket",
         R"(python3 -c 'import socket, subprocess, sys
a, b = socket.socketpair()
b.close()
print(subprocess.run([sys.argv[1], "types"], stdout=a).returncode)' "$1")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult r = runTool({"env", "TMPDIR=" + tmp, "bash", "-c", c.pipeline, "bash", kHost, request}, 60);
        EXPECT_EQ(r.out, "141\n") << r.err;
        EXPECT_EQ(joinedPaths(pathsBelow(tmp)), "") << "left in the temporary folder";
    }
}

// Standard output that fails for good (a full disk, here /dev/full) is not a reader that went away:
// the command says so once and fails, help and version included, and rpc runs no request after the
// one whose reply failed.
TEST_F(HostTemporaryFilesTest, ARunWhoseOutputCannotBeWrittenFailsAndRunsNothingMore) {
    const std::string requests = dir.file("requests.jsonl");
    std::ofstream file(requests);
    for (const char* name : {"first", "second"})
        file << R"({"jsonrpc":"2.0","id":1,"method":"callAction","params":{"objectURI":"zentrova",)"
             << R"("actionName":"uploadFile","params":{"path":"@user/)" << name
             << R"(.txt","size":2,"data":"aGk="}}})"
             << "\n";
    file.close();
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {{"types", {"types"}},
                          {"rpc", {"rpc", requests}},
                          {"version", {"--version"}},
                          {"help", {"help"}},
                          {"a command's help", {"render", "--help"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string command = "\"$1\"";
        for (std::size_t i = 0; i < c.arguments.size(); ++i)
            command += " \"$" + std::to_string(i + 2) + "\"";
        std::vector<std::string> arguments{"env", "TMPDIR=" + tmp, "bash", "-c", command + " >/dev/full", "bash", kHost};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ToolResult r = runTool(arguments, 60);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("zentrova: could not write standard output\n"), std::string::npos) << r.err;
    }
    // serve's address line is a note beside its work: a server whose standard output failed still
    // serves, and a clean stop still ends with 0 and nothing said about the line.
    {
        const std::string serveTmp = dir.file("serve-tmp");
        fs::create_directory(serveTmp);
        HostProcess serve({kHost, "serve", "--port", "0"}, {"TMPDIR=" + serveTmp}, "/dev/full",
                          dir.file("serve.err"));
        ASSERT_TRUE(serve.started());
        // The stop signals are held from before the folder is made: a stop from then on is clean.
        ASSERT_TRUE(serve.waitFor([&] { return !pathsBelow(serveTmp).empty(); }, 60)) << serve.err();
        serve.signal(SIGTERM);
        EXPECT_EQ(serve.wait(60), 0) << serve.err();
        EXPECT_EQ(serve.err().find("could not write"), std::string::npos) << serve.err();
    }
    // The first upload ran, its reply failed, and the second never ran.
    const std::vector<std::string> left = pathsBelow(tmp);
    const std::string all = joinedPaths(left);
    EXPECT_NE(all.find("user/first.txt"), std::string::npos) << all;
    EXPECT_EQ(all.find("second.txt"), std::string::npos) << all;
}

namespace {

// A `zentrova serve` without --assets, with its temporary folder under the test's.
class Server {
public:
    Server(const std::string& tmp, const std::string& logs)
        : process_({kHost, "serve", "--port", "0"}, {"TMPDIR=" + tmp}, logs + ".out", logs + ".err") {}

    // Waits for its address line; false when it does not come.
    bool listens() {
        return process_.waitFor([&] { return process_.out().find(kAddress) != std::string::npos; }, 60);
    }
    std::string port() const {
        const std::string out = process_.out();
        const size_t at = out.find(kAddress) + kAddress.size();
        return out.substr(at, out.find_first_not_of("0123456789", at) - at);
    }
    // The HTTP status of an upload of the file into @user.
    std::string upload(const std::string& file) const {
        return runTool({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-F", "f=@" + file,
                        "http://127.0.0.1:" + port() + "/assets/user"},
                       60)
            .out;
    }
    HostProcess& process() { return process_; }

private:
    static inline const std::string kAddress = "listening on ws://127.0.0.1:";
    HostProcess process_;
};

// The per-run folders in the temporary folder.
std::vector<std::string> runFolders(const std::string& tmp) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(tmp))
        if (entry.is_directory() && entry.path().filename().string().rfind("zentrova-", 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

const char* const kAnyRequest =
    R"({"jsonrpc":"2.0","id":1,"method":"getValue","params":{"objectURI":"zentrova","key":"isInitialized"}})"
    "\n";

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// A run killed with kill -9 cleans up nothing. The next start of the SDK (any command) removes its
// scratch, and its folder when nothing else is in it (only folders that carry a run's lock file:
// what a user keeps there stays, whatever its name); a server's folder that holds an upload stays
// with the upload, and the log names it, as a clean exit would. What a running server holds stays.
TEST_F(HostTemporaryFilesTest, AStartRemovesWhatKilledRunsLeftButNeverTheirUploads) {
    std::vector<std::string> folders;
    {
        Server killed(tmp, dir.file("killed"));
        ASSERT_TRUE(killed.listens()) << killed.process().err();
        const std::string note = dir.file("note.txt");
        std::ofstream(note) << "uploaded";
        ASSERT_EQ(killed.upload(note), "201") << killed.process().err();
        folders = runFolders(tmp);
        ASSERT_EQ(folders.size(), 1u);
        killed.process().signal(SIGKILL);
        ASSERT_EQ(killed.process().wait(60), -SIGKILL);
    }
    const std::string killedFolder = tmp + "/" + folders[0];
    ASSERT_TRUE(fs::exists(killedFolder + "/user/note.txt"));
    Server running(tmp, dir.file("running"));
    ASSERT_TRUE(running.listens()) << running.process().err();
    std::vector<std::string> now = runFolders(tmp);
    ASSERT_EQ(now.size(), 2u);
    std::erase(now, folders[0]);
    const std::string runningFolder = tmp + "/" + now.at(0);
    // What a killed run of nothing but scratch leaves: its lock file, a recording that caught
    // nothing in its folder (one that holds samples is kept: HostInterruptionTest), a private file
    // of a render into its output folder.
    const std::string scratchOnly = tmp + "/zentrova-4711-k1LLed";
    fs::create_directories(scratchOnly + "/output");
    std::ofstream(scratchOnly + "/.zentrova-run.lock");
    std::ofstream(scratchOnly + "/tmp_recording_4711_1");
    std::ofstream(scratchOnly + "/output/.zentrova-4711-1.partial") << "RIFF";
    // A user's, named like scratch: a file in the temporary folder itself, a folder tree named like
    // a run's but without its lock file.
    std::ofstream(tmp + "/tmp_recording_4711_2") << "raw";
    const std::string usersTree = tmp + "/zentrova-4711-abcdef";
    fs::create_directories(usersTree + "/deeper/deepest");
    std::ofstream(usersTree + "/tmp_recording_4711_3") << "raw";

    const std::string requests = dir.file("requests.jsonl");
    std::ofstream(requests) << kAnyRequest;
    const HostResult r = host({"rpc", requests});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fileText(killedFolder + "/user/note.txt"), "uploaded");
    const std::string kept =
        "Kept the temporary directory " + killedFolder + " of a run that ended: it holds files.";
    EXPECT_NE(r.err.find(kept), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(scratchOnly));
    EXPECT_EQ(fileText(tmp + "/tmp_recording_4711_2"), "raw");
    EXPECT_EQ(fileText(usersTree + "/tmp_recording_4711_3"), "raw");
    EXPECT_TRUE(fs::is_directory(usersTree + "/deeper/deepest"));
    EXPECT_TRUE(fs::is_directory(runningFolder));
    EXPECT_EQ(running.upload(killedFolder + "/user/note.txt"), "201");
    EXPECT_TRUE(fs::exists(runningFolder + "/user/note.txt"));
}

// A start in another PID namespace (a container sharing the temporary volume) cannot see a running
// server's process; the server's folder, and what it holds, stays all the same.
TEST_F(HostTemporaryFilesTest, AStartThatCannotSeeARunningServersProcessKeepsItsFolder) {
    Server running(tmp, dir.file("running"));
    ASSERT_TRUE(running.listens()) << running.process().err();
    const std::vector<std::string> folders = runFolders(tmp);
    ASSERT_EQ(folders.size(), 1u);
    const std::string requests = dir.file("requests.jsonl");
    std::ofstream(requests) << kAnyRequest;
    const ToolResult r =
        runTool({"env", "TMPDIR=" + tmp, "unshare", "--pid", "--fork", kHost, "rpc", requests}, 60);
    if (r.exitCode != 0 && r.err.rfind("unshare: ", 0) == 0)
        GTEST_SKIP() << "no PID namespace of its own could be made: " << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_directory(tmp + "/" + folders[0]));
    const std::string note = dir.file("note.txt");
    std::ofstream(note) << "uploaded";
    EXPECT_EQ(running.upload(note), "201");
    EXPECT_EQ(fileText(tmp + "/" + folders[0] + "/user/note.txt"), "uploaded");
}

// A render killed in its final write (kill -9) leaves its private output file, up to the whole
// output's size, in the output folder. The next render into that folder removes it; a private file
// that a running writer still holds stays.
TEST_F(HostTemporaryFilesTest, ARenderRemovesThePrivateFilesKilledWritersLeftInItsOutputFolder) {
    const std::string out = dir.file("out");
    fs::create_directory(out);
    const std::string killed = out + "/.zentrova-4711-1.partial";
    std::ofstream(killed) << std::string(65536, 'x');
    const std::string held = out + "/.zentrova-4711-2.partial";
    OwnerProcess writer([&] {
        const int fd = ::open(held.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    });
    ASSERT_TRUE(writer.isReady());
    const std::string graph = std::string(ZENTROVA_SOURCE_DIR) + "/examples/render/gain.json";
    const std::string input = std::string(ZENTROVA_SOURCE_DIR) + "/examples/render/input.mp3";
    const HostResult r = host({"render", graph, "-i", input, "-o", out + "/take.wav", "--seconds", "0.5", "--quiet"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(out + "/take.wav"));
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(held));
}

// A render encodes its outputs as it renders, straight into their files: a temporary folder of 64
// KiB (a tmpfs in a mount namespace of our own) takes a minute of 48 kHz stereo, 11.5 MB of WAV
// samples and an MP3 of the same, and holds nothing afterwards.
TEST_F(HostTemporaryFilesTest, ARenderNeedsNoRoomInTheTemporaryFolder) {
    const std::string sineGraph = dir.file("sine.json");
    std::ofstream(sineGraph) << R"({"numberOfInputs":0,"nodes":[{"type":"Zentrova.SineGenerator","id":"sine"}],)"
                                R"("connections":[{"sourceNode":"sine","destinationNode":"outputNode"}]})";
    const std::string listing = dir.file("listing.txt");
    const ToolResult probe = runTool({"unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs '" + tmp + "'"}, 60);
    if (probe.exitCode != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << probe.err;
    for (const std::string extension : {".wav", ".mp3"}) {
        SCOPED_TRACE(extension);
        const std::string out = dir.file("out" + extension);
        const std::string script = "mount -t tmpfs -o size=64k tmpfs '" + tmp + "' || exit 77; TMPDIR='" + tmp +
                                   "' '" + kHost + "' render '" + sineGraph +
                                   "' --sample-rate 48000 --seconds 60 --quiet -o '" + out + "'" +
                                   // An MP3 file keeps one channel: a stereo render into it is warned of.
                                   (extension == ".mp3" ? " --channels 1" : "") + "; status=$?; ls -A '" +
                                   tmp + "' > '" + listing + "'; exit $status";
        const ToolResult r = runTool({"unshare", "-m", "sh", "-c", script}, 300);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::ifstream written(listing);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "") << "left in the temporary folder";
        ASSERT_TRUE(fs::exists(out));
        if (extension == ".wav")
            EXPECT_EQ(fs::file_size(out), 44u + 60u * 48000u * 2u * 2u);
        else
            EXPECT_GT(fs::file_size(out), 400000u); // 64 kbit/s for a minute
    }
}

namespace {

// What happens in a folder while the watch lasts: every entry made, opened, read, changed or
// removed there, and the folder itself opened (a listing), as inotify reports them.
class FolderWatch {
public:
    explicit FolderWatch(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_ALL_EVENTS) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FolderWatch() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool isWatching() const { return fd_ >= 0; }

    // The events since the last call, one a line: "create zentrova-123-abcdef", "open (the folder)".
    std::string events() {
        std::string seen;
        alignas(inotify_event) char buffer[65536];
        for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                seen += kind(event->mask) + " " + (event->len > 0 ? std::string(event->name) : "(the folder)") + "\n";
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return seen;
    }

private:
    static std::string kind(uint32_t mask) {
        const std::pair<uint32_t, const char*> kinds[] = {
            {IN_CREATE, "create"}, {IN_DELETE, "delete"}, {IN_OPEN, "open"}, {IN_ACCESS, "read"},
            {IN_MODIFY, "write"},  {IN_ATTRIB, "attrib"}, {IN_MOVE, "move"},  {IN_CLOSE, "close"}};
        for (const auto& [bit, name] : kinds)
            if ((mask & bit) != 0)
                return name;
        return "event " + std::to_string(mask);
    }

    int fd_;
};

} // namespace

// A run makes its folder in the temporary folder (and looks through that folder for ended runs'
// leftovers) only when it keeps scratch there: a render of a WAV file into a WAV file leaves the
// temporary folder untouched from start to end, not even a folder made and removed again; a
// render whose graph holds a recorder (its temporary recording) and rpc (which serves assets, so
// makes its folders at start) make theirs, and remove it at their end.
TEST_F(HostTemporaryFilesTest, OnlyARunThatKeepsScratchTouchesTheTemporaryFolder) {
    const std::string sineGraph = dir.file("sine.json");
    std::ofstream(sineGraph) << R"({"numberOfInputs":0,"nodes":[{"type":"Zentrova.SineGenerator","id":"sine"}],)"
                                R"("connections":[{"sourceNode":"sine","destinationNode":"outputNode"}]})";
    const std::string input = dir.file("in.wav");
    const HostResult made = host({"render", sineGraph, "-o", input, "--sample-rate", "48000", "--seconds", "1", "--quiet"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string recorderGraph = dir.file("recorder.json");
    std::ofstream(recorderGraph)
        << R"({"nodes":[{"type":"Zentrova.Gain","id":"g"},{"type":"Zentrova.Recorder","id":"r"}],"connections":[)"
           R"({"sourceNode":"inputNode","destinationNode":"g"},{"sourceNode":"g","destinationNode":"r"},)"
           R"({"sourceNode":"inputNode","sourceBusIndex":0,"destinationNode":"outputNode"}]})";
    const std::string requests = dir.file("requests.jsonl");
    std::ofstream(requests) << kAnyRequest;
    const std::string gain = std::string(ZENTROVA_SOURCE_DIR) + "/examples/render/gain.json";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool keepsScratch;
    };
    const Case cases[] = {
        {"a WAV render", {"render", gain, "-i", input, "-o", dir.file("out.wav"), "--quiet"}, false},
        {"a render with a recorder that never records",
         {"render", recorderGraph, "-i", input, "-o", dir.file("rec.wav"), "--quiet"},
         false},
        {"rpc", {"rpc", requests}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FolderWatch watch(tmp);
        ASSERT_TRUE(watch.isWatching()) << std::strerror(errno);
        const HostResult r = host(c.arguments);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::string events = watch.events();
        if (c.keepsScratch)
            EXPECT_NE(events.find("create zentrova-"), std::string::npos) << events;
        else
            EXPECT_EQ(events, "") << "the temporary folder was used";
        EXPECT_EQ(joinedPaths(pathsBelow(tmp)), "") << "left in the temporary folder";
    }
}

// What a killed run left goes when a later run makes its own directory beside it, as it makes it
// (here `rpc`, which keeps its scratch there), and only then: a render that keeps no scratch, a
// graph's recorder that never records included, does not even look.
TEST_F(HostTemporaryFilesTest, AKilledRunsScratchGoesWhenALaterRunMakesItsOwnDirectory) {
    const std::string sineGraph = dir.file("sine.json");
    std::ofstream(sineGraph) << R"({"numberOfInputs":0,"nodes":[{"type":"Zentrova.SineGenerator","id":"sine"}],)"
                                R"("connections":[{"sourceNode":"sine","destinationNode":"outputNode"}]})";
    const std::string recorderGraph = dir.file("recorder.json");
    std::ofstream(recorderGraph) << kSineIntoARecorderGraph;
    const std::string requests = dir.file("requests.jsonl");
    std::ofstream(requests) << kAnyRequest;
    const std::string killed = tmp + "/zentrova-4711-k1LLed";
    fs::create_directories(killed);
    std::ofstream(killed + "/.zentrova-run.lock");
    // A recording that caught nothing, and its note: scratch.
    std::ofstream(killed + "/tmp_recording_4711_1");
    std::ofstream(killed + "/tmp_recording_4711_1.format") << "1 8000 recorder\n";
    const std::vector<std::string> render{"--sample-rate", "8000", "--seconds", "0.1", "--quiet", "-o",
                                          dir.file("out.wav")};
    std::vector<std::string> plain{"render", sineGraph};
    plain.insert(plain.end(), render.begin(), render.end());
    std::vector<std::string> idleRecorder{"render", recorderGraph};
    idleRecorder.insert(idleRecorder.end(), render.begin(), render.end());
    for (const auto& arguments : {plain, idleRecorder}) {
        const HostResult r = host(arguments);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(fs::exists(killed + "/tmp_recording_4711_1")) << arguments[1];
    }
    const HostResult second = host({"rpc", requests});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_EQ(joinedPaths(pathsBelow(tmp)), "") << "left in the temporary folder";
}
