/*
 * Starts a node script with both standard streams on pipes and lets a test talk to it line by
 * line. The constructor builds the pipes, arguments and environment and spawns the process; after
 * that writeLine feeds the script and readLine collects its answers. Bytes go from the pipe into
 * pending_, and each completed line moves from there into transcript_, which a test can print when
 * an expectation fails. readUntil is a loop over readLine under one common deadline.
 */
#pragma once

// A node script run by a test: its standard input to write lines to, its standard output read line
// by line with a deadline. The script is killed when the peer goes.

#include <tests/support/ToolRunner.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentrova::test {

class NodePeer {
public:
    // NODE_PATH points at the test peers' npm packages (tests/peers/node_modules).
    NodePeer(const std::string& script, const std::vector<std::string>& arguments) {
        // Index 0 of each pair is the reading end and index 1 the writing end. O_CLOEXEC keeps
        // these descriptors out of the script; the copies that dup2 makes on 0 and 1 do not carry
        // the flag and stay open there.
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> argv = {"node", script};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // These pointers refer to the strings in argv, so argv must be complete before they are
        // taken and must stay unchanged until the spawn.
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<std::string> environment;
        // An inherited NODE_PATH is left out so that the entry added below is the only one the
        // script sees.
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string(*e).rfind("NODE_PATH=", 0) != 0)
                environment.emplace_back(*e);
        environment.push_back(std::string("NODE_PATH=") + ZENTROVA_SOURCE_DIR + "/tests/peers/node_modules");
        std::vector<char*> env;
        for (auto& e : environment)
            env.push_back(e.data());
        env.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, "node", &actions, nullptr, args.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        // The child has its own copies of these two ends. If the parent kept out[1] open, read
        // would never report the end of the output after the script exits.
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("could not start node");
        }
    }
    ~NodePeer() {
        if (input_ >= 0)
            close(input_);
        // The check matters because kill with -1 would signal other processes. SIGKILL needs no
        // cooperation from the script, and waitpid then collects it so that no zombie stays
        // behind.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (output_ >= 0)
            close(output_);
    }
    NodePeer(const NodePeer&) = delete;
    NodePeer& operator=(const NodePeer&) = delete;

    void writeLine(const std::string& line) {
        const std::string text = line + "\n";
        (void)!write(input_, text.data(), text.size());
    }

    // The next line, or "" when none came in time or the script ended. Every line read so far is
    // kept in transcript().
    std::string readLine(double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            // Buffered text is looked at before the clock, because one read can bring several
            // lines. If "STAR" and then "TED\nDO" arrive, this returns "STARTED" and keeps "DO"
            // for the next call.
            const size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                transcript_ += line + "\n";
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{output_, POLLIN, 0};
            // The remaining time is cut to whole milliseconds, so less than one millisecond left
            // counts as expired.
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return "";
            char buffer[4096];
            const ssize_t n = read(output_, buffer, sizeof buffer);
            if (n <= 0)
                return "";
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }
    // Reads lines until one starts with the prefix; "" when none did in time.
    std::string readUntil(const std::string& prefix, double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            // Each readLine gets only what is left of the total, so a script that keeps printing
            // other lines cannot extend the wait.
            const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return "";
            const std::string line = readLine(left);
            // A line that starts with "FAILED" also ends the search and is returned, so a caller
            // must compare the result with what it wanted instead of testing for non-empty.
            if (line.rfind(prefix, 0) == 0 || line.rfind("FAILED", 0) == 0)
                return line;
            if (line.empty())
                return "";
        }
    }
    const std::string& transcript() const { return transcript_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
    std::string transcript_;
};

} // namespace zentrova::test
