/*
 * Runs a local node server for the rooms client tests and turns its standard output into ports and
 * recorded requests. Construction makes two certificates, joins them into one file, spawns the
 * script and blocks until it reports its ports, so the URL methods have real port numbers once the
 * object exists. No thread reads in the background: output is taken from the pipe when start,
 * requests or clearRequests calls readAvailable, which splits it into lines for takeLine. Calls on
 * one object must therefore not overlap between threads.
 */
#pragma once

// The rooms service stand-in (peers/rooms_server.js) on 127.0.0.1 for the rooms client tests:
// self-signed certificates made by openssl at start (A for localhost and 127.0.0.1, B for another
// name only), three ports (https A, https B, http), and the requests it received.

#include <tests/support/EndProcess.h>
#include <tests/support/ToolRunner.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentrova::test {

class RoomsTestServer {
public:
    // One REQUEST line of the server's output, split into its fields by takeLine.
    struct Request {
        std::string name;        // the case: first path segment
        std::string method;
        std::string contentType;
        std::string body;        // decoded
    };

    RoomsTestServer() {
        makeCertificate("a", "subjectAltName=DNS:localhost,IP:127.0.0.1");
        makeCertificate("b", "subjectAltName=DNS:wrong.example");
        // PEM files can be joined end to end, which gives a client one file that holds both
        // certificates.
        writeBytes(certs_.file("both.pem"), concat(readBytes(certs_.file("a.pem")), readBytes(certs_.file("b.pem"))));
        start();
    }
    ~RoomsTestServer() {
        // The server's standard input is closed before endProcess is called, so the script sees
        // the end of its input first.
        if (input_ >= 0)
            close(input_);
        if (pid_ > 0) {
            endProcess(pid_, std::chrono::seconds(10));
        }
        if (output_ >= 0)
            close(output_);
    }
    RoomsTestServer(const RoomsTestServer&) = delete;
    RoomsTestServer& operator=(const RoomsTestServer&) = delete;

    std::string httpsA(const std::string& host, const std::string& name) const { return url("https", host, portA_, name); }
    std::string httpsB(const std::string& host, const std::string& name) const { return url("https", host, portB_, name); }
    std::string http(const std::string& host, const std::string& name) const { return url("http", host, portHttp_, name); }
    // Certificate A alone, and A with B.
    std::string certificateA() const { return certs_.file("a.pem"); }
    std::string bothCertificates() const { return certs_.file("both.pem"); }

    // The requests received so far, oldest first (waits up to waitMs for at least `atLeast`).
    std::vector<Request> requests(size_t atLeast = 0, int waitMs = 5000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            readAvailable(0);
            if (requests_.size() >= atLeast || std::chrono::steady_clock::now() > deadline)
                return requests_;
            // Waiting in steps of 50 ms lets a new request end the wait early while the deadline
            // is still checked regularly.
            readAvailable(50);
        }
    }
    void clearRequests() {
        // Output already in the pipe is read before the list is emptied; otherwise an earlier
        // request could show up as the first one of the next case.
        readAvailable(0);
        requests_.clear();
    }

private:
    static std::string url(const char* scheme, const std::string& host, int port, const std::string& name) {
        return std::string(scheme) + "://" + host + ":" + std::to_string(port) + "/" + name;
    }
    static std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    void makeCertificate(const std::string& name, const std::string& altNames) {
        // With -nodes the key is written without a passphrase, so neither openssl nor the server
        // has to ask for one.
        const ToolResult r = runTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                      "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", certs_.file(name + ".key"),
                                      "-out", certs_.file(name + ".pem"), "-days", "2", "-subj", "/CN=Zentrova rooms test",
                                      "-addext", altNames},
                                     60);
        if (r.exitCode != 0)
            throw std::runtime_error("openssl failed: " + r.err);
    }

    void start() {
        int in[2], out[2];
        // The flag keeps the original pipe ends out of the server process; only the copies on 0
        // and 1 survive the exec.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string script = std::string(ZENTROVA_SOURCE_DIR) + "/tests/platform/apple/host/peers/rooms_server.js";
        // The script takes its files by position: certificate and key of A, then certificate and
        // key of B.
        std::vector<std::string> argv = {"node", script, certs_.file("a.pem"), certs_.file("a.key"),
                                         certs_.file("b.pem"), certs_.file("b.key")};
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, "node", &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up the child's ends, so that the end of the server's output can be
        // noticed if it exits early.
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("could not start node");
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // portA_ stays 0 until takeLine has parsed the PORTS line, so it doubles as the sign that
        // the server is up. A server that exits ends the loop at once instead of using up the 20
        // seconds.
        while (portA_ == 0 && std::chrono::steady_clock::now() < deadline)
            if (!readAvailable(100))
                break;
        if (portA_ == 0)
            throw std::runtime_error("the rooms test server did not start: " + pending_);
    }

    // Reads what the server wrote (waiting up to waitMs for the first bytes); false at its end.
    bool readAvailable(int waitMs) {
        pollfd p{output_, POLLIN, 0};
        // A timeout is not the end of the output, so it answers true and the caller may try again.
        if (poll(&p, 1, waitMs) <= 0)
            return true;
        char buffer[65536];
        const ssize_t n = read(output_, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        pending_.append(buffer, static_cast<size_t>(n));
        // A read can stop in the middle of a line. Only text up to a newline is handed on; an
        // unfinished rest stays in pending_ until later bytes complete it.
        for (size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1))
            takeLine(pending_.substr(0, end));
        return true;
    }

    void takeLine(const std::string& line) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        // Lines of any other kind are ignored.
        if (kind == "PORTS") {
            words >> portA_ >> portB_ >> portHttp_;
        } else if (kind == "REQUEST") {
            Request request;
            std::string body;
            // Extraction splits at white space, so no field may contain a blank or be empty. That
            // is why an empty body arrives as "-".
            words >> request.name >> request.method >> request.contentType >> body;
            request.body = body == "-" ? std::string() : base64Decode(body);
            requests_.push_back(std::move(request));
        }
    }

    static std::string base64Decode(const std::string& text) {
        static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        // Collects six bits per character and emits a byte whenever eight are there. For "SGk="
        // the values 18 and 6 give 1158 with 12 bits, and 1158 >> 4 is 72, 'H'. The value 36 then
        // brings the count to 10, and the low byte after a shift by 2 is 105, 'i'. Older bits may
        // run off the top of the word, since at most 12 are still needed.
        uint32_t bits = 0;
        int count = 0;
        for (char c : text) {
            const size_t value = alphabet.find(c);
            // Padding is not in the alphabet, so the first '=' ends the decoding.
            if (value == std::string::npos)
                break;
            bits = (bits << 6) | static_cast<uint32_t>(value);
            count += 6;
            if (count >= 8) {
                count -= 8;
                out.push_back(static_cast<char>((bits >> count) & 0xff));
            }
        }
        return out;
    }

    TemporaryDirectory certs_;
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int portA_ = 0, portB_ = 0, portHttp_ = 0;
    std::string pending_;
    std::vector<Request> requests_;
};

} // namespace zentrova::test
