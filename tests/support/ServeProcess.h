#pragma once

// `zentrova serve` as its own process for hostile-peer tests: started on an asset tree with
// --port 0, found by the address it prints, watched through /proc (its peak memory), and stopped
// with SIGTERM (SIGKILL when it does not end) when the test is done. Every wait is bounded.
//
// The program is the build's own tools/zentrova, or the one ZENTROVA_HOST names (to run a test
// against another build of the host).

#include "EndProcess.h"
#include "ProcessStatus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zentrova::test {

class ServeProcess {
public:
    // assets: a directory holding system/, user/ and output/. Its standard error goes to logFile
    // (or nowhere when empty). `environment` ("NAME=value") comes before this process's own.
    explicit ServeProcess(const std::string& assets, const std::vector<std::string>& arguments = {},
                          const std::string& logFile = "", std::vector<std::string> environment = {}) {
        const char* host = std::getenv("ZENTROVA_HOST");
        std::vector<std::string> argv{host != nullptr && *host != '\0' ? host
                                                                        : std::string(ZENTROVA_BINARY_DIR) + "/tools/zentrova",
                                      "serve", "--port", "0", "--assets", assets};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, logFile.empty() ? "/dev/null" : logFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<char*> variables;
        for (auto& v : environment)
            variables.push_back(v.data());
        for (char** v = environ; *v != nullptr; ++v)
            variables.push_back(*v);
        variables.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), variables.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        stdout_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("could not start " + argv[0]);
        }
        // A server that ends closes its output, which ends the wait at once; one that counts a large
        // asset tree before it listens may take minutes on two cores shared with other work.
        port_ = readPort(std::chrono::seconds(180));
        if (port_ == 0) {
            stop();
            throw std::runtime_error("zentrova serve printed no address");
        }
    }

    ~ServeProcess() {
        stop();
        if (stdout_ >= 0)
            ::close(stdout_);
    }

    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }

    // A field of /proc/<pid>/status in kB ("VmHWM": the peak resident set, "VmRSS"); -1 when unknown.
    long statusKilobytes(const std::string& field) const {
        return processStatusKilobytes(std::to_string(pid_), field);
    }

    // What the process has read with read(2) and pread(2), in bytes (rchar of /proc/<pid>/io): the
    // files it serves, piece by piece; its socket reads are not counted. -1 when unknown.
    long long bytesRead() const {
        std::ifstream io("/proc/" + std::to_string(pid_) + "/io");
        std::string key;
        long long value = 0;
        while (io >> key >> value)
            if (key == "rchar:")
                return value;
        return -1;
    }

    // True while the process has not ended.
    bool running() {
        if (pid_ < 0)
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            endStatus_ = status;
            return false;
        }
        return true;
    }

    // How the process ended, as waitpid tells it, once running() has seen it end; -1 before.
    int endStatus() const { return endStatus_; }

    void stop() {
        if (pid_ < 0)
            return;
        endProcess(pid_, std::chrono::seconds(20));
        pid_ = -1;
    }

private:
    // The port of the line "listening on ws://127.0.0.1:<port>"; 0 when none came in time.
    uint16_t readPort(std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string text;
        const std::string marker = "listening on ws://127.0.0.1:";
        while (std::chrono::steady_clock::now() < deadline) {
            const auto at = text.find(marker);
            const auto end = at == std::string::npos ? std::string::npos : text.find('\n', at);
            if (end != std::string::npos)
                return static_cast<uint16_t>(std::stoul(text.substr(at + marker.size(), end - at - marker.size())));
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char chunk[512];
            const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
            if (n <= 0)
                return 0;
            text.append(chunk, static_cast<std::size_t>(n));
        }
        return 0;
    }

    pid_t pid_ = -1;
    int endStatus_ = -1;
    int stdout_ = -1;
    uint16_t port_ = 0;
};

} // namespace zentrova::test
