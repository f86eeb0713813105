#pragma once

// A WebSocket server on 127.0.0.1 for one client, made of a bare socket and a thread so that a test
// decides how fast it reads: it answers the opening handshake, then reads what the client sends at
// a steady rate (or as fast as it can, or not at all), answers each ping as soon as
// it has read it (or never), and writes whatever raw bytes the test hands it. Every wait is bounded.
// Like any server it sends a pong only between its own frames: one the test has begun and not
// finished holds the pongs back, which a test that never finishes it never sees.

#include <zentrova/network/websocket/HandshakeKeys.h>
#include <zentrova/network/websocket/WebSocketFrame.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/streambuf.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zentrova::websocket::test {

class PacedServer {
public:
    struct Pace {
        bool reads = true;                      // false: nothing is read after the handshake
        bool answersPings = true;               // false: pings are read and not answered, until answerPings()
        uint64_t bytesPerSecond = 0;            // the most it reads on average; 0: as fast as it can
    };

    explicit PacedServer(Pace pace) : pace_(pace) {
        startFrame();
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // A small receive buffer (inherited by the accepted socket) keeps what waits in this side's
        // kernel small: what the client sends then waits in its own queue, not here.
        int receiveBuffer = 32 * 1024;
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }

    ~PacedServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
        if (connection_ >= 0)
            ::close(connection_);
        ::close(listener_);
    }

    PacedServer(const PacedServer&) = delete;
    PacedServer& operator=(const PacedServer&) = delete;

    uint16_t port() const { return port_; }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }

    // Any thread. Raw bytes to the client, written by the server's thread after the handshake.
    void write(std::vector<uint8_t> bytes) {
        {
            std::lock_guard lock(mutex_);
            outgoing_.push_back(std::move(bytes));
        }
        changed_.notify_all();
    }

    // Any thread. The pings read from now on are answered, whatever the pace said.
    void answerPings() {
        std::lock_guard lock(mutex_);
        answeringPings_ = true;
    }

    // Any thread. True when the condition, run under the lock, held within the time.
    template <typename Condition> bool waitUntil(Condition condition, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return condition(*this); });
    }

    // Read under the lock (waitUntil's condition).
    uint64_t dataBytes = 0;                // payload bytes of whole data frames read
    uint32_t pongsSent = 0;
    std::optional<std::vector<uint8_t>> closePayload; // the client's close frame, once read
    bool ended = false;                   // the client closed the connection (or it failed)

private:
    static constexpr std::size_t kReadBytes = 64 * 1024;

    void run() {
        pollfd accepting{listener_, POLLIN, 0};
        while (!stopRequested() && ::poll(&accepting, 1, 50) <= 0) {
        }
        if (stopRequested())
            return;
        connection_ = ::accept(listener_, nullptr, nullptr);
        if (connection_ < 0 || !answerHandshake())
            return end();
        auto started = std::chrono::steady_clock::now();
        uint64_t read = 0;
        while (!stopRequested()) {
            writeWaiting();
            if (!pace_.reads) {
                std::unique_lock lock(mutex_);
                changed_.wait_for(lock, std::chrono::milliseconds(50));
                continue;
            }
            const int n = readSome(std::chrono::milliseconds(50));
            if (n < 0)
                return end();
            if (n > 0 && !takeFrames())
                return end();
            if (n == 0 && pace_.bytesPerSecond > 0) {
                // Time spent waiting for bytes is no credit: a backlog that comes after a pause (a
                // client slow to build it on a loaded machine) is still read at the rate, not at once.
                started = std::chrono::steady_clock::now() -
                          std::chrono::microseconds(read * 1'000'000 / pace_.bytesPerSecond);
                continue;
            }
            // Paced: the next read waits until what was read so far is due at the rate.
            read += static_cast<uint64_t>(n);
            if (pace_.bytesPerSecond > 0)
                std::this_thread::sleep_until(started + std::chrono::microseconds(read * 1'000'000 / pace_.bytesPerSecond));
        }
    }

    bool stopRequested() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    void end() {
        {
            std::lock_guard lock(mutex_);
            ended = true;
        }
        changed_.notify_all();
    }

    // Bytes read into in_: 0 when none came within the time, -1 at the end of the connection.
    int readSome(std::chrono::milliseconds timeout) {
        pollfd entry{connection_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0)
            return 0;
        const auto buffer = in_.prepare(kReadBytes);
        const ssize_t n = ::recv(connection_, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            return -1;
        in_.commit(static_cast<std::size_t>(n));
        return static_cast<int>(n);
    }

    bool answerHandshake() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || readSome(std::chrono::milliseconds(50)) < 0)
                return false;
            head.assign(static_cast<const char*>(in_.data().data()), in_.size());
        }
        in_.consume(head.find("\r\n\r\n") + 4);
        const std::string field = "Sec-WebSocket-Key: ";
        const std::size_t at = head.find(field);
        if (at == std::string::npos)
            return false;
        const std::string key = head.substr(at + field.size(), head.find("\r\n", at) - at - field.size());
        const std::string response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                     "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                                     generateAcceptKey(key) + "\r\n\r\n";
        return sendAll(std::vector<uint8_t>(response.begin(), response.end()));
    }

    // Decodes every whole frame read so far; false once the client's close frame came. A data
    // frame's payload is counted and let go of as it is read, not gathered and copied out whole:
    // under the thread sanitizer a 16 MiB frame held this thread for 0.4 s at its end, seconds on a
    // loaded machine, and a server that stops reading for that long is one the client may rightly
    // take for gone.
    bool takeFrames() {
        for (;;) {
            if (dataLeft_ > 0) {
                const auto n = static_cast<std::size_t>(std::min<uint64_t>(dataLeft_, in_.size()));
                in_.consume(n);
                dataLeft_ -= n;
                if (dataLeft_ > 0)
                    return true;
                countData(frame_.payloadLength);
                startFrame();
                continue;
            }
            if (frame_.nextStep == WebSocketFrame::Step::Done) {
                if (!take(frame_))
                    return false;
                startFrame();
                continue;
            }
            if (frame_.nextStep == WebSocketFrame::Step::Failed || in_.size() < frame_.bytesNeeded())
                return frame_.nextStep != WebSocketFrame::Step::Failed;
            switch (frame_.nextStep) {
            case WebSocketFrame::Step::Header: frame_.parseHeader(in_); break;
            case WebSocketFrame::Step::LengthAndMask:
                frame_.parsePayloadLengthAndMask(in_);
                if (frame_.nextStep == WebSocketFrame::Step::Payload && frame_.opcode < WebSocketFrame::Close)
                    dataLeft_ = frame_.payloadLength;
                break;
            default: frame_.parsePayload(in_); break;
            }
        }
    }

    void startFrame() {
        frame_ = WebSocketFrame();
        frame_.maxPayloadSize = WebSocketFrame::kDefaultMaxPayloadSize;
    }

    bool take(const WebSocketFrame& frame) {
        bool answers = false;
        {
            std::lock_guard lock(mutex_);
            answers = frame.opcode == WebSocketFrame::Ping && (pace_.answersPings || answeringPings_);
        }
        if (answers) {
            // A pong put inside a frame the test has begun would reach the client as that frame's
            // payload: it waits for the frame's end.
            waitingPongs_.push_back(WebSocketFrame::build(frame.payload, true, WebSocketFrame::Pong, false));
            return sendWaitingPongs();
        }
        {
            std::lock_guard lock(mutex_);
            if (frame.opcode == WebSocketFrame::Close)
                closePayload = frame.payload;
            else if (frame.opcode < WebSocketFrame::Close)
                dataBytes += frame.payload.size();
        }
        changed_.notify_all();
        return frame.opcode != WebSocketFrame::Close;
    }

    void countData(uint64_t bytes) {
        {
            std::lock_guard lock(mutex_);
            dataBytes += bytes;
        }
        changed_.notify_all();
    }

    void writeWaiting() {
        std::vector<std::vector<uint8_t>> waiting;
        {
            std::lock_guard lock(mutex_);
            waiting.swap(outgoing_);
        }
        for (const auto& bytes : waiting) {
            sendAll(bytes);
            followWritten(bytes);
        }
        sendWaitingPongs();
    }

    bool sendWaitingPongs() {
        if (!outHeader_.empty() || outPayloadLeft_ > 0)
            return true;
        for (const auto& pong : waitingPongs_)
            if (!sendAll(pong))
                return false;
        if (!waitingPongs_.empty()) {
            {
                std::lock_guard lock(mutex_);
                pongsSent += static_cast<uint32_t>(waitingPongs_.size());
            }
            changed_.notify_all();
        }
        waitingPongs_.clear();
        return true;
    }

    // Follows the frames in the raw bytes the test wrote, to know whether they end between frames.
    void followWritten(const std::vector<uint8_t>& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            if (outPayloadLeft_ > 0) {
                const auto n = static_cast<std::size_t>(std::min<uint64_t>(outPayloadLeft_, bytes.size() - at));
                at += n;
                outPayloadLeft_ -= n;
                continue;
            }
            outHeader_.push_back(bytes[at++]);
            if (outHeader_.size() < 2)
                continue;
            const uint8_t shortLength = outHeader_[1] & 0x7f;
            const std::size_t lengthBytes = shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0;
            const std::size_t maskBytes = (outHeader_[1] & 0x80) ? 4 : 0;
            if (outHeader_.size() < 2 + lengthBytes + maskBytes)
                continue;
            uint64_t length = lengthBytes == 0 ? shortLength : 0;
            for (std::size_t i = 0; i < lengthBytes; ++i)
                length = (length << 8) | outHeader_[2 + i];
            outPayloadLeft_ = length;
            outHeader_.clear();
        }
    }

    bool sendAll(const std::vector<uint8_t>& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(connection_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    const Pace pace_;
    int listener_ = -1;
    int connection_ = -1;
    uint16_t port_ = 0;
    // Server thread only.
    asio::streambuf in_;
    WebSocketFrame frame_;
    uint64_t dataLeft_ = 0; // payload bytes of the data frame being read that are still to come
    std::vector<uint8_t> outHeader_;                // of a frame the test is writing, while incomplete
    uint64_t outPayloadLeft_ = 0;                   // payload bytes of that frame still to be written
    std::vector<std::vector<uint8_t>> waitingPongs_; // until the test's frame ends
    // Under the mutex.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool answeringPings_ = false; // answerPings was called
    std::vector<std::vector<uint8_t>> outgoing_;
    std::thread thread_;
};

} // namespace zentrova::websocket::test
