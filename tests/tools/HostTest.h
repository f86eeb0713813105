#pragma once

// The fixture of the host tests: the build's `zentrova` run as its own process, as a user runs it,
// with a temporary folder (TMPDIR) of the test's own, and what it gave back collected: its exit
// status, standard output and standard error. `host` runs a command to its end; `start` gives a
// process the test watches and signals while it runs. The test's own files go in `dir`, which the
// runs leave as the command left it.

#include "HostProcess.h"

#include <tests/support/ToolRunner.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zentrova::test {

// A graph that needs the run's temporary directory: a sine played out and fed to a recorder, whose
// temporary recording asks for the directory when the recorder is made.
inline constexpr const char* kSineIntoARecorderGraph =
    R"({"numberOfInputs":0,"nodes":[{"type":"Zentrova.SineGenerator","id":"sine"},)"
    R"({"type":"Zentrova.Gain","id":"g"},{"type":"Zentrova.Recorder","id":"r"}],"connections":[)"
    R"({"sourceNode":"sine","destinationNode":"g"},{"sourceNode":"g","destinationNode":"r"},)"
    R"({"sourceNode":"sine","sourceBusIndex":0,"destinationNode":"outputNode"}]})";

// What one run of the host gave back.
struct HostResult {
    int exitCode = -1; // -N when signal N ended it; -1000 when it had not ended in time
    std::string out;
    std::string err;
    std::vector<std::string> lines; // standard output, one entry a line
};

// The names directly in a folder, sorted, one a line: what a run left there, compared whole. A
// folder that cannot be read lists what was read of it (nothing when it is not there).
inline std::string sortedNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error))
        names.push_back(entry->path().filename().string());
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names)
        text += name + "\n";
    return text;
}

// How a run is made, beside its arguments.
struct HostRun {
    std::vector<std::string> environment; // "NAME=value", added after TMPDIR
    std::string input = "/dev/null";      // what standard input reads
    std::string directory;                // the working directory; the test's own when empty
    std::vector<std::string> prefix;      // a program (its full path) the host runs under, with its arguments
    int seconds = 120;                    // how long a run to its end may take
};

class HostTest : public ::testing::Test {
public:
    // The build's own host, or the one ZENTROVA_HOST names (to run the tests against another build).
    static std::string hostPath() {
        const char* named = std::getenv("ZENTROVA_HOST");
        return named != nullptr && *named != '\0' ? named : std::string(ZENTROVA_BINARY_DIR) + "/tools/zentrova";
    }

protected:
    using Run = HostRun;

    HostTest() { std::filesystem::create_directory(tmp); }

    // `zentrova ARGUMENTS`, run to its end; one that has not ended in time is ended.
    HostResult host(std::vector<std::string> arguments, const Run& how = Run()) {
        const std::unique_ptr<HostProcess> process = start(std::move(arguments), how);
        HostResult result;
        result.exitCode = process->wait(how.seconds);
        result.out = process->out();
        result.err = process->err();
        std::istringstream text(result.out);
        for (std::string line; std::getline(text, line);)
            result.lines.push_back(line);
        return result;
    }

    // `zentrova ARGUMENTS`, running; it is asked to stop (SIGTERM) when the process object goes.
    std::unique_ptr<HostProcess> start(std::vector<std::string> arguments, const Run& how = Run()) {
        arguments.insert(arguments.begin(), hostPath());
        arguments.insert(arguments.begin(), how.prefix.begin(), how.prefix.end());
        std::vector<std::string> environment{"TMPDIR=" + tmp};
        environment.insert(environment.end(), how.environment.begin(), how.environment.end());
        const std::string run = std::to_string(++runs_);
        auto process = std::make_unique<HostProcess>(arguments, environment, captured_.file("out-" + run),
                                                     captured_.file("err-" + run), how.input, how.directory);
        EXPECT_TRUE(process->started()) << arguments[0];
        return process;
    }

    TemporaryDirectory dir; // the test's own files

private:
    TemporaryDirectory captured_; // what the runs wrote, and their temporary folder
    int runs_ = 0;

protected:
    const std::string tmp = captured_.file("tmp"); // the runs' TMPDIR
};

// The host the tests run, its example graphs, and one graph of them that runs on any machine.
inline const std::string kHost = HostTest::hostPath();
inline const std::string kExamples = std::string(ZENTROVA_SOURCE_DIR) + "/examples";
inline const std::string kGraph = kExamples + "/realtime-gain.json";
inline constexpr const char* kSineGraph =
    R"({"numberOfInputs":0,"nodes":[{"type":"Zentrova.SineGenerator","id":"sine"}],)"
    R"("connections":[{"sourceNode":"sine","destinationNode":"outputNode"}]})";

// A file's bytes; nothing when it cannot be read.
inline std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline size_t lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace zentrova::test
