#pragma once

// A blocking TCP client on 127.0.0.1 for the server tests: raw bytes, a hand-made upgrade and
// masked client frames, every wait bounded by a time-out.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zentrova::test {

struct ClientFrame {
    bool fin = false;
    uint8_t opcode = 0;
    std::vector<uint8_t> payload;
    std::string text() const { return std::string(payload.begin(), payload.end()); }
    // A close frame's status code; 0 for any other frame or a close without one.
    uint16_t closeCode() const {
        return opcode == 8 && payload.size() >= 2 ? static_cast<uint16_t>((payload[0] << 8) | payload[1]) : 0;
    }
};

class TestClient {
public:
    // receiveBufferBytes: a small socket receive buffer (set before connecting, so the window stays
    // small too) for a client that stops reading and should soon stop the server's writes.
    // localAddress: an IPv4 address to connect from (any of 127.0.0.0/8 on loopback).
    // maxSegmentBytes: the largest segment the client takes (TCP_MAXSEG, before connecting). On
    // loopback the server's kernel otherwise sizes that socket's send buffer for 64 KiB segments,
    // and takes megabytes of what it writes to a peer that reads nothing.
    explicit TestClient(uint16_t port, const char* address = "127.0.0.1", int receiveBufferBytes = 0,
                        const char* localAddress = nullptr, int maxSegmentBytes = 0) {
        const bool v6 = std::strchr(address, ':') != nullptr;
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (receiveBufferBytes > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
        if (maxSegmentBytes > 0)
            ::setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &maxSegmentBytes, sizeof maxSegmentBytes);
        int rc = -1;
        if (v6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(port);
            ::inet_pton(AF_INET6, address, &a.sin6_addr);
            rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        } else {
            if (localAddress != nullptr) {
                sockaddr_in local{};
                local.sin_family = AF_INET;
                ::inet_pton(AF_INET, localAddress, &local.sin_addr);
                ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
            }
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            ::inet_pton(AF_INET, address, &a.sin_addr);
            rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        if (rc != 0) {
            // The destructor does not run for a constructor that throws: a refused client would keep
            // its socket, and a test that retries while a server is stopped would run out of them.
            ::close(fd_);
            fd_ = -1;
            throw std::runtime_error("connect failed");
        }
    }
    ~TestClient() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    void send(const std::string& bytes) { send(std::vector<uint8_t>(bytes.begin(), bytes.end())); }
    void send(const std::vector<uint8_t>& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error("send failed after " + std::to_string(sent) + " of " +
                                         std::to_string(bytes.size()) +
                                         " bytes: " + (n < 0 ? std::strerror(errno) : "nothing sent"));
            sent += static_cast<size_t>(n);
        }
    }

    // Reads whatever arrives within the time-out into the buffer; false at end of stream or on a
    // reset, true when bytes came or the time ran out.
    bool pump(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
            return true;
        uint8_t chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        buffer_.insert(buffer_.end(), chunk, chunk + n);
        return true;
    }

    // Reads until the peer closes (or the time-out), answering nothing.
    std::string readUntilClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!ended_ && std::chrono::steady_clock::now() < deadline)
            pump(std::chrono::milliseconds(50));
        return std::string(buffer_.begin(), buffer_.end());
    }

    bool ended() const { return ended_; }
    int descriptor() const { return fd_; }
    int fd() const { return fd_; }

    // Sends an upgrade request and returns the response head (empty when none came).
    std::string upgrade(const std::string& path = "/", const std::string& key = "dGhlIHNhbXBsZSBub25jZQ==") {
        send("GET " + path +
             " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: " +
             key + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
        return readHead();
    }

    // Reads up to the end of a response head and returns it; whatever follows stays buffered.
    std::string readHead() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const std::string text(buffer_.begin(), buffer_.end());
            const auto end = text.find("\r\n\r\n");
            if (end != std::string::npos) {
                buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(end + 4));
                return text.substr(0, end + 4);
            }
            if (ended_ || std::chrono::steady_clock::now() > deadline)
                return text;
            pump(std::chrono::milliseconds(50));
        }
    }

    // The head of a masked client frame of `length` payload bytes, its masking key last: what a
    // peer sends before the payload, laid out by hand.
    static std::vector<uint8_t> frameHeader(uint8_t opcode, uint64_t length, bool fin = true) {
        std::vector<uint8_t> out{static_cast<uint8_t>((fin ? 0x80 : 0) | opcode)};
        if (length <= 125) {
            out.push_back(static_cast<uint8_t>(0x80 | length));
        } else if (length <= 65535) {
            out.push_back(0x80 | 126);
            out.push_back(static_cast<uint8_t>(length >> 8));
            out.push_back(static_cast<uint8_t>(length));
        } else {
            out.push_back(0x80 | 127);
            for (int shift = 56; shift >= 0; shift -= 8)
                out.push_back(static_cast<uint8_t>(length >> shift));
        }
        out.insert(out.end(), kMaskKey, kMaskKey + 4);
        return out;
    }

    // A masked client frame. The payload is masked in place, a word at a time: the tests build
    // frames of many megabytes, byte by byte a large share of their time in an unoptimized build.
    static std::vector<uint8_t> frame(uint8_t opcode, const std::string& payload, bool fin = true) {
        std::vector<uint8_t> out = frameHeader(opcode, payload.size(), fin);
        const std::size_t start = out.size();
        out.resize(start + payload.size());
        if (payload.empty())
            return out;
        uint8_t* const masked = out.data() + start;
        std::memcpy(masked, payload.data(), payload.size());
        uint64_t keyWord;
        uint8_t keyBytes[8];
        for (int i = 0; i < 8; ++i)
            keyBytes[i] = kMaskKey[i % 4];
        std::memcpy(&keyWord, keyBytes, 8);
        std::size_t i = 0;
        for (; i + 8 <= payload.size(); i += 8) {
            uint64_t word;
            std::memcpy(&word, masked + i, 8);
            word ^= keyWord;
            std::memcpy(masked + i, &word, 8);
        }
        for (; i < payload.size(); ++i)
            masked[i] ^= kMaskKey[i % 4];
        return out;
    }

    void sendFrame(uint8_t opcode, const std::string& payload, bool fin = true) {
        send(frame(opcode, payload, fin));
    }

    // The next complete server frame, or nothing when the stream ends or the time runs out.
    std::optional<ClientFrame> readFrame(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto f = takeFrame())
                return f;
            if (ended_ || std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            pump(std::chrono::milliseconds(50));
        }
    }

    // Like readFrame, passing over the heartbeat's empty pings.
    std::optional<ClientFrame> readDataFrame(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        for (;;) {
            auto f = readFrame(timeout);
            if (!f || !(f->opcode == 9 && f->payload.empty()))
                return f;
        }
    }

    const std::vector<uint8_t>& buffered() const { return buffer_; }

private:
    static constexpr uint8_t kMaskKey[4] = {0x12, 0x34, 0x56, 0x78};

    std::optional<ClientFrame> takeFrame() {
        if (buffer_.size() < 2)
            return std::nullopt;
        uint64_t length = buffer_[1] & 0x7F;
        size_t offset = 2;
        if (length == 126) {
            if (buffer_.size() < 4)
                return std::nullopt;
            length = (uint64_t(buffer_[2]) << 8) | buffer_[3];
            offset = 4;
        } else if (length == 127) {
            if (buffer_.size() < 10)
                return std::nullopt;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | buffer_[2 + i];
            offset = 10;
        }
        if (buffer_.size() < offset + length)
            return std::nullopt;
        ClientFrame f;
        f.fin = (buffer_[0] & 0x80) != 0;
        f.opcode = buffer_[0] & 0x0F;
        f.payload.assign(buffer_.begin() + static_cast<long>(offset),
                         buffer_.begin() + static_cast<long>(offset + length));
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(offset + length));
        return f;
    }

    int fd_ = -1;
    bool ended_ = false;
    std::vector<uint8_t> buffer_;
};

// Polls a condition until it holds or the time runs out.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        usleep(2000);
    }
    return true;
}

} // namespace zentrova::test
