#pragma once

// A `zentrova` process that a test watches while it runs and signals: started with its own
// environment additions, standard output and error in files of the test, every wait bounded.
// It starts with the stop signals at their defaults and unblocked, whatever the test runner
// ignores or blocks. One still running when the test is done is asked to stop (SIGTERM), so that
// it removes what it made; only one that does not end in time is killed.

#include "../support/EndProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zentrova::test {

class HostProcess {
public:
    // argv[0] is the program's path; `environment` holds "NAME=value" entries that replace or add
    // to this process's own; input comes from inPath, output goes to outPath and errPath. It runs
    // in `directory`, or in this process's working directory when that is empty.
    HostProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                std::string outPath, std::string errPath, const std::string& inPath = "/dev/null",
                const std::string& directory = "")
        : outPath_(std::move(outPath)), errPath_(std::move(errPath)) {
        std::vector<std::string> variables;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string entry = *variable;
            bool replaced = false;
            for (const std::string& own : environment)
                replaced = replaced || entry.compare(0, own.find('=') + 1, own, 0, own.find('=') + 1) == 0;
            if (!replaced)
                variables.push_back(entry);
        }
        variables.insert(variables.end(), environment.begin(), environment.end());
        std::vector<char*> envp, args;
        for (std::string& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::vector<std::string> arguments = argv;
        for (std::string& argument : arguments)
            args.push_back(argument.data());
        args.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (!directory.empty())
            posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults, none;
        sigemptyset(&defaults);
        for (const int stop : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&defaults, stop);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        if (posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~HostProcess() { end(); }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void signal(int number) const {
        if (running())
            ::kill(pid_, number);
    }

    // Polls the condition every 10 ms while the process runs, for at most `seconds`.
    bool waitFor(const std::function<bool()>& condition, int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition())
                return true;
            if (!running())
                return condition();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The port a server says it listens on; 0 when it did not say so within a minute.
    uint16_t listeningPort() {
        std::smatch match;
        std::string printed;
        const bool listening = waitFor(
            [&] {
                printed = out();
                return std::regex_search(printed, match, std::regex("listening on ws://127\\.0\\.0\\.1:([0-9]+)\n"));
            },
            60);
        return listening ? static_cast<uint16_t>(std::stoi(match[1].str())) : 0;
    }

    // The exit status; -N when a signal N ended the process; -1000 when it had not ended within
    // `seconds` (it is ended then).
    int wait(int seconds) {
        waitFor([] { return false; }, seconds);
        if (running()) {
            end();
            return -1000;
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -WTERMSIG(status_);
    }

    // SIGTERM, for the process to clean up as it stops; SIGKILL when it has not ended within
    // `seconds` (a SIGKILL leaves its temporary directory behind).
    void end(int seconds = 10) {
        if (!running())
            return;
        status_ = endProcess(pid_, std::chrono::seconds(seconds));
        reaped_ = true;
    }

    std::string out() const { return read(outPath_); }
    std::string err() const { return read(errPath_); }

private:
    bool running() const {
        if (pid_ <= 0 || reaped_)
            return false;
        if (::waitpid(pid_, &status_, WNOHANG) == pid_)
            reaped_ = true;
        return !reaped_;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string outPath_, errPath_;
    pid_t pid_ = -1;
    mutable int status_ = 0;
    mutable bool reaped_ = false;
};

} // namespace zentrova::test
