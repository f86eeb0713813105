/*
 * Reads a graph file and words what is wrong with it, with an input file or with a render, in
 * lines its author can act on. read() parses the text into a map; check() refuses a faulty
 * description and gathers warnings, to which idleParts() adds unreached outputs and nodes that
 * wait for an action; warn() prints them. After a failed build or render, the report functions
 * trim the message, take the matching lines from the installed StderrLogDestination, print the
 * cause and return the exit code. That log is the state they share; the rest works on its
 * arguments alone.
 */
#include "zentrova/GraphFile.h"

#include "zentrova/HostCommands.h"

#include <zentrova/core/ZVAnyVector.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/graph/GraphDescriptionCheck.h>
#include <zentrova/core/AudioFileSignature.h>
#include <zentrova/media/AudioPlayerSource.h>
#include <zentrova/media/Mp3FileDecoder.h>
#include <zentrova/media/OggFileDecoder.h>
#include <zentrova/objects/ZentrovaObject.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zentrova/StderrLogDestination.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <regex>

namespace zentrova::host {

namespace {

// What a JSON value is, as a person would name it.
std::string kindOf(const nlohmann::json& value) {
    // An object is what remains after the other kinds, so it has no test of its own; read() asks
    // only about values that are not objects.
    if (value.is_array())
        return "an array";
    if (value.is_string())
        return "a text";
    if (value.is_number())
        return "a number";
    if (value.is_boolean())
        return "true or false";
    if (value.is_null())
        return "null";
    return "an object";
}

// A key that holds something other than a text counts as missing: an "id" of 5 gives `otherwise`,
// while an empty text is returned as it is.
std::string textOr(const ZVAnyMap& map, const char* key, const std::string& otherwise) {
    const ZVAny* value = map.find(key);
    return value != nullptr && value->type() == ZVAnyType::String ? ZVAny::convert<std::string>(*value) : otherwise;
}

// The pointers lead into `graph`, which must outlive them unchanged. Entries that are not maps are
// left out, so an index here can be lower than the place in the file's list.
std::vector<const ZVAnyMap*> mapsOf(const ZVAnyMap& graph, const char* key) {
    std::vector<const ZVAnyMap*> maps;
    const ZVAny* list = graph.find(key);
    if (list == nullptr || list->asVector() == nullptr)
        return maps;
    for (const ZVAny& entry : *list->asVector())
        if (entry.asMap() != nullptr)
            maps.push_back(entry.asMap());
    return maps;
}

// The graph configuration itself, whether it comes as a creation map or bare.
const ZVAnyMap& bareGraph(const ZVAnyMap& graph) {
    // Just one level is unwrapped, and a key that holds no map is passed over. The result refers
    // into the argument, so the caller has to keep that map alive.
    for (const char* key : {"configuration", "config"})
        if (const ZVAny* nested = graph.find(key); nested != nullptr && nested->asMap() != nullptr)
            return *nested->asMap();
    return graph;
}

// Why a node of this type does nothing in a graph file, or "" when it does something there: each
// of these waits for an action that only a program (`zentrova rpc`, `serve`, the SDK) can call.
std::string idleBecause(const std::string& type, const ZVAnyMap& node) {
    // The prefix is nine characters long; cutting it lets "Zentrova.Recorder" and "Recorder" meet
    // the same tests below.
    const std::string name = type.rfind("Zentrova.", 0) == 0 ? type.substr(9) : type;
    const ZVAny* nested = node.find("config") != nullptr ? node.find("config") : node.find("configuration");
    const ZVAnyMap* configuration = nested != nullptr ? nested->asMap() : nullptr;
    // An empty text counts as not configured, as does a node without a settings map: an
    // AudioPlayer whose "audioFilePath" is "" is reported as idle.
    auto configured = [&](const char* key) {
        return configuration != nullptr && !textOr(*configuration, key, "").empty();
    };
    if (name == "Recorder")
        return "records only between its \"start\" and \"stop\" actions";
    if (name == "Timeline")
        return "runs only after its \"start\" action";
    if (name == "SynchronizedAudioPlayer")
        return "plays only what its \"load\" action loads, when a Timeline runs";
    if (name == "AudioPlayer" && !configured("audioFilePath"))
        return "has no \"audioFilePath\" and plays only what its \"load\" action loads";
    if (name == "StreamPlayer" && !configured("url"))
        return "has no \"url\" and plays only what its \"load\" action loads";
    return "";
}

} // namespace

bool GraphFile::read(const std::string& path, ZVAnyMap& document, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal that arrives before any data ends read() with EINTR; nothing is lost, so the
        // read is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // The message is built before the descriptor is closed, because close() may change
            // errno.
            error = "cannot read '" + path + "': " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    try {
        // The text is parsed here to find syntax mistakes and to name a value that is no object;
        // jsonToMap() then parses it again for the caller. `document` is assigned only after both
        // checks, so a file refused here leaves it as it was.
        const nlohmann::json parsed = nlohmann::json::parse(text);
        if (!parsed.is_object()) {
            error = "'" + path + "' holds " + kindOf(parsed) +
                    ", not a graph: a graph file holds a JSON object with \"nodes\" and \"connections\"";
            return false;
        }
        document = ZVAnyMap::jsonToMap(text);
    } catch (const std::exception& e) {
        error = "invalid JSON in '" + path + "': " + e.what();
        return false;
    }
    return true;
}

bool GraphFile::checkInput(const std::string& path, Codec codec, std::string& error) {
    // O_NONBLOCK keeps the open of a FIFO that has no writer yet from waiting, and O_NOCTTY keeps
    // a terminal from becoming the process's controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat status {};
    // A folder opens for reading without an error, so it has to be recognised by its mode and
    // given EISDIR. errno is saved here, before close() can change it.
    const int reason = fd < 0 ? errno : ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) ? EISDIR : 0;
    if (fd >= 0)
        ::close(fd);
    if (reason != 0) {
        error = "Could not load input file: " + path + ": " + std::strerror(reason);
        return false;
    }
    // A FIFO is read as it comes, by the command.
    if (!S_ISREG(status.st_mode))
        return true;
    // What a file holds is told by its content, whatever its name: every codec refuses a file of
    // another in the decoders' words, here in one line for every command. MP3 and Ogg files are
    // opened by their decoders, up to their first frame.
    try {
        // Constructing the decoder is the whole test: what it throws becomes the error, and the
        // object is gone at the end of its branch.
        if (codec == Codec::MP3)
            Mp3FileDecoder decoded(path);
        else if (codec == Codec::OGG)
            OggFileDecoder decoded(path);
    } catch (const std::exception& e) {
        error = "Could not load input file: " + path + ": " + e.what();
        return false;
    }
    if (codec != Codec::WAV)
        return true;
    // Asked before libsndfile opens the file, so that a file of another kind is refused with what
    // it was found to be, not with a failed open or the general format message below.
    if (const std::string mismatch = AudioFileSignature::mismatchOfFile(path, "WAV"); !mismatch.empty()) {
        error = "Could not load input file: " + path + ": " + mismatch;
        return false;
    }
    // The header alone: a file that holds no audio is named here, in one line for every command;
    // the command's own reading warns of what a readable one holds, once.
    SF_INFO info {};
    // libsndfile wants the format field zeroed before a file is opened for reading, hence the
    // empty `info`. A failed open yields no handle, so its reason is asked for with a null one.
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        error = "Could not load input file: " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    sf_close(file);
    // The mask drops the sample encoding and byte order: a 16-bit PCM WAV file is left as
    // SF_FORMAT_WAV. WAVEX and RF64 are types of their own in libsndfile and have to be named
    // beside it.
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64) {
        error = "Could not load input file: " + path + ": The file holds no WAV audio";
        return false;
    }
    // A negative count is raised to 0 before the cast, which would otherwise turn it into a huge
    // number. A count of 0 is not refused here; 6 channels, say, are refused if isPlayableFormat()
    // does not take them.
    const auto channels = static_cast<unsigned>(std::max(info.channels, 0));
    if (channels == 0 || AudioPlayerSource::isPlayableFormat(1, channels))
        return true;
    error = "'" + path + "' has " + std::to_string(channels) + " channels: an input is played with 1 or 2";
    return false;
}

double GraphFile::busCount(const ZVAnyMap& graph, const std::string& side) {
    // Any side other than "input" is read as the output side. A missing count, or one that is no
    // number, means 1; a count that is given comes back as written, neither rounded nor checked
    // for its range.
    const ZVAny* value = bareGraph(graph).find(side == "input" ? "numberOfInputs" : "numberOfOutputs");
    const std::optional<double> number = value != nullptr ? value->asNumber() : std::nullopt;
    return number ? *number : 1;
}

bool GraphFile::usesBuses(const ZVAnyMap& graph, const std::string& side) {
    const bool input = side == "input";
    // An input bus is in use when a connection starts at "inputNode", an output bus when one ends
    // at "outputNode". Which bus of that side it is makes no difference here.
    for (const ZVAnyMap* connection : mapsOf(bareGraph(graph), "connections"))
        if (textOr(*connection, input ? "sourceNode" : "destinationNode", "") == (input ? "inputNode" : "outputNode"))
            return true;
    return false;
}

std::string GraphFile::busesNotGiven(const std::string& path, const std::string& side, double buses, size_t given,
                                     const std::string& command) {
    // The cast drops a fraction and is defined only for a value that fits size_t, so the caller
    // has to have ruled out negative and huge counts. With 2 input buses and 1 input, the text
    // reads "has 2 input buses and 1 input was given".
    const auto whole = static_cast<size_t>(buses);
    return "'" + path + "' has " + std::to_string(whole) + " " + side + " bus" + (whole == 1 ? "" : "es") + " and " +
           std::to_string(given) + " " + side + (given == 1 ? " was" : "s were") + " given: " + command +
           " takes one " + side + " per " + side + " bus";
}

std::vector<std::string> GraphFile::idleParts(const ZVAnyMap& description, const std::vector<std::string>& outputs) {
    const ZVAnyMap& graph = bareGraph(description);
    const std::vector<const ZVAnyMap*> nodes = mapsOf(graph, "nodes");
    const std::vector<const ZVAnyMap*> connections = mapsOf(graph, "connections");
    std::vector<std::string> lines;
    // Both lists must be empty: a graph without nodes can still connect its input straight to its
    // output. The early return keeps the lines about single buses from repeating what this one
    // says.
    if (nodes.empty() && connections.empty()) {
        lines.push_back("the graph is empty (no nodes, no connections): it makes nothing but silence");
        return lines;
    }
    // `outputs` is indexed by bus number, from 0: with "a.wav" and "b.wav", an unreached bus 1
    // adds "b.wav gets silence". A bus beyond the list is still reported, without naming an
    // output.
    for (const size_t bus : GraphDescriptionCheck::unreachedOutputs(graph))
        lines.push_back("output bus " + std::to_string(bus) + " receives no connection" +
                        (bus < outputs.size() ? ": " + outputs[bus] + " gets silence" : std::string()));
    for (size_t i = 0; i < nodes.size(); ++i) {
        // Type and id are each looked up under two names, the short one first, so both ways of
        // writing a node are understood.
        const std::string type = textOr(*nodes[i], "type", textOr(*nodes[i], "objectSubtype", ""));
        const std::string why = idleBecause(type, *nodes[i]);
        if (why.empty())
            continue;
        const std::string id = textOr(*nodes[i], "id", textOr(*nodes[i], "objectID", ""));
        // A node without an id is named by its place, counted from 1 among the entries mapsOf()
        // kept.
        lines.push_back("node " + (id.empty() ? std::to_string(i + 1) : "'" + id + "'") + " (" + type + ") " + why +
                        ", which a graph file cannot call: it does nothing here (zentrova rpc and serve can call it)");
    }
    return lines;
}

// An exit code means the file is refused and the reason is already written to `err`; nothing means
// the command may go on. Warnings are just collected here, and printing them is left to warn().
std::optional<int> GraphFile::check(const ZVAnyMap& description, const std::string& path,
                                    const std::vector<std::string>& outputs, std::ostream& err,
                                    std::vector<std::string>& warnings) {
    // The checker adds its own warnings to the same list, so the idle parts found below follow
    // them.
    if (const std::optional<Error> fault = ZentrovaObjectFactory::checkEngineDescription(description, &warnings)) {
        std::string message = fault->message;
        // A type mistyped is best answered with where the types are listed.
        if (message.find(": no node type '") != std::string::npos)
            message += " 'zentrova types --nodes' lists the node types.";
        reportFailure(err, "'" + path + "': " + message);
        return kExitUsage;
    }
    // The graph is looked for at "config", then "graph". A description without a map at either
    // place passes with no idle parts reported, since the checker above has already accepted it.
    const ZVAny* configuration = description.find("config");
    const ZVAny* graph = configuration != nullptr && configuration->asMap() != nullptr
                             ? configuration->asMap()->find("graph")
                             : nullptr;
    if (graph != nullptr && graph->asMap() != nullptr)
        for (std::string& line : idleParts(*graph->asMap(), outputs))
            warnings.push_back(std::move(line));
    return std::nullopt;
}

void GraphFile::warn(std::ostream& err, const std::string& path, const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings)
        err << "zentrova: warning: '" << path << "': " << warning << "\n";
}

int GraphFile::reportBuildFailure(std::ostream& err, const std::string& path, const std::string& message) {
    // The engine's and the graph's framing says how far the building went, which differs between
    // an engine created with its graph (play) and a graph set on an engine (render); the mistake
    // is the file's either way.
    std::string cause = message;
    // Each frame is tried once, in this order, so nested ones come off from the outside in: "Could
    // not create engine: Could not create audio graph. X" becomes "X". A frame that appears in
    // another order would stay, so a new one belongs where the nesting puts it.
    for (const char* frame : {"Could not create engine: ", "Could not create audio graph. ",
                              "Could not configure audio graph: "})
        if (cause.rfind(frame, 0) == 0)
            cause = cause.substr(std::strlen(frame));
    // The cause names what failed and why; the lines the library logged on the way only repeat it
    // step by step.
    if (StderrLogDestination* log = StderrLogDestination::installed())
        (void)log->takeReport(cause);
    // A file's author who fed one bus to two inputs is told the two ways that work.
    static const std::string busesTaken = "no available output buses.";
    // The advice goes directly after the matched sentence, and whatever followed it in the cause
    // is kept behind the advice.
    if (const size_t at = cause.find(busesTaken); at != std::string::npos)
        cause.insert(at + busesTaken.size(), " For one bus to feed several inputs, name its \"sourceBusIndex\" in each "
                                              "connection, or copy it with a Zentrova.BusSplitter.");
    err << "zentrova: '" << path << "': " << cause << "\n";
    return kExitUsage;
}

int GraphFile::reportRenderFailure(std::ostream& err, const std::string& path, const std::string& message,
                                   const std::string& monoHint) {
    // Without an installed log the message itself is the whole report. The code below reads
    // report.front(), so the report must hold at least one line.
    StderrLogDestination* log = StderrLogDestination::installed();
    const std::vector<std::string> report =
        log != nullptr ? log->takeReport(message) : std::vector<std::string>{message};
    // Refused formats are a mistake in the file and give the usage exit code; other failures go on
    // to the general report and its own code. This has to come first, or the refusal would be
    // printed as a plain log line.
    if (reportNegotiationFailure(err, path, report, message, monoHint))
        return kExitUsage;
    // Without what the recorders logged of audio "kept as silence": a render that fails keeps no
    // recording, and its own line already says what was lost.
    err << "zentrova: " << report.front() << "\n";
    // Starts at 1 because the first line is already printed as the error itself; the others follow
    // it, indented as details.
    for (size_t i = 1; i < report.size(); ++i)
        if (report[i].find("they are kept as silence") == std::string::npos)
            err << "  " << report[i] << "\n";
    return kExitRequestFailed;
}

bool GraphFile::reportNegotiationFailure(std::ostream& err, const std::string& path,
                                         const std::vector<std::string>& lines, const std::string& message,
                                         const std::string& monoHint) {
    // The first line that describes a refusal is reported and ends the search. When none does,
    // nothing is written and the caller still has to report the failure.
    for (const std::string& line : lines)
        if (std::optional<std::string> refused = describeNegotiationFailure(line)) {
            // The node's own reason, where the engine passed it on, goes before the pointer to
            // what the node takes.
            static const std::string given = "refused the formats it was given: ";
            if (const size_t at = message.find(given); at != std::string::npos) {
                // Searched from the end, because the pointer is the last thing
                // describeNegotiationFailure() writes and a node's name before it could hold
                // anything. If it is not found, the reason goes at the end.
                const size_t pointer = refused->rfind(" ('zentrova types --node ");
                refused->insert(pointer == std::string::npos ? refused->size() : pointer,
                                "; it says: " + message.substr(at + given.size()));
            }
            // Tested after the reason is inserted, so a "(mono)" in the node's own words brings
            // the hint as well.
            if (refused->find("(mono)") != std::string::npos)
                *refused += monoHint;
            err << "zentrova: '" << path << "': " << *refused << "\n";
            return true;
        }
    return false;
}

std::optional<std::string> GraphFile::describeNegotiationFailure(const std::string& line) {
    // The groups are the node's name, its type, the input formats and the output formats. The name
    // is matched greedily and the type may hold no parentheses, so for "Mix (left) (Mixer)" the
    // name is "Mix (left)" and the type "Mixer". Either list may be absent, and text before the
    // phrase is allowed.
    static const std::regex refusal(R"(Could not set bus formats for (?:source|processor|sink) node: (.*) \(([^()]*)\))"
                                    R"((?: input bus formats: (\[[^\]]*\]))?(?: output bus formats: (\[[^\]]*\]))?$)");
    std::smatch found;
    // `found` keeps iterators into `line`, not copies, so `line` must stay alive until the last
    // group is read below.
    if (!std::regex_search(line, found, refusal))
        return std::nullopt;
    // Buses are numbered by the order of their matches, from 0. An input list with "sampleRate:
    // 48000, numberOfChannels: 2" becomes "input bus 0 2 channels at 48000 Hz".
    static const std::regex format(R"(sampleRate: (\d+), numberOfChannels: (\d+))");
    auto buses = [](const std::string& list, const char* side) {
        std::string text;
        size_t bus = 0;
        for (auto each = std::sregex_iterator(list.begin(), list.end(), format); each != std::sregex_iterator();
             ++each, ++bus) {
            const std::string rate = (*each)[1], channels = (*each)[2];
            // A zero stands for a value not set: 0 channels reads "unset" and a rate of 0 is left
            // out, so a bus with neither becomes "input bus 0 unset".
            text += (text.empty() ? "" : ", ") + std::string(side) + " bus " + std::to_string(bus) + " " +
                    (channels == "0" ? std::string("unset") : channels + (channels == "1" ? " channel" : " channels")) +
                    (rate == "0" ? "" : " at " + rate + " Hz");
        }
        return text;
    };
    // A list missing from the line is an empty group, which gives an empty text; the comma below
    // is added only when both sides have something to say.
    std::string offered = buses(found[3].str(), "input");
    const std::string outputs = buses(found[4].str(), "output");
    offered += (offered.empty() || outputs.empty() ? "" : ", ") + outputs;
    const std::string type = found[2].str();
    // reportNegotiationFailure() searches for the words that open the closing parenthesis, up to
    // "--node ", to place the node's reason before them. The two texts have to change together.
    return "node '" + found[1].str() + "' (" + type + ") takes none of the formats the graph gives it" +
           (offered.empty() ? std::string() : ": " + offered) + " ('zentrova types --node " + type +
           "' says what it takes)";
}

} // namespace zentrova::host
