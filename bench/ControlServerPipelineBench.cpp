// The control server (`zentrova serve`) answering cheap JSON-RPC requests (getValue of the SDK's
// build number, setValue of its host application version) next to a plain node `ws` echo server
// sent the very same frames the same way. Both
// are whole server processes started by this program: node cannot run inside it, and a server
// inside it would share the client's allocator and threads, so only two processes compare like
// with like. The two alternate, case by case and round by round, so that a machine busy for a
// while weighs on both; each control-server case reports its figure against the echo case just
// before it ("vs_ws_echo"), with the machine's load average ("load_1min").
//
// In every case the server (all its threads) is pinned to one core and this program kept off it:
// a server spread over two cores hides what its threads cost each other by taking turns on one.
// The cases, each for getValue and for setValue:
// - Pipelined: 64 requests in flight on one connection, topped up in bursts of 16 (so 48 to 64).
// - OneAtATime: the next request only once the reply came.
// - ...OnBusyCore: a busy process shares the server's core: a server that gives its core away
//   while it waits for work (a yield) loses a whole time slice to the busy process each time.
// - Steady1000: one request every millisecond, one at a time; what counts is the processor time
//   the server spent ("server_cpu_percent" of one core, and "cpu_vs_ws_echo").
// Every case reports the processor time its server spent per request ("server_cpu_us"), read from
// the scheduler's per-thread counts in /proc, and how often its threads went to sleep
// ("server_sleeps_per_request") or were pushed off their core ("server_preempted_per_request") per
// request: counts of thread switches, which a loaded machine disturbs less than times do.
//
// The client is the same for both: it reads whatever has arrived, counts the complete frames, and
// sends as many requests in one write once a burst's worth is owed, so that it costs little beside
// either server. When pipelining it asks the kernel to wake it only once a burst's worth of
// replies has come (SO_RCVLOWAT): woken for every reply, as a client this quick otherwise is,
// it made a server that writes each reply on its own (node `ws` echo) pay for a wake-up per
// reply, twice its own cost per request, which the outside client, slower per message and
// seldom asleep when a reply comes, never saw. The core
// shared with the busy process is the last one this program may use, or ZENTROVA_BENCH_CORE.
//
// Then, in the same case and under the same pinning, an outside client measures the same server
// again: bench/control_client.js, on node `ws`, which does not share this program's frame code.
// Its figures are reported beside this client's ("outside_requests_per_s", "outside_server_cpu_us",
// "outside_vs_ws_echo" or "outside_cpu_vs_ws_echo"), and "vs_outside" sets this client's figure
// against the echo server beside the outside client's: near 1 when the two agree. Each client's
// own speed weighs on what it sees of both servers, so what is compared is each server's figure
// against the echo server's seen by the same client, and the server's processor time per request.
// ZENTROVA_BENCH_OUTSIDE=0 leaves the outside client out.
#include <zentrova/network/websocket/WebSocketFrame.h>

#include <tests/support/ToolRunner.h>

#include <asio.hpp>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using asio::ip::tcp;
using zentrova::websocket::WebSocketFrame;

namespace {

constexpr int kInFlight = 64;
constexpr int kRounds = 3;
constexpr int kSteadyRequestsPerSecond = 1000;
constexpr int kSteadyRequests = 10000;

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

// While it lives: the server has one core to itself, or shares it with a process that never stops
// computing; this program stays off that core.
class OneCore {
public:
    OneCore(const ServerProcess& server, bool busy) : server_(server), everywhere_(allowedCores()) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sharedCore(), &one);
        cpu_set_t others = everywhere_;
        CPU_CLR(sharedCore(), &others);
        if (CPU_COUNT(&others) > 0)
            ::sched_setaffinity(0, sizeof others, &others);
        pinProcess(server_.pid(), one);
        if (!busy)
            return;
        busy_ = ::fork();
        if (busy_ == 0) {
            ::sched_setaffinity(0, sizeof one, &one);
            for (;;)
                benchmark::ClobberMemory();
        }
    }
    ~OneCore() {
        if (busy_ > 0) {
            ::kill(busy_, SIGKILL);
            ::waitpid(busy_, nullptr, 0);
        }
        pinProcess(server_.pid(), everywhere_);
        ::sched_setaffinity(0, sizeof everywhere_, &everywhere_);
    }
    OneCore(const OneCore&) = delete;
    OneCore& operator=(const OneCore&) = delete;

    bool started() const { return busy_ > 0; }

private:
    const ServerProcess& server_;
    const cpu_set_t everywhere_;
    pid_t busy_ = -1;
};

// One client connection: upgraded, then requests written in batches and replies read through one
// buffer.
class Client {
public:
    Client(uint16_t port, int inFlight, const std::string& request) : socket_(context_), inFlight_(inFlight) {
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        socket_.set_option(tcp::no_delay(true));
        const std::string upgrade = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        asio::write(socket_, asio::buffer(upgrade));
        const std::size_t head = asio::read_until(socket_, buffer_, "\r\n\r\n");
        buffer_.consume(head);
        const auto frame = WebSocketFrame::build(std::vector<uint8_t>(request.begin(), request.end()), true,
                                                 WebSocketFrame::Text, true);
        frameSize_ = frame.size();
        for (int i = 0; i < inFlight_; ++i)
            frames_.insert(frames_.end(), frame.begin(), frame.end());
    }

    // Sends one message and answers the text of the reply.
    std::string exchange(const std::string& text) {
        asio::write(socket_, asio::buffer(WebSocketFrame::build(std::vector<uint8_t>(text.begin(), text.end()), true,
                                                                WebSocketFrame::Text, true)));
        std::string payload;
        next(&payload);
        return payload;
    }

    void sendRequests(int count) {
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
    void next(std::string* payload = nullptr) {
        for (;;) {
            std::size_t header = 0;
            uint64_t length = 0;
            while (!complete(header, length)) {
                if (owed_ >= std::max(1, inFlight_ / 4)) {
                    sendRequests(owed_);
                    owed_ = 0;
                }
                buffer_.commit(socket_.read_some(buffer_.prepare(65536)));
            }
            const auto* bytes = static_cast<const char*>(buffer_.data().data());
            const bool text = (bytes[0] & 0x0F) == WebSocketFrame::Text;
            if (text && payload != nullptr)
                payload->assign(bytes + header, length);
            buffer_.consume(header + length);
            if (text)
                return;
        }
    }

    void owe() { ++owed_; }
    // Sends what is owed: then all the requests in flight are there to be answered.
    void payOwed() {
        sendRequests(owed_);
        owed_ = 0;
    }

    // Asks the kernel to wake this client only once a burst's worth of replies of replyBytes each
    // has arrived (or, with 0, whenever anything has: the last replies are fewer than a burst).
    // All in flight are sent before the client waits, so a burst is always on its way.
    void wakeForBurstsOf(std::size_t replyBytes) {
        const int bytes = replyBytes == 0 ? 1 : static_cast<int>(replyBytes) * std::max(1, inFlight_ / 4);
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
    }

private:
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

// The echo server's figures in the case just run, by case: what the control server's are set
// against; by this client and by the outside client.
std::map<std::string, double> echoRate, echoCpu, echoOutsideRate, echoOutsideCpu;

constexpr int kOutsideSeconds = 2;
constexpr double kMinSeconds = 2;

bool outsideClientWanted() {
    const char* chosen = std::getenv("ZENTROVA_BENCH_OUTSIDE");
    return *ZENTROVA_OUTSIDE_CLIENT != '\0' && (chosen == nullptr || std::string(chosen) != "0");
}

// What the outside client measured against a server, or nothing when it did not run or said
// nothing readable. It runs where this program may (off the server's core), as it is.
std::optional<nlohmann::json> outsideFigures(const ServerProcess& server, const Case& scenario) {
    static const bool pathSet = ::setenv("NODE_PATH", ZENTROVA_PEER_MODULES, 1) == 0;
    if (!pathSet)
        return std::nullopt;
    const char* mode = scenario.load == Load::Pipelined ? "pipelined" : scenario.load == Load::OneAtATime ? "one" : "steady";
    const auto result = zentrova::test::runTool({ZENTROVA_NODE_PATH, ZENTROVA_OUTSIDE_CLIENT,
                                                 "ws://127.0.0.1:" + std::to_string(server.port()), mode,
                                                 std::to_string(kOutsideSeconds), std::to_string(server.pid()),
                                                 scenario.set ? "setValue" : "getValue"},
                                                60);
    if (result.exitCode != 0)
        return std::nullopt;
    auto figures = nlohmann::json::parse(result.out, nullptr, false);
    if (!figures.is_object())
        return std::nullopt;
    // Numbers, some written as text with fixed decimals: each is made a number here, once.
    nlohmann::json numbers;
    for (const char* key : {"requests_per_s", "server_cpu_percent", "server_cpu_us", "server_sleeps_per_request"}) {
        const auto found = figures.find(key);
        if (found == figures.end())
            return std::nullopt;
        if (found->is_number())
            numbers[key] = found->get<double>();
        else if (!found->is_string())
            return std::nullopt;
        else {
            char* end = nullptr;
            const std::string text = found->get<std::string>();
            numbers[key] = std::strtod(text.c_str(), &end);
            if (end == text.c_str())
                return std::nullopt;
        }
    }
    return numbers;
}

double number(const nlohmann::json& figures, const char* key) {
    return figures.at(key).get<double>();
}

double loadAverage() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

void run(benchmark::State& state, const Case& scenario, bool control) {
    ServerProcess& server = control ? controlServer() : echoServer();
    if (server.port() == 0) {
        state.SkipWithError(control ? "`zentrova serve` did not start" : "the node `ws` echo server did not start");
        return;
    }
    const int inFlight = scenario.load == Load::Pipelined ? kInFlight : 1;
    const std::string& request = scenario.set ? kSetRequest : kGetRequest;
    Client client(server.port(), inFlight, request);
    const std::string first = client.exchange(request);
    if (control ? first.find("\"result\"") == std::string::npos : first != request) {
        state.SkipWithError(("unexpected reply: " + first).c_str());
        return;
    }
    std::optional<OneCore> core;
    core.emplace(server, scenario.busyCore);
    if (scenario.busyCore && !core->started()) {
        state.SkipWithError("the busy process did not start");
        return;
    }
    const double cpuBefore = server.cpuSeconds();
    const auto switchesBefore = server.switches();
    const auto start = std::chrono::steady_clock::now();
    if (scenario.load == Load::Steady) {
        // Paced by the clock, not by the replies: a late reply delays only its own next request.
        const auto period = std::chrono::microseconds(1000000 / kSteadyRequestsPerSecond);
        auto due = start;
        for (auto _ : state) {
            std::this_thread::sleep_until(due);
            due += period;
            client.sendRequests(1);
            client.next();
        }
    } else {
        if (scenario.load == Load::Pipelined)
            client.wakeForBurstsOf(first.size() + (first.size() < 126 ? 2 : 4));
        client.sendRequests(inFlight);
        for (auto _ : state) {
            client.next();
            client.owe();
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = server.cpuSeconds() - cpuBefore;
    const auto switchesAfter = server.switches();
    if (scenario.load != Load::Steady) {
        client.wakeForBurstsOf(0);
        client.payOwed();
        for (int i = 0; i < inFlight; ++i)
            client.next();
    }
    // The library runs a timed case a few times, longer each time, and reports the run that took
    // at least its minimum time: the outside client runs only after that one (or one close to it).
    const bool reported = scenario.load == Load::Steady || seconds >= 0.9 * kMinSeconds;
    std::optional<nlohmann::json> outside;
    if (reported && outsideClientWanted())
        outside = outsideFigures(server, scenario);
    core.reset();
    const double rate = static_cast<double>(state.iterations()) / seconds;
    const double cpuPercent = 100.0 * cpu / seconds;
    state.SetItemsProcessed(state.iterations());
    state.counters["requests_per_s"] = rate;
    state.counters["server_cpu_us"] = cpu * 1e6 / static_cast<double>(state.iterations());
    state.counters["server_cpu_percent"] = cpuPercent;
    state.counters["server_sleeps_per_request"] =
        static_cast<double>(switchesAfter.first - switchesBefore.first) / static_cast<double>(state.iterations());
    state.counters["server_preempted_per_request"] =
        static_cast<double>(switchesAfter.second - switchesBefore.second) / static_cast<double>(state.iterations());
    state.counters["load_1min"] = loadAverage();
    double outsideRate = 0, outsideCpu = 0;
    if (outside) {
        outsideRate = number(*outside, "requests_per_s");
        outsideCpu = number(*outside, "server_cpu_percent");
        state.counters["outside_requests_per_s"] = outsideRate;
        state.counters["outside_server_cpu_us"] = number(*outside, "server_cpu_us");
        state.counters["outside_server_sleeps_per_request"] = number(*outside, "server_sleeps_per_request");
    } else if (reported && outsideClientWanted()) {
        state.counters["outside_failed"] = 1;
    }
    if (!control) {
        echoRate[scenario.name] = rate;
        echoCpu[scenario.name] = cpuPercent;
        echoOutsideRate[scenario.name] = outsideRate;
        echoOutsideCpu[scenario.name] = outsideCpu;
        return;
    }
    // Set against the echo server as each client saw it: the rate (more is better) of requests
    // answered, or at a steady pace the processor time spent (less is better).
    const bool steady = scenario.load == Load::Steady;
    const double echoFigure = steady ? echoCpu[scenario.name] : echoRate[scenario.name];
    const double echoOutsideFigure = steady ? echoOutsideCpu[scenario.name] : echoOutsideRate[scenario.name];
    const char* const versus = steady ? "cpu_vs_ws_echo" : "vs_ws_echo";
    if (echoFigure > 0)
        state.counters[versus] = (steady ? cpuPercent : rate) / echoFigure;
    if (echoOutsideFigure > 0 && (steady ? outsideCpu : outsideRate) > 0) {
        const double outsideVersus = (steady ? outsideCpu : outsideRate) / echoOutsideFigure;
        state.counters[std::string("outside_") + versus] = outsideVersus;
        if (echoFigure > 0)
            state.counters["vs_outside"] = state.counters[versus] / outsideVersus;
    }
}

[[maybe_unused]] const bool registered = [] {
    for (int round = 1; round <= kRounds; ++round) {
        const std::string suffix = "/round:" + std::to_string(round);
        for (const Case& scenario : kCases)
            for (const bool control : {false, true}) {
                const std::string name = std::string(control ? "BM_ControlServer" : "BM_WsEcho") + scenario.name + suffix;
                auto* b = benchmark::RegisterBenchmark(name.c_str(), [&scenario, control](benchmark::State& s) {
                    run(s, scenario, control);
                });
                b->UseRealTime();
                if (scenario.load == Load::Steady)
                    b->Iterations(kSteadyRequests);
                else
                    b->MinTime(kMinSeconds);
            }
    }
    return true;
}();

} // namespace
