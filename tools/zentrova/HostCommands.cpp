#include "zentrova/HostCommands.h"

#include "zentrova/StderrLogDestination.h"
#include "zentrova/StopSignals.h"

#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/OfflineGraphRenderer.h>
#include <zentrova/engines/ZentrovaJSONRPC.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include <nlohmann/json.hpp>

#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <mutex>
#include <thread>
#include <ostream>
#include <vector>

namespace zentrova::host {

namespace {

bool startSdk(std::ostream& err) {
    const Result<std::string> started = Zentrova::initialize(ZVAnyMap());
    if (started.isError()) {
        err << "zentrova: could not start the SDK: " << started.error().message << "\n";
        return false;
    }
    return true;
}

bool isBlank(const std::string& line) {
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

bool isErrorReply(const std::string& reply) {
    return reply.rfind("{\"error\":", 0) == 0;
}

// While a request runs, the stop signals (blocked in every thread) are taken by a thread of their
// own: a first one is noted and stops an offline render under way at its next block, so that a
// long "process" answers an error and writes nothing instead of running to its end; a second ends
// the process. The thread is woken by wakeSignal() when the request is done.
class RequestSignalWatch {
public:
    static int wakeSignal() { return SIGRTMIN; }

    explicit RequestSignalWatch(const sigset_t& stopSignals) {
        sigset_t taken = stopSignals;
        sigaddset(&taken, wakeSignal());
        thread_ = std::thread([taken] {
            for (;;) {
                int signal = 0;
                if (sigwait(&taken, &signal) != 0 || signal == wakeSignal())
                    return;
                StopSignals::deliver(signal);
                OfflineGraphRenderer::requestStopOfEveryRender();
            }
        });
    }
    ~RequestSignalWatch() {
        pthread_kill(thread_.native_handle(), wakeSignal());
        thread_.join();
    }
    RequestSignalWatch(const RequestSignalWatch&) = delete;
    RequestSignalWatch& operator=(const RequestSignalWatch&) = delete;

private:
    std::thread thread_;
};

} // namespace

int runTypes(const std::string& which, std::ostream& out, std::ostream& err) {
    if (!startSdk(err))
        return kExitUsage;
    ZVAnyMap all;
    struct Kind {
        const char* name;
        const char* action;
    };
    for (const Kind& kind : {Kind{"engines", "getEngineTypes"}, Kind{"nodes", "getNodeTypes"},
                             Kind{"objects", "getObjectTypes"}}) {
        if (!which.empty() && which != kind.name)
            continue;
        const std::string action = kind.action;
        const Result<ZVAny> types = Zentrova::callAction("zentrova", action, ZVAnyMap());
        if (types.isError()) {
            err << "zentrova: " << action << " failed: " << types.error().message << "\n";
            return kExitUsage;
        }
        all.set(kind.name, types.value());
    }
    const nlohmann::json document = nlohmann::json::parse(ZVAnyMap::mapToJson(all));
    out << (which.empty() ? document : document[which]).dump(2) << "\n";
    return kExitSuccess;
}

int runNodeType(const std::string& type, std::ostream& out, std::ostream& err) {
    if (!startSdk(err))
        return kExitUsage;
    const Result<ZVAny> types = Zentrova::callAction("zentrova", "getObjectTypes", ZVAnyMap());
    if (types.isError()) {
        err << "zentrova: getObjectTypes failed: " << types.error().message << "\n";
        return kExitUsage;
    }
    auto folded = [](std::string text) {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    const std::string wanted = folded(type.find('.') == std::string::npos ? "Zentrova." + type : type);
    const nlohmann::json all = nlohmann::json::parse(ZVAnyMap::mapToJson(ZVAnyMap{{"types", types.value()}}));
    for (const nlohmann::json& entry : all["types"]) {
        if (entry.value("type", "") == "node" && folded(entry.value("subtype", "")) == wanted) {
            out << entry.dump(2) << "\n";
            return kExitSuccess;
        }
    }
    err << "zentrova: no node type '" << type << "'; 'zentrova types --nodes' lists them\n";
    return kExitUsage;
}

int runRpc(int in, std::ostream& out, std::ostream& err) {
    // The stop signals are blocked in every thread (the SDK's start theirs from here on) and
    // received only while this one waits for input: a signal never lands in the middle of a
    // request, and one that came during a request ends the wait that follows it.
    const sigset_t stopSignals = StopSignals::set();
    sigset_t blocked = stopSignals;
    // The request watch's wake-up only ever goes to its own thread.
    sigaddset(&blocked, RequestSignalWatch::wakeSignal());
    sigset_t waiting;
    pthread_sigmask(SIG_BLOCK, &blocked, &waiting);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigdelset(&waiting, signal);
    StopSignals::install();
    if (!startSdk(err))
        return kExitUsage;
    // Notifications may come from an engine's own thread while a reply is being written.
    std::mutex outMutex;
    auto writeLine = [&](const std::string& line) {
        std::lock_guard lock(outMutex);
        out << line << "\n";
        out.flush();
    };
    int status = kExitSuccess;
    bool readFailed = false;
    {
        ZentrovaJSONRPC processor;
        processor.setEventCallback(writeLine);
        auto answer = [&](const std::string& line) {
            if (isBlank(line))
                return;
            std::string reply;
            {
                const RequestSignalWatch watch(stopSignals);
                reply = processor.processCommand(line);
            }
            if (isErrorReply(reply))
                status = kExitRequestFailed;
            writeLine(reply);
        };
        auto outputFailed = [&] {
            std::lock_guard lock(outMutex);
            return out.fail();
        };
        // Input that is always ready (a file, a busy pipe) never has ppoll wait: a signal that came
        // meanwhile stays pending until it is let in, between two requests.
        auto stopped = [&] {
            sigset_t blocked;
            pthread_sigmask(SIG_SETMASK, &waiting, &blocked);
            pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
            return StopSignals::received() != 0;
        };
        std::string pending;
        char buffer[65536];
        // No one reads the replies any more (`zentrova rpc | head -1`): the requests go unread.
        while (!outputFailed() && StopSignals::received() == 0) {
            pollfd readable{in, POLLIN, 0};
            const int ready = ::ppoll(&readable, 1, nullptr, &waiting);
            if (ready < 0 && errno == EINTR)
                continue;
            if (stopped())
                break;
            const ssize_t n = ready < 0 ? -1 : ::read(in, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                readFailed = true;
                break;
            }
            if (n == 0) {
                if (!stopped())
                    answer(pending); // a last line without its newline
                break;
            }
            pending.append(buffer, static_cast<size_t>(n));
            size_t start = 0;
            // A reply that could not be written ends the reading at once: no request runs whose
            // reply nobody will see.
            for (size_t end; !stopped() && !outputFailed() && (end = pending.find('\n', start)) != std::string::npos;
                 start = end + 1)
                answer(pending.substr(start, end - start));
            pending.erase(0, start);
        }
        // A second signal ends the process at once, should the engines' stop hang; a first one
        // during the stop is noted and reported as any other.
        pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
        // Before the processor goes: an engine's last events still have somewhere to go.
        stopAndDestroyEngines();
    }
    if (const int signal = StopSignals::received(); signal != 0) {
        err << "zentrova: rpc stopped by " << StopSignals::name(signal) << "\n";
        return StopSignals::exitStatus(signal);
    }
    if (readFailed) {
        err << "zentrova: error reading the requests\n";
        return kExitUsage;
    }
    return status;
}

void reportFailure(std::ostream& err, const std::string& message) {
    StderrLogDestination* destination = StderrLogDestination::installed();
    const std::vector<std::string> report =
        destination != nullptr ? destination->takeReport(message) : std::vector<std::string>{message};
    err << "zentrova: " << report.front() << "\n";
    for (size_t i = 1; i < report.size(); ++i)
        err << "  " << report[i] << "\n";
}

bool checkOutputPath(const std::string& path, std::string& error) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode))
        return true;
    const char* what = S_ISDIR(status.st_mode)    ? "a directory"
                       : S_ISFIFO(status.st_mode) ? "a FIFO, not a regular file"
                       : S_ISCHR(status.st_mode)  ? "a character device, not a regular file"
                       : S_ISBLK(status.st_mode)  ? "a block device, not a regular file"
                       : S_ISSOCK(status.st_mode) ? "a socket, not a regular file"
                                                  : "not a regular file";
    error = "cannot write '" + path + "': it is " + what;
    return false;
}

void stopAndDestroyEngines() {
    for (const std::string& id : ZentrovaObjectStore::getInstance().getObjectIDsForType("engine")) {
        const Result<ZVAny> running = Zentrova::getValue(id, "isRunning");
        if (running.isSuccess() && ZVAny::convert<bool>(running.value()))
            (void)Zentrova::callAction(id, "stop", ZVAnyMap());
        (void)Zentrova::destroyEngine(id);
    }
}

} // namespace zentrova::host
