#pragma once

// A node script as a test peer (tests/network/*/peers): started with the npm packages of
// tests/peers on its module path, driven by one JSON command a line on its stdin, answering with one
// JSON event a line on its stdout. Every wait is bounded; the destructor closes stdin (the scripts
// exit then) and kills what is left.

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace zentrova::test {

class NodePeer {
public:
    // script: a path below the source tree ("tests/network/websocket/peers/ws_peer.js").
    NodePeer(const std::string& script, const std::vector<std::string>& arguments) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The peer must not inherit our sockets: a listening socket it kept open would hold the
        // port after we closed it.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        std::vector<std::string> argv{"node", std::string(ZENTROVA_SOURCE_DIR) + "/" + script};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<std::string> env{"NODE_PATH=" + std::string(ZENTROVA_SOURCE_DIR) + "/tests/peers/node_modules"};
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string(*e).rfind("NODE_PATH=", 0) != 0)
                env.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, "node", &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        if (rc != 0)
            throw std::runtime_error("could not start node (scripts/setup installs it)");
    }

    ~NodePeer() {
        ::close(stdin_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            usleep(5000);
        }
        ::close(stdout_);
    }

    NodePeer(const NodePeer&) = delete;
    NodePeer& operator=(const NodePeer&) = delete;

    void command(const nlohmann::json& c) {
        const std::string line = c.dump() + "\n";
        if (::write(stdin_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("could not write to the peer");
    }

    // The next event, or none when nothing came within the time.
    std::optional<nlohmann::json> next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto nl = pending_.find('\n');
            if (nl != std::string::npos) {
                auto event = nlohmann::json::parse(pending_.substr(0, nl));
                pending_.erase(0, nl + 1);
                return event;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
            if (n <= 0)
                return std::nullopt;
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }

    // The next event of that name (others before it are dropped); null JSON when none came.
    nlohmann::json waitFor(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return nullptr;
            auto event = next(left);
            if (!event)
                return nullptr;
            if ((*event)["event"] == name)
                return *event;
        }
    }

    // For servers: the port of their "listening" event.
    uint16_t port() {
        if (port_ == 0) {
            const auto event = waitFor("listening");
            if (event.is_null())
                throw std::runtime_error("the peer did not start listening");
            port_ = event["port"].get<uint16_t>();
        }
        return port_;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string pending_;
    uint16_t port_ = 0;
};

} // namespace zentrova::test
