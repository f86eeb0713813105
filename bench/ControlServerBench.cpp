// The control server under load on 127.0.0.1: getValue requests over one WebSocket connection with
// 64 in flight, next to the same requests through a JSON-RPC processor called directly in this
// program ("vs_direct" is the ratio of the two rates); and asset downloads of 50 MiB (one complete
// body) and 200 MiB (chunked), with the process's peak resident memory during each.
#include <zentrova/core/Logger.h>
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/core/ZVAnyVector.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaJSONRPC.h>
#include <zentrova/network/ZentrovaWebSocketServer.h>
#include <zentrova/network/websocket/WebSocketFrame.h>

#include <asio.hpp>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace zentrova;
using asio::ip::tcp;

namespace {

// Sets up one engine, one server and two asset files the first time a benchmark asks for them, and
// keeps them until the program exits. Each benchmark checks that this setup finished, then either
// calls the processor in place or talks to the server over a raw blocking socket. Client and
// server share the process, so memory figures cover both. The direct benchmark has to run before
// the WebSocket one, which divides its own rate by the one left behind in a global.
constexpr uint64_t kWhole = 50ull * 1024 * 1024;
constexpr uint64_t kChunked = 200ull * 1024 * 1024;
// The objectURI must match the objectID of the node the fixture puts in its graph. Both getValue
// benchmarks send this same text, which is what makes their rates comparable.
const std::string kRequest = R"({"jsonrpc":"2.0","id":1,"method":"getValue","params":{"objectURI":"gain","key":"gain"}})";

double directRate = 0; // requests per second through the processor alone

// ready turns true only on the constructor's last line, so an early return leaves it false and the
// benchmarks skip themselves instead of using a null server.
struct Fixture {
    std::string root;
    std::unique_ptr<ZentrovaWebSocketServer> server;
    bool ready = false;

    Fixture() {
        Logger::setLogLevel(LogLevel::None);
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/zentrova-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return;
        root = pattern;
        for (const char* alias : {"system", "user", "output"})
            std::filesystem::create_directory(root + "/" + alias);
        const ZVAnyMap config{{"systemAssetsDirPath", ZVAny(root + "/system")},
                              {"userAssetsDirPath", ZVAny(root + "/user")},
                              {"outputAssetsDirPath", ZVAny(root + "/output")}};
        if (Zentrova::initialize(config).isError())
            return;
        const ZVAnyMap graph{{"nodes", ZVAny(ZVAnyVector{ZVAny(ZVAnyMap{{"type", ZVAny("Zentrova.Gain")},
                                                                         {"objectID", ZVAny("gain")}})})}};
        if (Zentrova::createEngine(ZVAnyMap{{"type", ZVAny("Zentrova.Manual")},
                                            {"objectID", ZVAny("bench")},
                                            {"config", ZVAny(ZVAnyMap{{"graph", ZVAny(graph)}})}})
                .isError())
            return;
        // Both files are complete before the server starts, so no download can meet a half-written
        // one.
        writeFile(root + "/user/whole.wav", kWhole);
        writeFile(root + "/user/chunked.wav", kChunked);
        server = std::make_unique<ZentrovaWebSocketServer>(0, std::unordered_set<std::string>{"*"},
                                                           ZentrovaWebSocketServer::Access{"127.0.0.1", ""});
        server->start();
        ready = true;
    }
    ~Fixture() {
        // The server goes first, so that it is no longer running when its asset directories are
        // deleted. The error_code overload keeps a failed removal from throwing out of the
        // destructor.
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    static void writeFile(const std::string& path, uint64_t size) {
        std::vector<char> block(1 << 20);
        // Only the low byte is kept: 7, 138, then 269 - 256 = 13. As 131 is odd, all 256 byte
        // values occur before the pattern repeats.
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131 + 7);
        std::ofstream out(path, std::ios::binary);
        // The last write is cut to what remains: a size of 2.5 MiB would give two full blocks and
        // one of half a MiB.
        for (uint64_t written = 0; written < size; written += block.size())
            out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), size - written)));
    }
    uint16_t port() const { return static_cast<uint16_t>(server->getPort()); }
};

// Built by the first call, which each benchmark makes before its timed loop, so the setup is never
// part of a measurement.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// The returned socket still uses the context, so the caller must keep the context alive longer
// than the socket.
tcp::socket connectTo(asio::io_context& context, uint16_t port) {
    tcp::socket socket(context);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // Without this, small requests could be held back until earlier ones are acknowledged.
    socket.set_option(tcp::no_delay(true));
    return socket;
}

// Reads the server's frames through one buffer, so that many replies cost one read: the client
// should not be what the benchmark measures.
class FrameReader {
public:
    explicit FrameReader(tcp::socket& socket) : socket_(socket) {}

    // The next text frame's payload size (pings are passed over).
    std::size_t next() {
        for (;;) {
            fill(2);
            const uint8_t first = at(0);
            uint64_t length = at(1) & 0x7F;
            std::size_t header = 2;
            // 126 means the real length follows in two bytes, high byte first: 0x01 0x2C is 300.
            // 127 means it follows in eight.
            if (length == 126) {
                fill(4);
                length = (uint64_t(at(2)) << 8) | at(3);
                header = 4;
            } else if (length == 127) {
                fill(10);
                length = 0;
                for (int i = 0; i < 8; ++i)
                    length = (length << 8) | at(2 + static_cast<std::size_t>(i));
                header = 10;
            }
            // The whole frame must be buffered before it is consumed; whatever arrived beyond it
            // stays for the next call.
            fill(header + length);
            buffer_.consume(header + length);
            if ((first & 0x0F) == 0x1)
                return length;
        }
    }

private:
    // Valid only for an index that an earlier fill has covered.
    uint8_t at(std::size_t i) const { return static_cast<const uint8_t*>(buffer_.data().data())[i]; }
    // Blocks until at least n bytes are buffered, and often takes more. A closed connection makes
    // read_some throw, which ends the wait.
    void fill(std::size_t n) {
        while (buffer_.size() < n)
            buffer_.commit(socket_.read_some(buffer_.prepare(65536)));
    }

    tcp::socket& socket_;
    asio::streambuf buffer_;
};

// Linux keeps the peak resident size since the last reset through /proc/self/clear_refs.
void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The line gives kB: "VmHWM: 20480 kB" becomes 20.0, as stod skips the blanks and stops at the
// unit. Without such a line the answer is 0.
double peakMemoryMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void BM_GetValueDirect(benchmark::State& state) {
    if (!fixture().ready) {
        state.SkipWithError("the control server could not be set up");
        return;
    }
    ZentrovaJSONRPC rpc;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(rpc.processCommand(kRequest));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The library may call this function several times with growing iteration counts; the last
    // call's rate is the one that stays.
    directRate = static_cast<double>(state.iterations()) / seconds;
    state.SetItemsProcessed(state.iterations());
}

void BM_GetValueOverWebSocket(benchmark::State& state) {
    if (!fixture().ready) {
        state.SkipWithError("the control server could not be set up");
        return;
    }
    const int inFlight = static_cast<int>(state.range(0));
    asio::io_context context;
    auto socket = connectTo(context, fixture().port());
    const std::string upgrade = "GET / HTTP/1.1\r\nHost: b\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    asio::write(socket, asio::buffer(upgrade));
    asio::streambuf head;
    asio::read_until(socket, head, "\r\n\r\n");
    const auto frame = websocket::WebSocketFrame::build(std::vector<uint8_t>(kRequest.begin(), kRequest.end()), true,
                                                        websocket::WebSocketFrame::Text, true);
    FrameReader replies(socket);
    // Fills the window before the clock starts. Each iteration then takes one reply and sends one
    // request, so the number in flight stays the same.
    for (int i = 0; i < inFlight; ++i)
        asio::write(socket, asio::buffer(frame));
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        replies.next();
        asio::write(socket, asio::buffer(frame));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Collects the replies still owed after the clock was read, so they do not count towards the
    // rate.
    for (int i = 0; i < inFlight; ++i)
        replies.next();
    state.SetItemsProcessed(state.iterations());
    const double rate = static_cast<double>(state.iterations()) / seconds;
    state.counters["requests_per_s"] = rate;
    // directRate is still 0 when the direct benchmark was filtered out or skipped; the ratio is
    // then left out.
    if (directRate > 0)
        state.counters["vs_direct"] = rate / directRate;
}

void BM_Download(benchmark::State& state) {
    if (!fixture().ready) {
        state.SkipWithError("the control server could not be set up");
        return;
    }
    const bool chunked = state.range(0) != 0;
    const std::string request = std::string("GET /assets/user/") + (chunked ? "chunked.wav" : "whole.wav") +
                                " HTTP/1.1\r\nHost: b\r\n\r\n";
    // Reused for every read and its contents dropped, so the client adds about 1 MiB to the peak
    // and not the size of the file.
    std::vector<uint8_t> buffer(1 << 20);
    uint64_t received = 0;
    resetPeakMemory();
    for (auto _ : state) {
        asio::io_context context;
        auto socket = connectTo(context, fixture().port());
        asio::write(socket, asio::buffer(request));
        std::error_code ec;
        // Reads until an error, normally the end of the stream when the server closes the
        // connection. Response headers are therefore counted in the bytes too.
        for (;;) {
            const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
            received += n;
            if (ec)
                break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(received));
    state.counters["peak_rss_MiB"] = peakMemoryMiB();
}

// Real time is used because the server's work is not done on the benchmark's own thread, whose
// processor time would miss it.
BENCHMARK(BM_GetValueDirect)->UseRealTime();
BENCHMARK(BM_GetValueOverWebSocket)->Arg(64)->UseRealTime();
// Four downloads a run, fixed: about 200 MiB for argument 0 and 800 MiB for argument 1.
BENCHMARK(BM_Download)->ArgName("chunked")->Arg(0)->Arg(1)->Iterations(4)->UseRealTime();

} // namespace
