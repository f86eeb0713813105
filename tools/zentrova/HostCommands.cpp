#include "zentrova/HostCommands.h"

#include "zentrova/StderrLogDestination.h"
#include "zentrova/StopSignals.h"

#include <zentrova/core/KeptRecording.h>
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/OfflineGraphRenderer.h>
#include <zentrova/engines/ZentrovaJSONRPC.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/AudioNode.h>
#include <zentrova/graph/NodeFactoryRegistry.h>
#include <zentrova/media/RecorderNode.h>
#include <zentrova/media/RecordingTakes.h>
#include <zentrova/media/WavDecoder.h>
#include <zentrova/objects/SchemaValueCheck.h>
#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include <nlohmann/json.hpp>

#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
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

// Numbers the type information holds as 32-bit floats come out of the JSON conversion as the
// double nearest them (0.20000000298023224); they print as the float they are (0.2).
void shortestFloats(nlohmann::json& value) {
    if (value.is_structured()) {
        for (nlohmann::json& each : value)
            shortestFloats(each);
        return;
    }
    if (!value.is_number_float())
        return;
    const double number = value.get<double>();
    const auto single = static_cast<float>(number);
    if (!std::isfinite(number) || static_cast<double>(single) != number)
        return;
    char text[32];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text - 1, single);
    *written.ptr = '\0';
    value = std::strtod(text, nullptr);
}

std::vector<std::string> keysOf(const nlohmann::json& section) {
    std::vector<std::string> keys;
    if (section.is_object())
        for (auto each = section.begin(); each != section.end(); ++each)
            keys.push_back(each.key());
    return keys;
}

// Actions some node types answer through their own callAction without publishing them.
std::vector<std::string> unpublishedActions(const std::string& type) {
    if (type == "Zentrova.Timeline")
        return {"loop", "pause", "reverse", "setPosition", "start", "stop"};
    if (type == "Zentrova.SynchronizedAudioPlayer")
        return {"load"};
    return {};
}

// What a graph file may set for a node type, beside its published information: the keys strict
// reading takes (published or registered beside it), its actions, and the buses a node made with
// no configuration has, with the configuration keys that change their counts.
nlohmann::json graphFileSection(const std::string& type, const nlohmann::json& entry) {
    const std::optional<NodeKeys> keys = NodeFactoryRegistry::getNodeKeys(type);
    auto listed = [](const std::vector<std::string>& published, const std::vector<std::string>& more) {
        std::set<std::string> all(published.begin(), published.end());
        all.insert(more.begin(), more.end());
        return std::vector<std::string>(all.begin(), all.end());
    };
    std::vector<std::string> properties;
    if (const auto section = entry.find("properties"); section != entry.end() && section->is_object())
        for (auto each = section->begin(); each != section->end(); ++each)
            if (!each->value("readOnly", false))
                properties.push_back(each.key());
    const std::vector<std::string> configuration =
        listed(keysOf(entry.value("configuration", nlohmann::json::object())),
               keys ? NodeKeys::names(keys->configuration) : std::vector<std::string>());
    nlohmann::json section;
    section["note"] = "Not part of the type information: what a graph file may set for this node "
                      "(\"config\" keys, \"properties\"), what it takes for those the type information does "
                      "not describe (\"declared\"), the actions it answers (which a graph file cannot "
                      "call) and its buses when made without configuration, with the channels each bus "
                      "takes (\"channelsPerBus\") for a node that takes no other count.";
    section["configuration"] = configuration;
    section["properties"] = listed(properties, keys ? NodeKeys::names(keys->properties) : std::vector<std::string>());
    // What the type information does not describe: the type, range and default the node declares.
    nlohmann::json declared = nlohmann::json::object();
    if (keys)
        for (const ZVAnyMap* listing : {&keys->configuration, &keys->properties})
            for (const auto& [key, each] : *listing)
                if (const ZVAnyMap* declaredEntry = NodeKeys::declared(*listing, key))
                    declared[key] = nlohmann::json::parse(ZVAnyMap::mapToJson(*declaredEntry));
    section["declared"] = declared;
    // Each key's type and what a node made without configuration holds for it: the declaration's,
    // else the type information's (a configuration key the property of its name describes).
    nlohmann::json typed = nlohmann::json::object();
    for (const auto& [name, listing] : {std::pair<const char*, const std::vector<std::string>*>{"configuration", &configuration},
                                        std::pair<const char*, const std::vector<std::string>*>{"properties", &properties}}) {
        nlohmann::json& shown = typed[name] = nlohmann::json::object();
        for (const std::string& key : *listing) {
            const ZVAnyMap* section = keys ? (std::string(name) == "configuration" ? &keys->configuration : &keys->properties)
                                           : nullptr;
            const ZVAnyMap* declaredEntry = section != nullptr ? NodeKeys::declared(*section, key) : nullptr;
            nlohmann::json described = entry.value(name, nlohmann::json::object()).value(key, nlohmann::json());
            if (!described.is_object())
                described = entry.value("properties", nlohmann::json::object()).value(key, nlohmann::json::object());
            const ZVAnyMap describedMap = ZVAnyMap::jsonToMap(described.dump());
            nlohmann::json each = nlohmann::json::object();
            each["type"] = declaredEntry != nullptr ? nlohmann::json(SchemaValueCheck::typeOf(*declaredEntry))
                                                    : described.value("type", nlohmann::json());
            const std::optional<ZVAny> value = keys ? keys->defaultOf(key, &describedMap)
                                                    : std::optional<ZVAny>();
            each["default"] = value ? nlohmann::json::parse(ZVAnyMap::mapToJson(ZVAnyMap{{"v", *value}}))["v"]
                                    : nlohmann::json();
            shown[key] = each;
        }
    }
    section["keys"] = typed;
    section["actions"] = listed(keysOf(entry.value("actions", nlohmann::json::object())), unpublishedActions(type));
    nlohmann::json countedBy = nlohmann::json::array();
    for (const std::string& key : configuration)
        if (key.rfind("numberOf", 0) == 0 && (key.find("Input") != std::string::npos ||
                                              key.find("Output") != std::string::npos ||
                                              key.find("Bus") != std::string::npos))
            countedBy.push_back(key);
    // The bus counts are the node's own: one made without configuration says them. A server node
    // made would listen on a port, which listing types must not do.
    if (type == "Zentrova.WebSocketServer")
        return section;
    try {
        const std::unique_ptr<ZentrovaObject> made = NodeFactoryRegistry::createNode("", type, ZVAnyMap());
        if (const auto* node = dynamic_cast<const AudioNode*>(made.get())) {
            section["buses"] = {{"inputs", node->getNumberOfInputs()},
                                {"outputs", node->getNumberOfOutputs()},
                                {"countedBy", countedBy}};
            // What a refusal of the formats a graph gives the node points here to read.
            if (const std::optional<uint32_t> channels = node->getChannelsPerBus())
                section["buses"]["channelsPerBus"] = *channels;
        }
    } catch (const std::exception&) {
        // A type that needs configuration to be made at all: its counts are not shown.
    }
    return section;
}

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
    nlohmann::json document = nlohmann::json::parse(ZVAnyMap::mapToJson(all));
    shortestFloats(document);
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
            nlohmann::json shown = entry;
            shown["inAGraphFile"] = graphFileSection(entry.value("subtype", ""), entry);
            shortestFloats(shown);
            out << shown.dump(2) << "\n";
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
    // Requests may upload, record and read assets: the asset directories (and the temporary
    // directory they lie in) are made now, and ended runs' leftovers removed and named, as serve
    // does.
    (void)ZentrovaSDK::getInstance().getAssetManager();
    // Notifications may come from an engine's own thread while a reply is being written.
    std::mutex outMutex;
    auto writeLine = [&](const std::string& line) {
        std::lock_guard lock(outMutex);
        out << line << "\n";
        out.flush();
    };
    int status = kExitSuccess;
    bool readFailed = false;
    bool everyTakeSaved = true;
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
        // As serve ends: every take is saved or kept, said in a line each, before its engine goes.
        // Before the processor goes: an engine's last events still have somewhere to go.
        everyTakeSaved = saveOrKeepEveryTake(err);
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
    // A take kept unsaved is a failure the replies did not tell.
    return everyTakeSaved ? status : kExitRequestFailed;
}

void reportFailure(std::ostream& err, const std::string& message) {
    StderrLogDestination* destination = StderrLogDestination::installed();
    const std::vector<std::string> report =
        destination != nullptr ? destination->takeReport(message) : std::vector<std::string>{message};
    err << "zentrova: " << report.front() << "\n";
    for (size_t i = 1; i < report.size(); ++i)
        err << "  " << report[i] << "\n";
}

void warnOfShortWav(const std::string& path, std::ostream& err) {
    // A FIFO is not opened to look: a reader that comes and goes would take its writer's reader away.
    if (!describeNonRegularFile(path).empty())
        return;
    const std::string described = WavDecoder::describeCutShort(path);
    if (described.empty())
        return;
    err << "zentrova: warning: '" << path << "' is shorter than its header says: " << described << " can be read\n";
    if (StderrLogDestination* log = StderrLogDestination::installed())
        log->saidInstead(WavDecoder::cutShortWarning(path, described));
}

std::string describeNonRegularFile(const std::string& path, mode_t* type) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode))
        return std::string();
    if (type != nullptr)
        *type = status.st_mode & S_IFMT;
    return S_ISDIR(status.st_mode)    ? "a directory"
           : S_ISFIFO(status.st_mode) ? "a FIFO, not a regular file"
           : S_ISCHR(status.st_mode)  ? "a character device, not a regular file"
           : S_ISBLK(status.st_mode)  ? "a block device, not a regular file"
           : S_ISSOCK(status.st_mode) ? "a socket, not a regular file"
                                      : "not a regular file";
}

bool checkOutputPath(const std::string& path, std::string& error) {
    const std::string what = describeNonRegularFile(path);
    if (what.empty())
        return true;
    error = "cannot write '" + path + "': it is " + what;
    return false;
}

bool saveOrKeepEveryTake(std::ostream& err) {
    bool allSaved = true;
    for (const std::shared_ptr<RecordingTake>& take : RecordingTakes::list()) {
        const std::string id = take->getRecorderName();
        RecorderNode* recorder = take->getRecorder();
        const RecordingTake::State state = take->getState();
        if (state == RecordingTake::State::Saved || (recorder != nullptr && state == RecordingTake::State::Kept))
            continue;
        if (recorder == nullptr) {
            // Its recorder kept it (or left it) as it went, or as it started anew.
            allSaved = false;
            const std::optional<filesystem::KeptRecording> kept = take->getKept();
            err << "zentrova: the recording of " << id << " (" << take->getLength()
                << ") was not saved: " << take->getWhyUnsaved() << "; it is "
                << (kept.has_value() ? "kept in " + kept->describe() : "left in " + take->getLeftAt()) << "\n";
            continue;
        }
        // The recorder says a failure in its own log line too: this line says it once, for the server.
        StderrLogDestination* log = StderrLogDestination::installed();
        if (log != nullptr)
            log->holdErrors();
        const RecorderNode::Finished finished = recorder->finishTake();
        if (finished.saved) {
            if (log != nullptr)
                log->releaseErrors();
            err << "zentrova: saved the recording of " << id << " (" << take->getLength() << ") to " << finished.file
                << "\n";
            continue;
        }
        // A recording that caught nothing loses nothing.
        const bool lost = finished.kept.has_value() || !finished.file.empty();
        allSaved = allSaved && !lost;
        std::string where;
        if (finished.kept.has_value())
            where = "; it is kept in " + finished.kept->describe();
        else if (!finished.file.empty())
            where = "; it stays in " + finished.file;
        // The held lines tell the same failure, and where the take waited before it was kept.
        if (log != nullptr)
            (void)log->takeReport(std::string());
        err << "zentrova: could not save the recording of " << id << " (" << take->getLength()
            << "): " << finished.failure << where << "\n";
    }
    err.flush();
    return allSaved;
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
