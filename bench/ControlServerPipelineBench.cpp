// The control server (`zentrova serve`) answering cheap JSON-RPC requests (getValue of the SDK's
// build number, setValue of its host application version) next to a plain node `ws` echo server
// sent the very same frames the same way. Both are whole server processes started by this
// program: node cannot run inside it, and a server inside it would share the client's allocator
// and threads, so only two processes compare like with like. Each case reports the control
// server's figure against the echo server's ("vs_ws_echo"), with the machine's load average
// ("load_1min").
//
// Within a case the two servers take turns a twentieth of a second each, forty or eighty times over,
// every turn ending with nothing left in flight. On a machine that others load, how much of its
// core a server gets moves by a third from one second to the next: set against an echo case run a
// few seconds before, the same server came out anywhere from half to one and a half times as good,
// and no client could agree with another about it. Taking turns this finely, a busy while weighs
// on both servers alike.
//
// One at a time, they take turns request by request instead, in slices of a tenth of a second:
// one request to the echo server, its reply taken, one to the control server, and so on. A client
// that turns a reply into the next request quickly enough catches a server before it is back
// asleep after its write, and spares it the sleep and the wake-up, half of what node's echo server
// spends a request: how often depends on the client and on how quickly this virtual machine wakes
// an idle core, which moved in stretches of tens of seconds. Taking turns a slice each, this
// client (a few microseconds quicker than the outside one) caught the echo server before it slept
// for up to 98% of the requests of some cases where the outside client caught it for none, and the
// two clients' figures disagreed by up to half. Taking turns request by request, each server has
// the other's whole round trip between two of its requests, and is asleep when the next comes,
// for either client, as a one-at-a-time client far away finds it; no client waits on purpose (a
// pause before each request would have to sleep, and would only stand for the distance). A
// server's rate is its requests over the sum of its own round trips, from just before a request is
// written to its reply taken: what a one-at-a-time client alone gets, less the client's own time
// from a reply to the next request, which is not the server's. On the core the servers share with
// a busy process, a request must also find there what it would from far away: the busy process,
// which the woken server takes the core from, not the other server still finishing its last
// request, which hands the core straight to the woken one. This client, quicker from a reply to
// the next request than node's echo server is from its write to its sleep, sent the control
// server its requests while node still had the core and the echo server its own once the busy
// process had it again, and saw the control server up to 1.85 times as fast as the echo server
// where the outside client saw them within 1.16 of each other. So there it sends each request
// only once the busy process has had the core since the last reply, which the busy process tells
// it (a word they share and a futex) when it next runs: the state of the core, not a pause. The
// outside client, slower from a reply to the next request, finds the busy process there as it is.
//
// In every case the servers (all their threads) are pinned to one core and this program kept off
// it: a server spread over two cores hides what its threads cost each other by taking turns on one.
// The cases, each for getValue and for setValue:
// - Pipelined: 64 requests in flight on one connection, topped up in bursts of 16 (so 48 to 64).
// - OneAtATime: the next request only once the reply came, the servers taking turns request by
//   request.
// - ...OnBusyCore: a busy process shares the servers' core: a server that gives its core away
//   while it waits for work (a yield) loses a whole time slice to the busy process each time. It
//   only reads a word in its loop, to tell this program when it has the core.
// - Steady1000: one request every millisecond, one at a time; what counts is the processor time
//   the server spent ("server_cpu_us" a request, "server_cpu_percent" of one core, and
//   "cpu_vs_ws_echo", set by the time a request).
// Every case reports, for each server (the echo server's figures named "echo_..."), the processor
// time it spent per request ("server_cpu_us"), read from the scheduler's per-thread counts in
// /proc, and how often its threads went to sleep ("server_sleeps_per_request") or were pushed off
// their core ("server_preempted_per_request") per request: counts of thread switches, which a
// loaded machine disturbs less than times do; how often the client itself went to sleep
// ("client_sleeps_per_request"): a server that finds its client asleep pays for waking it; and the
// client's own processor time while it measured that server ("client_cpu_percent"): a client near
// a whole core sets the rate itself. One at a time, a server's figures are counted over the whole
// slice, as it is idle while the other answers, and the client's are read just before and after
// each of its round trips, so that each server is charged with the client's own sleeps and time
// in its exchanges only, and the reading is not in its round trips.
//
// The client waits in poll until its socket is readable and then reads whatever has arrived, as
// node's event loop does, counts the complete frames, and sends as many requests in one write once
// a burst's worth is owed, so that it costs little beside either server. When pipelining it asks
// the kernel to wake it only once four replies have come (SO_RCVLOWAT): woken for every reply, as
// a client this quick otherwise is, it made a server that writes each reply on its own (node `ws`
// echo) pay for a wake-up per reply, twice its own cost per request. Woken only once a whole burst
// (16) had come, it left that server idle for a tenth to a third of some cases, for either
// client: it had 81-89% of its core where the control server had 97-99%, a third of the busy core
// where the control server had half, and the two clients' rates disagreed by up to two fifths;
// woken every four replies, it had 97-99% (half of the busy core) in every case. The core shared
// with the busy process is the last one this program may use, or ZENTROVA_BENCH_CORE.
//
// In the same case and under the same pinning, an outside client measures both servers too:
// bench/control_client.js, on node `ws`, which does not share this program's frame code. It masks
// its frames with this client's key, so that both send the same bytes: masked with a zero key, as
// it once was, its requests spared the `ws` server the unmasking and only it. The two clients take
// turns as the servers do: this client's slice at each server (one at a time, its slice at both),
// then the outside client's, which this program drives as the tests drive their node peers; one at
// a time, that client takes turns at the two servers request by request as this one does. When
// pipelining, its sockets wake it as this client's do, once four replies have come: node cannot
// set a socket option, so this program sets SO_RCVLOWAT on them, on descriptors it takes from the
// node process, and lowers it when the client says it is taking a slice's last replies. Left to
// wake whenever anything had come, node's client was asleep for up to a third of the echo server's
// replies, each a wake-up that server paid for (a quarter more processor time a request than for
// this client), and, woken for a reply or two at a time, it needed three quarters of a core to keep
// up with that server.
// Measured one after the other, as they once were, the two never agreed about the steady cases: a
// node server's processor time a request is not steady after a busy case. In the seconds after two
// pipelined ones, node's `ws` echo server went from about no page faults a request to more than
// one, and from 180 to 290 microseconds a request, while the control server stayed where it was:
// the client that came second saw it dearer. Its figures are reported beside this client's
// ("outside_..."), and "vs_outside" sets this client's figure against the echo server beside the
// outside client's: near 1 when the two agree. Where that figure is a rate, "cpu_vs_outside" sets
// the processor time a request the same way: a rate also counts how much of the core the servers
// were given in the slices each client measured, and on a machine others loaded, the pipelined
// cases' rates disagreed by up to half in one case while their processor times a request agreed
// within a tenth in every case. Each client's own speed weighs on what it sees of both servers, so
// what is compared is each server's figure against the echo server's seen by the same client, and
// the server's processor time per request. ZENTROVA_BENCH_OUTSIDE=0 leaves the outside client out.
#include <zentrova/network/websocket/WebSocketFrame.h>

#include <tests/support/NodePeer.h>
#include <tests/support/ToolRunner.h>

#include <asio.hpp>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

using asio::ip::tcp;
using zentrova::websocket::WebSocketFrame;

namespace {

constexpr int kInFlight = 64;
// While pipelining, a client is woken once this many replies have come.
constexpr std::size_t kRepliesAWake = 4;
constexpr int kRounds = 3;
constexpr int kSteadyRequestsPerSecond = 1000;

const std::string kGetRequest =
    R"({"jsonrpc":"2.0","id":1,"method":"getValue","params":{"objectURI":"zentrova","key":"buildNumber"}})";
const std::string kSetRequest =
    R"({"jsonrpc":"2.0","id":1,"method":"setValue","params":{"objectURI":"zentrova","key":"hostAppVersion","value":"bench"}})";

// The baseline: echoes every message as it came, text as text.
const char* const kEchoScript = R"(
const { WebSocketServer } = require('ws');
const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
server.on('connection', (socket) => {
  socket._socket.setNoDelay(true);
  socket.on('message', (data, isBinary) => socket.send(data, { binary: isBinary }));
});
server.on('listening', () => console.log('listening on ws://127.0.0.1:' + server.address().port));
)";

// One server process: started with its standard output on a pipe, whose first line names the port.
class ServerProcess {
public:
    ServerProcess(std::vector<std::string> argv, std::vector<std::string> extraEnv) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> envText = std::move(extraEnv);
        for (char** e = environ; *e != nullptr; ++e)
            envText.emplace_back(*e);
        std::vector<char*> args, env;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : envText)
            env.push_back(e.data());
        env.push_back(nullptr);
        const int spawned = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            pid_ = -1;
            ::close(out[0]);
            return;
        }
        readPort(out[0]);
        ::close(out[0]);
    }
    ~ServerProcess() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }

    // Processor time of every thread of the process so far, in seconds: the scheduler's own count
    // in nanoseconds (each thread's schedstat), since /proc's utime and stime move in 10 ms ticks,
    // too coarse for a server using a few percent of a core. Both servers' threads live as long as
    // they do, so no thread's time is lost by leaving.
    double cpuSeconds() const {
        uint64_t nanoseconds = 0;
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", ec)) {
            std::ifstream stat(task.path() / "schedstat");
            uint64_t running = 0;
            if (stat >> running)
                nanoseconds += running;
        }
        return static_cast<double>(nanoseconds) / 1e9;
    }

    // Times every thread of the process so far went to sleep of its own accord (voluntary) or was
    // pushed off its core (involuntary).
    std::pair<long, long> switches() const {
        long voluntary = 0, involuntary = 0;
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", ec)) {
            std::ifstream status(task.path() / "status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                    voluntary += std::stol(line.substr(line.find(':') + 1));
                else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                    involuntary += std::stol(line.substr(line.find(':') + 1));
            }
        }
        return {voluntary, involuntary};
    }

private:
    void readPort(int fd) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return;
            line.append(buffer, static_cast<std::size_t>(n));
        }
        const std::size_t colon = line.rfind(':', line.find('\n'));
        if (line.rfind("listening on ", 0) == 0 && colon != std::string::npos)
            port_ = static_cast<uint16_t>(std::atoi(line.c_str() + colon + 1));
    }

    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

std::string assetsDirectory() {
    // Made before the server that uses it, so removed after that server has ended.
    static const zentrova::test::TemporaryDirectory root;
    static const bool made = [] {
        for (const char* alias : {"system", "user", "output"})
            std::filesystem::create_directory(root.file(alias));
        return true;
    }();
    (void)made;
    return root.path();
}

// The build's own host, or the one ZENTROVA_HOST names (another build, to compare).
ServerProcess& controlServer() {
    const char* other = std::getenv("ZENTROVA_HOST");
    static ServerProcess server(
        {other != nullptr && *other != '\0' ? other : ZENTROVA_HOST_PATH, "serve", "--port", "0", "--assets",
         assetsDirectory()},
        {});
    return server;
}

ServerProcess& echoServer() {
    static ServerProcess server({ZENTROVA_NODE_PATH, "-e", kEchoScript},
                                {std::string("NODE_PATH=") + ZENTROVA_PEER_MODULES});
    return server;
}

// Which cores a process (every one of its threads) may run on.
void pinProcess(pid_t pid, const cpu_set_t& cores) {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        ::sched_setaffinity(std::atoi(task.path().filename().c_str()), sizeof cores, &cores);
}

cpu_set_t allowedCores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    ::sched_getaffinity(0, sizeof cores, &cores);
    return cores;
}

int sharedCore() {
    if (const char* chosen = std::getenv("ZENTROVA_BENCH_CORE"); chosen != nullptr && *chosen != '\0')
        return std::atoi(chosen);
    const cpu_set_t cores = allowedCores();
    int last = 0;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &cores))
            last = c;
    return last;
}

// While it lives: the servers have one core to themselves, or share it with a process that never
// stops computing; this program stays off that core. Only one of the servers is sent requests at a
// time, the other sleeps.
class OneCore {
public:
    OneCore(std::vector<const ServerProcess*> servers, bool busy)
        : servers_(std::move(servers)), everywhere_(allowedCores()) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sharedCore(), &one);
        cpu_set_t others = everywhere_;
        CPU_CLR(sharedCore(), &others);
        if (CPU_COUNT(&others) > 0)
            ::sched_setaffinity(0, sizeof others, &others);
        for (const ServerProcess* server : servers_)
            pinProcess(server->pid(), one);
        if (!busy)
            return;
        void* shared =
            ::mmap(nullptr, sizeof(BusyTurns), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED)
            return;
        turns_ = new (shared) BusyTurns{};
        busy_ = ::fork();
        if (busy_ == 0) {
            ::sched_setaffinity(0, sizeof one, &one);
            // Only a load of a word in its loop, and a wake-up of this program when asked.
            for (;;)
                if (std::atomic_ref(turns_->asked).load(std::memory_order_relaxed) != 0) {
                    std::atomic_ref(turns_->asked).store(0, std::memory_order_relaxed);
                    std::atomic_ref(turns_->answers).fetch_add(1, std::memory_order_release);
                    ::syscall(SYS_futex, &turns_->answers, FUTEX_WAKE, 1, nullptr, nullptr, 0);
                }
        }
    }
    ~OneCore() {
        if (busy_ > 0) {
            ::kill(busy_, SIGKILL);
            ::waitpid(busy_, nullptr, 0);
        }
        for (const ServerProcess* server : servers_)
            pinProcess(server->pid(), everywhere_);
        ::sched_setaffinity(0, sizeof everywhere_, &everywhere_);
        if (turns_ != nullptr)
            ::munmap(turns_, sizeof(BusyTurns));
    }
    OneCore(const OneCore&) = delete;
    OneCore& operator=(const OneCore&) = delete;

    bool started() const { return busy_ > 0; }

    // Returns once the busy process has had the core since this was called, so that the servers
    // have given it back: at once when nothing shares their core. The busy process notices the
    // question only while it runs, and wakes this program then.
    void waitForBusyProcess() {
        if (busy_ <= 0)
            return;
        const uint32_t seen = std::atomic_ref(turns_->answers).load(std::memory_order_acquire);
        std::atomic_ref(turns_->asked).store(1, std::memory_order_relaxed);
        const timespec aWhile{1, 0};
        while (std::atomic_ref(turns_->answers).load(std::memory_order_acquire) == seen) {
            if (::syscall(SYS_futex, &turns_->answers, FUTEX_WAIT, seen, &aWhile, nullptr, 0) != 0 &&
                errno == ETIMEDOUT && ::waitpid(busy_, nullptr, WNOHANG) != 0)
                throw std::runtime_error("the busy process ended");
        }
    }

private:
    // Shared with the busy process: whether this program asks, and how many times it answered.
    struct BusyTurns {
        uint32_t asked = 0;
        uint32_t answers = 0;
    };

    const std::vector<const ServerProcess*> servers_;
    const cpu_set_t everywhere_;
    BusyTurns* turns_ = nullptr;
    pid_t busy_ = -1;
};

// A request as the one masked frame both clients send: built once, so that its masking key can be
// given to the outside client, whose frames are then these very bytes.
const std::vector<uint8_t>& requestFrame(bool set) {
    const auto build = [](const std::string& text) {
        return WebSocketFrame::build(std::vector<uint8_t>(text.begin(), text.end()), true, WebSocketFrame::Text, true);
    };
    static const std::vector<uint8_t> getFrame = build(kGetRequest), setFrame = build(kSetRequest);
    return set ? setFrame : getFrame;
}

// The frame's masking key as 8 hexadecimal digits, or nothing when its payload is long enough for
// an extended length to come before the key.
std::optional<std::string> maskingKeyText(const std::vector<uint8_t>& frame) {
    if (frame.size() < 6 || (frame[1] & 0x7F) >= 126)
        return std::nullopt;
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", frame[2], frame[3], frame[4], frame[5]);
    return std::string(text);
}

// Asks the kernel to wake whoever waits to read from the socket only once this many bytes have
// arrived (at least one), whether it waits in a read or in poll, as node's event loop does. A
// client the kernel would wake otherwise measures something else: that is an error, not a figure.
void wakeOnceArrived(int socket, std::size_t bytes) {
    const int threshold = std::max(1, static_cast<int>(bytes));
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVLOWAT, &threshold, sizeof threshold) != 0)
        throw std::system_error(errno, std::generic_category(), "SO_RCVLOWAT");
}

// One client connection: upgraded, then requests written in batches and replies read through one
// buffer.
class Client {
public:
    Client(uint16_t port, int inFlight, const std::vector<uint8_t>& frame) : socket_(context_), inFlight_(inFlight) {
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        socket_.set_option(tcp::no_delay(true));
        const std::string upgrade = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        asio::write(socket_, asio::buffer(upgrade));
        const std::size_t head = asio::read_until(socket_, buffer_, "\r\n\r\n");
        buffer_.consume(head);
        frameSize_ = frame.size();
        for (int i = 0; i < inFlight_; ++i)
            frames_.insert(frames_.end(), frame.begin(), frame.end());
    }

    // Sends one request and answers the text of the reply.
    std::string exchange() {
        send(1);
        std::string payload;
        take(&payload);
        return payload;
    }

    void send(int count) {
        sent_ += count;
        while (count > 0) {
            const int batch = std::min(count, inFlight_);
            asio::write(socket_, asio::buffer(frames_.data(), frameSize_ * static_cast<std::size_t>(batch)));
            count -= batch;
        }
    }

    // Takes the next text frame; before waiting for more bytes, sends the requests owed for the
    // replies taken since the last write, once a quarter of those in flight are owed: a pipelining
    // client tops up in bursts, so how quickly this client reads (far quicker than the outside
    // client) does not decide how small the servers' reads are.
    void take(std::string* payload = nullptr) {
        for (;;) {
            std::size_t header = 0;
            uint64_t length = 0;
            while (!complete(header, length)) {
                if (owed_ >= std::max(1, inFlight_ / 4)) {
                    send(owed_);
                    owed_ = 0;
                }
                read();
            }
            const auto* bytes = static_cast<const char*>(buffer_.data().data());
            const bool text = (bytes[0] & 0x0F) == WebSocketFrame::Text;
            if (text && payload != nullptr)
                payload->assign(bytes + header, length);
            buffer_.consume(header + length);
            if (text) {
                ++taken_;
                return;
            }
        }
    }

    void owe() { ++owed_; }

    // Sends nothing more and takes the replies still in flight: then the server is idle.
    void drain() {
        owed_ = 0;
        wakeForRepliesOf(0);
        while (taken_ < sent_)
            take();
    }

    long taken() const { return taken_; }

    // Asks the kernel to wake this client only once kRepliesAWake replies of replyBytes each have
    // arrived (or, with 0, whenever anything has: the last replies may be fewer). All in flight
    // are sent before the client waits, so at least a burst is always on its way.
    void wakeForRepliesOf(std::size_t replyBytes) {
        wakeOnceArrived(socket_.native_handle(), replyBytes * kRepliesAWake);
    }

private:
    // Sleeps until the socket is readable, then takes everything that has arrived, as node's event
    // loop reads a socket (the outside client's way), so that both clients get from a reply to the
    // next request through the same calls. One at a time, how soon the next request comes decides
    // whether node's `ws` echo server is caught before it is back asleep after its write, which
    // spares it a sleep and a wake-up: a read that blocked instead caught it for up to half the
    // requests in some cases, where the outside client almost never did.
    void read() {
        const int fd = socket_.native_handle();
        for (;;) {
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, -1) < 0 && errno != EINTR)
                throw std::system_error(errno, std::generic_category(), "poll");
            bool took = false;
            for (;;) {
                const auto space = buffer_.prepare(65536);
                const ssize_t n = ::recv(fd, space.data(), space.size(), MSG_DONTWAIT);
                if (n == 0)
                    throw std::runtime_error("the server closed the connection");
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    if (errno != EAGAIN && errno != EWOULDBLOCK)
                        throw std::system_error(errno, std::generic_category(), "recv");
                    break;
                }
                buffer_.commit(static_cast<std::size_t>(n));
                took = true;
                if (static_cast<std::size_t>(n) < space.size())
                    break;
            }
            if (took)
                return;
        }
    }

    bool complete(std::size_t& header, uint64_t& length) const {
        const auto* b = static_cast<const uint8_t*>(buffer_.data().data());
        const std::size_t have = buffer_.size();
        if (have < 2)
            return false;
        length = b[1] & 0x7F;
        header = 2;
        if (length == 126) {
            if (have < 4)
                return false;
            length = (uint64_t(b[2]) << 8) | b[3];
            header = 4;
        } else if (length == 127) {
            if (have < 10)
                return false;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | b[2 + i];
            header = 10;
        }
        return have >= header + length;
    }

    asio::io_context context_;
    tcp::socket socket_;
    asio::streambuf buffer_;
    std::vector<uint8_t> frames_;
    std::size_t frameSize_ = 0;
    const int inFlight_;
    int owed_ = 0;
    long sent_ = 0;
    long taken_ = 0;
};

enum class Load { Pipelined, OneAtATime, Steady };

struct Case {
    const char* name;
    Load load;
    bool busyCore;
    bool set; // setValue, or getValue
};

constexpr Case kCases[] = {
    {"PipelinedGetValue", Load::Pipelined, false, false},
    {"PipelinedSetValue", Load::Pipelined, false, true},
    {"PipelinedGetValueOnBusyCore", Load::Pipelined, true, false},
    {"PipelinedSetValueOnBusyCore", Load::Pipelined, true, true},
    {"OneAtATimeGetValue", Load::OneAtATime, false, false},
    {"OneAtATimeSetValue", Load::OneAtATime, false, true},
    {"OneAtATimeGetValueOnBusyCore", Load::OneAtATime, true, false},
    {"OneAtATimeSetValueOnBusyCore", Load::OneAtATime, true, true},
    {"Steady1000GetValue", Load::Steady, false, false},
    {"Steady1000SetValue", Load::Steady, false, true},
};

// What one client saw of one server over all its slices.
struct Figures {
    double requestsPerSecond = 0;
    double serverCpuMicroseconds = 0; // a request
    double serverCpuPercent = 0;      // of one core
    double serverSleeps = 0;          // a request
    double serverPreempted = 0;       // a request
    double clientSleeps = 0;          // a request
    double clientCpuPercent = 0;      // of one core
};

// Sums over the turns of one server.
struct Tally {
    long requests = 0;
    double seconds = 0;
    double cpuSeconds = 0;
    long sleeps = 0;
    long preempted = 0;
    long clientSleeps = 0;
    double clientCpuSeconds = 0;

    Figures figures() const {
        const double n = static_cast<double>(std::max(1L, requests));
        return {static_cast<double>(requests) / seconds,
                cpuSeconds * 1e6 / n,
                100.0 * cpuSeconds / seconds,
                static_cast<double>(sleeps) / n,
                static_cast<double>(preempted) / n,
                static_cast<double>(clientSleeps) / n,
                100.0 * clientCpuSeconds / seconds};
    }
};

// Each server's turn lasts this long, in every case and for both clients: a twentieth of a second
// is short beside the while another process's burst of work loads the machine, and long beside
// the few requests a turn starts and ends with fewer than all in flight.
constexpr double kSliceSeconds = 0.05;
constexpr double kSecondsPerServer = 2;
constexpr double kSteadySecondsPerServer = 4;

bool outsideClientWanted() {
    const char* chosen = std::getenv("ZENTROVA_BENCH_OUTSIDE");
    return *ZENTROVA_OUTSIDE_CLIENT != '\0' && (chosen == nullptr || std::string(chosen) != "0");
}

long clientSleeps() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

double clientCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One turn of one server, pipelined or at a steady pace: from the first request sent to the last
// reply taken, with none in flight at either end, so that the other server's turn finds this one
// idle.
void runSlice(Client& client, const ServerProcess& server, Load load, int inFlight, std::size_t replyBytes,
              Tally& tally) {
    const double cpuBefore = server.cpuSeconds();
    const auto switchesBefore = server.switches();
    const long clientBefore = clientSleeps();
    const double clientCpuBefore = clientCpuSeconds();
    const long takenBefore = client.taken();
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(kSliceSeconds));
    if (load == Load::Steady) {
        // Paced by the clock, not by the replies: a late reply delays only its own next request.
        const auto period = std::chrono::microseconds(1000000 / kSteadyRequestsPerSecond);
        for (auto due = start;; due += period) {
            std::this_thread::sleep_until(due);
            if (std::chrono::steady_clock::now() >= until)
                break;
            client.send(1);
            client.take();
        }
    } else {
        client.wakeForRepliesOf(replyBytes);
        client.send(inFlight);
        do {
            client.take();
            client.owe();
        } while (std::chrono::steady_clock::now() < until);
        client.drain();
    }
    const auto end = std::chrono::steady_clock::now();
    const auto switchesAfter = server.switches();
    tally.requests += client.taken() - takenBefore;
    tally.seconds += std::chrono::duration<double>(end - start).count();
    tally.cpuSeconds += server.cpuSeconds() - cpuBefore;
    tally.sleeps += switchesAfter.first - switchesBefore.first;
    tally.preempted += switchesAfter.second - switchesBefore.second;
    tally.clientSleeps += clientSleeps() - clientBefore;
    tally.clientCpuSeconds += clientCpuSeconds() - clientCpuBefore;
}

// One server a one-at-a-time client sends requests to, and what it saw of it.
struct Turn {
    Client& client;
    const ServerProcess& server;
    Tally& tally;
};

// A slice of both servers' turns, one at a time, in which they take turns request by request: one
// request to the first, its reply taken, one to the second, and so on, until each has had a
// slice's time. Each server's time is the sum of its round trips, from just before the request is
// written to the reply taken; its processor time and thread switches are its deltas over the whole
// slice, as it does nothing while the other answers. This client's own sleeps and processor time
// are read just before and after each round trip, outside its time, so each server is charged with
// those of its own exchanges only. On a busy core, each request waits until the busy process has
// had the core, as it has when a request comes from far away.
void runTakingTurns(const std::array<Turn, 2>& turns, OneCore& core) {
    using Clock = std::chrono::steady_clock;
    std::array<double, 2> cpuBefore{};
    std::array<std::pair<long, long>, 2> switchesBefore{};
    std::array<Clock::duration, 2> roundTrips{};
    std::array<long, 2> requests{};
    for (std::size_t i = 0; i < turns.size(); ++i) {
        cpuBefore[i] = turns[i].server.cpuSeconds();
        switchesBefore[i] = turns[i].server.switches();
    }
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(kSliceSeconds * turns.size()));
    for (bool more = true; more;)
        for (std::size_t i = 0; i < turns.size(); ++i) {
            core.waitForBusyProcess();
            const long sleepsBefore = clientSleeps();
            const double clientCpuBefore = clientCpuSeconds();
            const auto sent = Clock::now();
            turns[i].client.send(1);
            turns[i].client.take();
            const auto taken = Clock::now();
            turns[i].tally.clientCpuSeconds += clientCpuSeconds() - clientCpuBefore;
            turns[i].tally.clientSleeps += clientSleeps() - sleepsBefore;
            roundTrips[i] += taken - sent;
            ++requests[i];
            // Only after a whole round, so that both servers answer as many.
            more = more && taken < until;
        }
    for (std::size_t i = 0; i < turns.size(); ++i) {
        const auto switchesAfter = turns[i].server.switches();
        Tally& tally = turns[i].tally;
        tally.requests += requests[i];
        tally.seconds += std::chrono::duration<double>(roundTrips[i]).count();
        tally.cpuSeconds += turns[i].server.cpuSeconds() - cpuBefore[i];
        tally.sleeps += switchesAfter.first - switchesBefore[i].first;
        tally.preempted += switchesAfter.second - switchesBefore[i].second;
    }
}

// Its figures of one server as the outside client writes them, numbers some of them written as
// text with fixed decimals: each is made a number here, once.
std::optional<Figures> outsideServerFigures(const nlohmann::json& figures) {
    double values[7] = {};
    const char* const keys[7] = {"requests_per_s",
                                 "server_cpu_us",
                                 "server_cpu_percent",
                                 "server_sleeps_per_request",
                                 "server_preempted_per_request",
                                 "client_sleeps_per_request",
                                 "client_cpu_percent"};
    for (int i = 0; i < 7; ++i) {
        const auto found = figures.is_object() ? figures.find(keys[i]) : figures.end();
        if (found == figures.end())
            return std::nullopt;
        if (found->is_number()) {
            values[i] = found->get<double>();
            continue;
        }
        if (!found->is_string())
            return std::nullopt;
        const std::string text = found->get<std::string>();
        char* end = nullptr;
        values[i] = std::strtod(text.c_str(), &end);
        if (end == text.c_str())
            return std::nullopt;
    }
    return Figures{values[0], values[1], values[2], values[3], values[4], values[5], values[6]};
}

// bench/control_client.js measuring the echo server and the control server, driven as the tests'
// node peers are and told by this program when to take each turn, so that its slices alternate
// with this program's client's. Started once the servers are pinned, it runs where this program
// may (off the servers' core), as it is.
class OutsideClient {
public:
    // wakeBytes: kRepliesAWake of each server's replies, echo server's first.
    OutsideClient(const ServerProcess& echo, const ServerProcess& control, const Case& scenario,
                  std::array<std::size_t, 2> wakeBytes)
        : wakeBytes_(wakeBytes) {
        const auto key = maskingKeyText(requestFrame(scenario.set));
        if (!key)
            return;
        const char* mode = scenario.load == Load::Pipelined ? "pipelined" : scenario.load == Load::OneAtATime ? "one" : "steady";
        try {
            peer_.emplace(ZENTROVA_OUTSIDE_CLIENT,
                          std::vector<std::string>{mode, "turns", scenario.set ? "setValue" : "getValue", *key,
                                                   "ws://127.0.0.1:" + std::to_string(echo.port()),
                                                   std::to_string(echo.pid()),
                                                   "ws://127.0.0.1:" + std::to_string(control.port()),
                                                   std::to_string(control.pid())});
            // Connected to both and done with its first, uncounted turn at each.
            const nlohmann::json ready = peer_->waitFor("ready", kAnswerTime);
            ready_ = !ready.is_null() && (scenario.load != Load::Pipelined || borrowSockets(ready));
        } catch (const std::exception&) {
            ready_ = false;
        }
    }
    ~OutsideClient() {
        for (const int socket : sockets_)
            ::close(socket);
    }
    OutsideClient(const OutsideClient&) = delete;
    OutsideClient& operator=(const OutsideClient&) = delete;

    // A slice at the echo server, then one at the control server; false once it stopped answering.
    // Pipelining, its sockets wake it once kRepliesAWake replies have come, as this program's
    // client's do, until it says it takes the last ones of a slice ("drain"), which may be fewer.
    bool turn() {
        if (!ready_)
            return false;
        ready_ = false;
        try {
            for (std::size_t i = 0; i < sockets_.size(); ++i)
                wakeOnceArrived(sockets_[i], wakeBytes_[i]);
            peer_->command({{"command", "turn"}});
            for (;;) {
                const auto event = peer_->next(kAnswerTime);
                if (!event || !event->is_object() || !event->contains("event"))
                    break;
                if ((*event)["event"] == "drain" && event->contains("server") &&
                    (*event)["server"].is_number_unsigned() &&
                    (*event)["server"].get<std::size_t>() < sockets_.size()) {
                    wakeOnceArrived(sockets_[(*event)["server"].get<std::size_t>()], 1);
                    continue;
                }
                ready_ = (*event)["event"] == "turned";
                break;
            }
        } catch (const std::exception&) {
            ready_ = false;
        }
        return ready_;
    }

    // What it measured of the echo server and of the control server over its turns, or nothing
    // when it failed or said nothing readable.
    std::optional<std::pair<Figures, Figures>> figures() {
        if (!ready_)
            return std::nullopt;
        ready_ = false;
        nlohmann::json line;
        try {
            peer_->command({{"command", "figures"}});
            line = peer_->waitFor("figures", kAnswerTime);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        const auto servers = line.is_object() ? line.find("servers") : line.end();
        if (!line.is_object() || servers == line.end() || !servers->is_array() || servers->size() != 2)
            return std::nullopt;
        const auto echoFigures = outsideServerFigures((*servers)[0]);
        const auto controlFigures = outsideServerFigures((*servers)[1]);
        if (!echoFigures || !controlFigures)
            return std::nullopt;
        return std::pair{*echoFigures, *controlFigures};
    }

private:
    // A turn lasts a tenth of a second; starting node and connecting, a few.
    static constexpr std::chrono::seconds kAnswerTime{60};

    // Node has no way to set a socket option: this program sets them on the client's own sockets,
    // which it takes a descriptor of from the process ("pid", "fds": the echo server's first).
    bool borrowSockets(const nlohmann::json& ready) {
        if (!ready.contains("pid") || !ready["pid"].is_number_integer() || !ready.contains("fds") ||
            !ready["fds"].is_array() || ready["fds"].size() != wakeBytes_.size())
            return false;
        // Through syscall(): glibc 2.36's <sys/pidfd.h> declares its wrappers without C linkage.
        const int process = static_cast<int>(::syscall(SYS_pidfd_open, ready["pid"].get<pid_t>(), 0));
        if (process < 0)
            return false;
        for (const auto& fd : ready["fds"]) {
            const int socket = fd.is_number_integer()
                                   ? static_cast<int>(::syscall(SYS_pidfd_getfd, process, fd.get<int>(), 0))
                                   : -1;
            if (socket < 0)
                break;
            sockets_.push_back(socket);
        }
        ::close(process);
        return sockets_.size() == wakeBytes_.size();
    }

    std::optional<zentrova::test::NodePeer> peer_;
    const std::array<std::size_t, 2> wakeBytes_;
    std::vector<int> sockets_;
    bool ready_ = false;
};

double loadAverage() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// One client's figures of both servers, its own ("") or the outside one's ("outside_"), and the
// control server's against the echo server's: the rate (more is better) of requests answered, or
// at a steady pace the processor time spent a request (less is better): a reply late on a loaded
// machine makes a turn send fewer than its thousand a second, and the share of a core spent would
// count that as the server's saving. Answers that ratio.
double report(benchmark::State& state, const std::string& prefix, const Figures& echo, const Figures& control,
              bool steady) {
    const auto put = [&](const std::string& name, const Figures& f) {
        state.counters[prefix + name + "requests_per_s"] = f.requestsPerSecond;
        state.counters[prefix + name + "server_cpu_us"] = f.serverCpuMicroseconds;
        state.counters[prefix + name + "server_cpu_percent"] = f.serverCpuPercent;
        state.counters[prefix + name + "server_sleeps_per_request"] = f.serverSleeps;
        state.counters[prefix + name + "server_preempted_per_request"] = f.serverPreempted;
        state.counters[prefix + name + "client_sleeps_per_request"] = f.clientSleeps;
        state.counters[prefix + name + "client_cpu_percent"] = f.clientCpuPercent;
    };
    put("", control);
    put("echo_", echo);
    const double echoFigure = steady ? echo.serverCpuMicroseconds : echo.requestsPerSecond;
    const double controlFigure = steady ? control.serverCpuMicroseconds : control.requestsPerSecond;
    if (echoFigure <= 0 || controlFigure <= 0)
        return 0;
    state.counters[prefix + (steady ? "cpu_vs_ws_echo" : "vs_ws_echo")] = controlFigure / echoFigure;
    return controlFigure / echoFigure;
}

void run(benchmark::State& state, const Case& scenario) {
    ServerProcess& echo = echoServer();
    ServerProcess& control = controlServer();
    if (echo.port() == 0 || control.port() == 0) {
        state.SkipWithError(echo.port() == 0 ? "the node `ws` echo server did not start" : "`zentrova serve` did not start");
        return;
    }
    const int inFlight = scenario.load == Load::Pipelined ? kInFlight : 1;
    const std::string& request = scenario.set ? kSetRequest : kGetRequest;
    const auto& frame = requestFrame(scenario.set);
    Client echoClient(echo.port(), inFlight, frame);
    Client controlClient(control.port(), inFlight, frame);
    const std::string echoed = echoClient.exchange();
    const std::string answered = controlClient.exchange();
    if (echoed != request || answered.find("\"result\"") == std::string::npos) {
        state.SkipWithError(("unexpected reply: " + (echoed != request ? echoed : answered)).c_str());
        return;
    }
    // Every reply of a server is as long as the first: so many replies' worth of bytes is so many of them.
    const auto replyBytes = [](const std::string& text) { return text.size() + (text.size() < 126 ? 2 : 4); };
    std::optional<OneCore> core;
    core.emplace(std::vector<const ServerProcess*>{&echo, &control}, scenario.busyCore);
    if (scenario.busyCore && !core->started()) {
        state.SkipWithError("the busy process did not start");
        return;
    }
    const bool steady = scenario.load == Load::Steady;
    const double secondsPerServer = steady ? kSteadySecondsPerServer : kSecondsPerServer;
    const int slices = std::max(1, static_cast<int>(std::lround(secondsPerServer / kSliceSeconds)));
    // A first turn each, not counted: a server just moved to its core, or a node process whose
    // code is not yet compiled for the exchange, is slow for a while. The outside client takes its
    // own when it starts.
    Tally echoTally, controlTally;
    // A turn of each server, or one at a time, a slice in which they alternate request by request.
    const auto turnEach = [&] {
        if (scenario.load == Load::OneAtATime) {
            runTakingTurns({Turn{echoClient, echo, echoTally}, Turn{controlClient, control, controlTally}},
                           *core);
            return;
        }
        runSlice(echoClient, echo, scenario.load, inFlight, replyBytes(echoed), echoTally);
        runSlice(controlClient, control, scenario.load, inFlight, replyBytes(answered), controlTally);
    };
    turnEach();
    echoTally = {};
    controlTally = {};
    std::optional<OutsideClient> outsideClient;
    if (outsideClientWanted())
        outsideClient.emplace(
            echo, control, scenario,
            std::array{replyBytes(echoed) * kRepliesAWake, replyBytes(answered) * kRepliesAWake});
    for (auto _ : state)
        for (int slice = 0; slice < slices; ++slice) {
            turnEach();
            if (outsideClient)
                outsideClient->turn();
        }
    std::optional<std::pair<Figures, Figures>> outside;
    if (outsideClient)
        outside = outsideClient->figures();
    core.reset();
    state.SetItemsProcessed(controlTally.requests);
    state.counters["load_1min"] = loadAverage();
    const Figures echoFigures = echoTally.figures(), controlFigures = controlTally.figures();
    const double versus = report(state, "", echoFigures, controlFigures, steady);
    if (outside) {
        const double outsideVersus = report(state, "outside_", outside->first, outside->second, steady);
        if (versus > 0 && outsideVersus > 0)
            state.counters["vs_outside"] = versus / outsideVersus;
        // Whether both clients saw the servers do the same work a request, where their figure is a
        // rate: a rate also counts how much of the core the servers got in the slices each client
        // measured, which on a loaded machine the other processes decide.
        const auto work = [](const Figures& echoSeen, const Figures& controlSeen) {
            return echoSeen.serverCpuMicroseconds > 0 ? controlSeen.serverCpuMicroseconds / echoSeen.serverCpuMicroseconds : 0;
        };
        const double ownWork = work(echoFigures, controlFigures), outsideWork = work(outside->first, outside->second);
        if (!steady && ownWork > 0 && outsideWork > 0)
            state.counters["cpu_vs_outside"] = ownWork / outsideWork;
    } else if (outsideClientWanted()) {
        state.counters["outside_failed"] = 1;
    }
}

[[maybe_unused]] const bool registered = [] {
    for (int round = 1; round <= kRounds; ++round)
        for (const Case& scenario : kCases) {
            const std::string name = std::string("BM_") + scenario.name + "/round:" + std::to_string(round);
            // One run a case: its turns are timed by the program, and the outside client runs once.
            benchmark::RegisterBenchmark(name.c_str(), [&scenario](benchmark::State& s) { run(s, scenario); })
                ->Iterations(1)
                ->UseRealTime();
        }
    return true;
}();

} // namespace
