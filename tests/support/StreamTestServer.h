#pragma once

// The HTTP and HTTPS server of the stream tests (tests/support/stream_test_server.py), started on
// 127.0.0.1 with ports of the system's choosing. Certificates are made by openssl at start: a test
// CA with a "localhost" server certificate, and a second CA that signed nothing the server shows.
// The server serves the files of its directory (files()); see the script for its routes.

#include "EndProcess.h"
#include "ToolRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace zentrova::test {

class StreamTestServer {
public:
    StreamTestServer() {
        makeCertificates();
        start();
    }
    ~StreamTestServer() {
        if (input_ >= 0)
            close(input_);  // the server exits when its input closes
        if (pid_ > 0) {
            endProcess(pid_, std::chrono::seconds(10));
        }
    }
    StreamTestServer(const StreamTestServer&) = delete;
    StreamTestServer& operator=(const StreamTestServer&) = delete;

    // Files put here are served by name.
    const TemporaryDirectory& files() const { return files_; }
    std::string http(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(httpPort_) + path; }
    std::string https(const std::string& host, const std::string& path) const {
        return "https://" + host + ":" + std::to_string(httpsPort_) + path;
    }
    // The CA that signed the server's certificate, and one that did not.
    std::string trustedCa() const { return certs_.file("ca.pem"); }
    std::string otherCa() const { return certs_.file("other-ca.pem"); }

private:
    void makeCertificates() {
        const std::string d = certs_.path() + "/";
        auto run = [](const std::vector<std::string>& argv) {
            ToolResult r = runTool(argv, 60);
            if (r.exitCode != 0)
                throw std::runtime_error("openssl failed: " + r.err);
        };
        const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        auto req = [&](std::vector<std::string> head, std::vector<std::string> tail) {
            head.insert(head.end(), ec.begin(), ec.end());
            head.insert(head.end(), tail.begin(), tail.end());
            run(head);
        };
        req({"openssl", "req", "-x509"}, {"-keyout", d + "ca.key", "-out", d + "ca.pem", "-days", "2", "-subj",
                                          "/CN=Zentrova Test CA"});
        req({"openssl", "req", "-x509"}, {"-keyout", d + "other-ca.key", "-out", d + "other-ca.pem", "-days", "2",
                                          "-subj", "/CN=Zentrova Other CA"});
        req({"openssl", "req"}, {"-keyout", d + "server.key", "-out", d + "server.csr", "-subj", "/CN=localhost"});
        writeBytes(d + "ext.cnf", toBytes("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"));
        run({"openssl", "x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
             "-CAcreateserial", "-out", d + "server.pem", "-days", "2", "-extfile", d + "ext.cnf"});
    }

    static std::vector<uint8_t> toBytes(const std::string& text) { return {text.begin(), text.end()}; }

    void start() {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string script = std::string(ZENTROVA_SOURCE_DIR) + "/tests/support/stream_test_server.py";
        // Debian's interpreter when there is one: a version manager's shim on the PATH can take
        // seconds to start, and every test process starts a server.
        const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        std::vector<std::string> argv = {python, script, "--dir", files_.path(), "--cert",
                                         certs_.file("server.pem"), "--key", certs_.file("server.key")};
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, python.c_str(), &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        if (rc != 0) {
            close(out[0]);
            pid_ = -1;
            throw std::runtime_error("could not start python3");
        }
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{out[0], POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buffer[256];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            line.append(buffer, static_cast<size_t>(n));
        }
        close(out[0]);
        if (std::sscanf(line.c_str(), "PORTS %d %d", &httpPort_, &httpsPort_) != 2)
            throw std::runtime_error("the stream test server did not start: " + line);
    }

    TemporaryDirectory certs_;
    TemporaryDirectory files_;
    pid_t pid_ = -1;
    int input_ = -1;
    int httpPort_ = 0;
    int httpsPort_ = 0;
};

} // namespace zentrova::test
