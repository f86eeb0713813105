// Echo round trips through the WebSocket server (frames in, onMessageHandler, send, frames out)
// next to a plain asio TCP echo of the same payloads in the same program: the ratio of the two is
// what the WebSocket layer costs. One client thread per connection, each with its own socket.
#include <zentrova/network/websocket/WebSocketFrame.h>
#include <zentrova/network/websocket/WebSocketServer.h>
#include <zentrova/network/websocket/WebSocketSession.h>

#include <asio.hpp>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace zentrova;
using asio::ip::tcp;

namespace {

// The WebSocket server under test: echoes every message.
websocket::WebSocketServer& echoServer() {
    static auto* server = [] {
        auto* s = new websocket::WebSocketServer("127.0.0.1", 0);
        s->onNewSession([](websocket::WebSocketSession& session) {
            session.pingIntervalMs = 3'600'000; // one ping at open, none while measuring
            session.onMessageHandler = [&session](const std::vector<uint8_t>& payload, bool isText) {
                session.send(payload, isText, 104857600);
            };
        });
        s->start();
        return s;
    }();
    return *server;
}

// The baseline: a plain asio echo over TCP, one read and one write per piece, on its own thread.
class RawEchoServer {
public:
    RawEchoServer() : acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        accept();
        thread_ = std::thread([this] { context_.run(); });
    }
    uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    struct Connection : std::enable_shared_from_this<Connection> {
        explicit Connection(tcp::socket s) : socket(std::move(s)) {}
        void read() {
            socket.async_read_some(asio::buffer(data),
                                   [self = shared_from_this()](std::error_code ec, std::size_t n) {
                                       if (ec)
                                           return;
                                       asio::async_write(self->socket, asio::buffer(self->data, n),
                                                         [self](std::error_code e, std::size_t) {
                                                             if (!e)
                                                                 self->read();
                                                         });
                                   });
        }
        tcp::socket socket;
        uint8_t data[65536];
    };
    void accept() {
        acceptor_.async_accept([this](std::error_code ec, tcp::socket socket) {
            if (!ec) {
                socket.set_option(tcp::no_delay(true));
                std::make_shared<Connection>(std::move(socket))->read();
            }
            accept();
        });
    }
    asio::io_context context_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

RawEchoServer& rawServer() {
    static auto* server = new RawEchoServer();
    return *server;
}

tcp::socket connectTo(asio::io_context& context, uint16_t port) {
    tcp::socket socket(context);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    socket.set_option(tcp::no_delay(true));
    return socket;
}

void upgrade(tcp::socket& socket) {
    const std::string request =
        "GET /bench HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    asio::streambuf head;
    asio::read_until(socket, head, "\r\n\r\n");
}

// Reads one server frame's payload size, passing over pings.
std::size_t readFrame(tcp::socket& socket, std::vector<uint8_t>& payload) {
    for (;;) {
        uint8_t header[10];
        asio::read(socket, asio::buffer(header, 2));
        uint64_t length = header[1] & 0x7F;
        if (length == 126) {
            asio::read(socket, asio::buffer(header + 2, 2));
            length = (uint64_t(header[2]) << 8) | header[3];
        } else if (length == 127) {
            asio::read(socket, asio::buffer(header + 2, 8));
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | header[2 + i];
        }
        payload.resize(length);
        asio::read(socket, asio::buffer(payload));
        if ((header[0] & 0x0F) != 0x9)
            return length;
    }
}

void reportLatency(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    // Each client thread reports its own percentiles; the figure shown is their mean, not their sum.
    state.counters["p50_us"] = benchmark::Counter(micros[micros.size() / 2], benchmark::Counter::kAvgThreads);
    state.counters["p99_us"] = benchmark::Counter(micros[std::min(micros.size() - 1, micros.size() * 99 / 100)],
                                                  benchmark::Counter::kAvgThreads);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}

void BM_WebSocketEcho(benchmark::State& state) {
    asio::io_context context;
    auto socket = connectTo(context, static_cast<uint16_t>(echoServer().getPort()));
    upgrade(socket);
    std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x42);
    const auto frame =
        websocket::WebSocketFrame::build(payload, true, websocket::WebSocketFrame::Binary, true);
    std::vector<uint8_t> echo;
    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        asio::write(socket, asio::buffer(frame));
        readFrame(socket, echo);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    reportLatency(state, micros);
}

void BM_RawTcpEcho(benchmark::State& state) {
    asio::io_context context;
    auto socket = connectTo(context, rawServer().port());
    std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x42);
    std::vector<uint8_t> echo(payload.size());
    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        asio::write(socket, asio::buffer(payload));
        asio::read(socket, asio::buffer(echo));
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    reportLatency(state, micros);
}

// 20 B (a control message), 1 KiB, 16 KiB, and 4,096 bytes (a block of 1,024 float samples);
// 1 and 10 connections, each thread its own connection.
void payloads(benchmark::internal::Benchmark* b) {
    for (int64_t size : {20, 1024, 4096, 16384})
        b->Arg(size);
    b->Threads(1)->Threads(10)->UseRealTime();
}

BENCHMARK(BM_WebSocketEcho)->Apply(payloads);
BENCHMARK(BM_RawTcpEcho)->Apply(payloads);

} // namespace
