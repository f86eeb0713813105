// zentrova: drive the framework from the command line.
//
//   zentrova types [--nodes|--engines|--objects|--node TYPE]
//   zentrova rpc [FILE]
//   zentrova render GRAPH.json [-i IN]... [-o OUT]... [--sample-rate HZ] [--block-ms MS]
//                   [--seconds S] [--channels N] [--quiet]
//   zentrova serve [--port N] [--host ADDR] [--assets DIR] [--origin O]... [--allow-fetch H]...
//   zentrova play --graph FILE.json [--in FILE.wav | --sine HZ] [--out FILE.wav] [--seconds N]
//                 [--pacing clocked|fast]
//
// Standard output carries only JSON; log lines and errors go to standard error.

#include "zentrova/CommandOptions.h"
#include "zentrova/HostCommands.h"
#include "zentrova/LazyLibrary.h"
#include "zentrova/PlayCommand.h"
#include "zentrova/ServeCommand.h"
#include "zentrova/ServeLimits.h"
#include "zentrova/StderrLogDestination.h"
#include "zentrova/StopSignals.h"
#include "zentrova/RenderCommand.h"

#include <zentrova/core/Logger.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/network/ZentrovaWebSocketServer.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

using zentrova::host::kExitRequestFailed;
using zentrova::host::kExitSuccess;
using zentrova::host::kExitUsage;

// The signal statuses are 128 plus the signal's number: SIGINT 2 gives 130, SIGTERM 15 gives 143,
// SIGHUP 1 gives 129, and SIGPIPE 13 gives the 141 that ended() returns. A change to those rules
// has to be repeated in this text and in the command helps below.
constexpr const char* kUsage =
    "Usage: zentrova [--log-level LEVEL] COMMAND [ARGS]\n"
    "       zentrova --version\n"
    "\n"
    "Commands:\n"
    "  types   print the registered type information as JSON\n"
    "  rpc     answer JSON-RPC requests read one per line\n"
    "  render  render files through a graph as fast as the CPU allows\n"
    "  serve   run the control server (JSON-RPC over WebSocket, asset files over HTTP)\n"
    "  play    play a graph live on the simulated audio device\n"
    "\n"
    "Options:\n"
    "  --log-level LEVEL  none, error, warning (default), info, debug or trace; logs go to\n"
    "                     standard error\n"
    "  -h, --help         show this help\n"
    "  --version          print the version and build\n"
    "\n"
    "'zentrova COMMAND --help' shows a command's arguments and options.\n"
    "Exit status: 0 success, 1 a request was answered with an error or standard output could\n"
    "not be written, 2 usage or start-up error,\n"
    "130, 143 or 129 stopped by SIGINT, SIGTERM or SIGHUP (the terminal closing; a command\n"
    "started under nohup keeps running, as does one started with SIGINT ignored on SIGINT),\n"
    "141 the reader of standard output went away.\n";

// The help of one command in up to three pieces, which helpText joins in the order text, lines(),
// rest.
struct CommandHelp {
    // The command word exactly as typed. main also uses this table to tell known commands from
    // unknown ones, so a new command needs a row here besides its branch there.
    const char* name;
    const char* text;
    // Lines made when asked and the text that follows them: only serve has them, for its limits,
    // whose defaults live with the control server.
    std::string (*lines)() = nullptr;
    // Empty rather than null, because helpText appends it without a test.
    const char* rest = "";
};

// The serve row stores the function serveLimitsHelp and does not call it, so the limits are
// formatted only when that help is printed.
const CommandHelp kCommandHelp[] = {
    {"types",
     "Usage: zentrova types [--nodes | --engines | --objects | --node TYPE]\n"
     "\n"
     "Prints the type information the SDK registers as JSON on standard output: every engine,\n"
     "node and object type with its configuration, properties, actions and events.\n"
     "\n"
     "  --nodes       the node types only, each in brief (not what each takes: see --node)\n"
     "  --engines     the engine types only\n"
     "  --objects     the object types only, each whole\n"
     "  --node TYPE   one node type whole: its configuration, properties (types, defaults,\n"
     "                ranges), actions and events, inherited ones included; TYPE as a graph\n"
     "                names it (\"Zentrova.NoiseGate\") or without the namespace (\"NoiseGate\"),\n"
     "                and under \"inAGraphFile\" what a graph file may set for it: the keys and\n"
     "                properties it reads, its actions, its buses and the keys that count them,\n"
     "                and the channels each bus takes where the node takes no other count\n"},
    {"rpc",
     "Usage: zentrova rpc [FILE]\n"
     "\n"
     "Reads JSON-RPC 2.0 requests, one per line, from FILE or standard input (no FILE, or \"-\"),\n"
     "and prints each reply and each \"processEvent\" notification as one JSON line on standard\n"
     "output. Methods: createEngine, callAction, getValue, setValue, addEventListener,\n"
     "removeEventListener. Engines the requests leave behind are stopped and destroyed at the end,\n"
     "also when SIGINT, SIGTERM or SIGHUP stops the reading: a request under way is answered first,\n"
     "an offline \"process\" stopped at its next block with an error and no output file. Before\n"
     "that, each recording not yet in a file is saved to its outputFilePath, as serve saves it (one\n"
     "line each); one that cannot be is kept under a name of its own, which the line gives.\n"
     "\n"
     "Exit status: 0 every request answered with a result and every recording saved, 1 some with an\n"
     "error or a recording kept unsaved, 2 usage, 130, 143 or 129 stopped by SIGINT, SIGTERM or\n"
     "SIGHUP.\n"},
    {"render",
     "Usage: zentrova render GRAPH.json [-i IN]... [-o OUT]... [--sample-rate HZ] [--block-ms MS]\n"
     "                       [--seconds S] [--channels N] [--quiet]\n"
     "\n"
     "Renders files through a graph as fast as the CPU allows (a \"Zentrova.Offline\" engine):\n"
     "input i feeds graph input bus i, output bus i goes to output i, one file per bus. GRAPH.json\n"
     "holds a graph, or with a top-level \"graph\" key the whole offline configuration, which the\n"
     "options extend; a mistake in it is refused by name, a value outside a described range and a\n"
     "part that can do nothing are warned of. Codecs come from the extensions (.wav, .mp3, .ogg).\n"
     "WAV outputs are 16-bit; MP3 and Ogg outputs hold the first channel.\n"
     "\n"
     "  -i, --input IN      an input file (repeatable)\n"
     "  -o, --output OUT    an output file (repeatable)\n"
     "  --channels N        channels of the -i and -o files and of the render (2)\n"
     "  --seconds S         render at most S seconds (needed without -i)\n"
     "  --block-ms MS       block length (10)\n"
     "  --sample-rate HZ    render rate (the first input's; needed without -i)\n"
     "  --quiet             no progress and no summary\n"
     "\n"
     "Progress and a summary go to standard error. SIGINT, SIGTERM or SIGHUP stops the render at\n"
     "the next block and writes no output file, even while the files are being completed and pushed\n"
     "to the disk: an earlier file under each output's name stays as it was. The outputs are put in\n"
     "place together, once all are on the disk; a signal no longer stops that, and a failure then\n"
     "names the files put in place and those not.\n"
     "Exit status: 0 rendered, 1 the engine's error, 2 usage (outputs the system would refuse\n"
     "included) or a mistake in GRAPH.json, 130, 143 or 129 stopped by SIGINT, SIGTERM or SIGHUP.\n"},
    {"serve",
     "Usage: zentrova serve [--port N] [--host ADDR] [--assets DIR] [--origin O]... [--allow-fetch H]...\n"
     "                      [--max-... N]...\n"
     "\n"
     "Runs the control server until SIGINT, SIGTERM or SIGHUP: JSON-RPC over WebSocket (each text message\n"
     "one request), asset downloads and uploads over HTTP on the same port, and GET /health.\n"
     "\n"
     "  --port N       the port (12345; 0 picks a free one, printed)\n"
     "  --host ADDR    the address to listen on (127.0.0.1)\n"
     "  --assets DIR   asset directories DIR/system, DIR/user, DIR/output (default: in the\n"
     "                 process's temporary directory)\n"
     "  --origin O     the origin of a web page that may use the port, as in\n"
     "                 http://app.example:8080 (repeatable; without it no page may, '*' admits\n"
     "                 every page)\n"
     "  --allow-fetch H\n"
     "                 a host (as URLs name it) that stream players and WebSocket client nodes\n"
     "                 may reach on this machine (any of its addresses), its link, a private,\n"
     "                 shared, multicast or broadcast address; other URLs that resolve to one\n"
     "                 are refused (repeatable)\n"
     "\n"
     "Limits on what clients may make the server hold (0 lifts a limit; each refusal names its\n"
     "option's setting):\n",
     zentrova::host::serveLimitsHelp,
     "\n"
     "A token for clients is read from ZENTROVA_SERVER_TOKEN. The WebSocket audio engines and\n"
     "server nodes that clients create listen on the same host and ask for the same token.\n"
     "SIGINT, SIGTERM or SIGHUP stops the server, saves each recording not yet in a file to its\n"
     "outputFilePath (one line each), stops the engines its clients left, then it exits.\n"
     "Exit status: 0 every recording saved, 1 a recording kept unsaved (its line says where), 2 usage\n"
     "or start-up error.\n"},
    {"play",
     "Usage: zentrova play --graph FILE.json [--in FILE.wav | --sine HZ] [--out FILE.wav]\n"
     "                     [--seconds N] [--pacing clocked|fast]\n"
     "\n"
     "Plays a graph live on the simulated audio device (a \"Zentrova.Realtime\" engine), from the\n"
     "microphone (a WAV file or a sine) to the speaker (a 32-bit float WAV file), until the input\n"
     "WAV has been played or N seconds of audio have passed, and prints\n"
     "{\"frames\":N,\"missedDeadlines\":M,\"sampleRate\":R}.\n"
     "\n"
     "  --graph FILE.json   the graph\n"
     "  --in FILE.wav       the microphone reads this file\n"
     "  --sine HZ           the microphone hears a sine\n"
     "  --out FILE.wav      the speaker's file (none: the speaker's audio is dropped)\n"
     "  --seconds N         how much audio to play (needed without --in; 0: until the input ends)\n"
     "  --pacing P          clocked (real time, the default) or fast (as fast as the graph allows)\n"
     "\n"
     "A block the graph cannot process ends the play at once, in one line naming the node and why;\n"
     "a write to the speaker's file that fails ends it at the next block. SIGINT, SIGTERM or SIGHUP\n"
     "stops the play at the next block. None of these writes the speaker's file: an earlier file\n"
     "under its name stays as it was.\n"
     "A recording of a recorder in the graph is saved at the end as serve saves it, or kept.\n"
     "Exit status: 0 played, 1 the device or a write failed or a recording was kept unsaved, 2 usage\n"
     "(an --out the system would refuse included) or a graph that cannot process a block, 130, 143\n"
     "or 129 stopped by SIGINT, SIGTERM or SIGHUP.\n"},
};

// The pointer leads into the static table and stays valid; null means there is no such command.
// The match is exact, with no abbreviations and no folding of case.
const CommandHelp* findHelp(const std::string& command) {
    for (const CommandHelp& help : kCommandHelp)
        if (command == help.name)
            return &help;
    return nullptr;
}

// Builds the text anew at each call, running lines() where a row has it.
std::string helpText(const CommandHelp& help) {
    return std::string(help.text) + (help.lines != nullptr ? help.lines() : std::string()) + help.rest;
}

// One line that says what is wrong, one that says where to look: never the whole help.
int usageError(const std::string& command, const std::string& message) {
    // An empty `command` stands for a mistake before or in the command word, and the hint is then
    // 'zentrova --help'. With "play" it is 'zentrova play --help'; the space travels with the
    // name, so neither form has a doubled one.
    std::cerr << "zentrova: " << message << "\n"
              << "try 'zentrova " << (command.empty() ? "" : command + " ") << "--help'\n";
    // Returned so that a caller can report and leave in one statement.
    return kExitUsage;
}

// Whether standard output is a pipe or socket whose reader went away: a pipe says so with an
// error, a stream socket whose peer closed (the standard output a Node parent hands over) with a
// hang-up.
bool outputReaderGone() {
    // POLLOUT is only what is asked for; poll reports POLLERR and POLLHUP whether requested or
    // not.
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    // The time-out of 0 makes this a look, not a wait. A poll that fails (-1) or has nothing to
    // report (0) counts as a reader still there, so the caller goes on to treat the loss as an
    // ordinary write error.
    return ::poll(&output, 1, 0) == 1 && (output.revents & (POLLERR | POLLHUP)) != 0;
}

// A command's status, once what it wrote on standard output is flushed: with the reader gone
// (`zentrova types | head`), the status SIGPIPE would have given, which pipelines expect. Any
// other failed write (a full disk, an I/O error) lost what the command was run for: a failure,
// said once, unless standard output only carried a note beside the command's work (serve's
// address), whose loss the command's own status does not reflect.
int ended(int status, bool outputIsTheWork = true) {
    // Has to come before the test: text still in the buffer has not met the full disk or closed
    // pipe yet, and the stream would look fine.
    std::cout.flush();
    if (!std::cout.fail())
        return status;
    // Goes before the command's own status and before outputIsTheWork, so a command that failed,
    // or serve, also ends with 141 (128 + 13) when its reader is gone.
    if (outputReaderGone())
        return 128 + SIGPIPE;
    if (!outputIsTheWork)
        return status;
    std::cerr << "zentrova: could not write standard output\n";
    // A status that already tells of a failure is kept, since it says more; only a success is
    // turned into a failure.
    return status == kExitSuccess ? kExitRequestFailed : status;
}

// The libraries a command may call into, loaded before it starts its work: a library the system
// lacks is then one line naming it, not a command ended halfway. A render loads those its files
// need itself (RenderCommand.cpp), and OpenSSL when its graph first makes a connection.
bool loadLibraries() {
    using zentrova::host::LazyLibrary;
    std::string error;
    // Stops at the first library that cannot be loaded, so `error` holds the reason for that one
    // alone.
    if (LazyLibrary::loadCodecs(error) && LazyLibrary::loadOpenSsl(error))
        return true;
    std::cerr << "zentrova: " << error << "\n";
    // The callers answer this with kExitUsage, the status the help gives for a start-up error.
    return false;
}

// Looks at every argument without knowing which are values, so `play --graph --help` prints the
// help and does not take "--help" as a file name.
bool asksForHelp(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments)
        if (argument == "-h" || argument == "--help")
            return true;
    return false;
}

using zentrova::host::CommandOptions;

// serve's options; false with the usage error.
bool readServeOptions(const std::vector<std::string>& arguments, zentrova::host::ServeOptions& options,
                      std::string& error) {
    // The reader has to know each option before it starts, so the limit names from the table in
    // ServeLimits.cpp are added first. A new row there is accepted here with no change.
    std::vector<CommandOptions::Option> known{{"--port"}, {"--host"}, {"--assets"}, {"--origin"}, {"--allow-fetch"}};
    for (const char* limit : zentrova::host::serveLimitOptions())
        known.push_back({limit});
    CommandOptions read("serve", arguments, known);
    // Options are handled in the order typed. A repeated --port, --host, --assets or limit
    // overrides the earlier one, while --origin and --allow-fetch collect their values.
    for (std::string option, value; read.next(option, value);) {
        // An empty name means the reader could not match the argument to a known option; the
        // argument itself is then in `value`.
        if (option.empty()) {
            error = "unknown option '" + value + "' for serve";
            return false;
        }
        if (option == "--port") {
            // 65535 is the highest TCP port, and the bound also makes the cast to int32_t below
            // lossless.
            const std::optional<uint64_t> port = CommandOptions::wholeNumber(value, 65535);
            if (!port) {
                error = CommandOptions::invalidValue(option, value, "a whole number from 0 to 65535 (0 picks a free port)");
                return false;
            }
            options.port = static_cast<int32_t>(*port);
        } else if (option == "--host") {
            options.host = value;
        } else if (option == "--assets") {
            options.assets = value;
        } else if (option == "--origin") {
            options.origins.push_back(value);
        } else if (option == "--allow-fetch") {
            options.fetchHosts.push_back(value);
        } else if (zentrova::host::applyServeLimitOption(option, value, options.limits, error) && !error.empty()) {
            // The true result says only that the name is a limit option. The text in `error` is
            // what marks the value as refused, hence the two tests.
            return false;
        }
    }
    // The loop also ends when the reader itself finds a mistake, so its error has to be fetched
    // here; otherwise a half-read command line would pass as complete.
    error = read.error();
    return error.empty();
}

// play's options; false with the usage error.
bool readPlayOptions(const std::vector<std::string>& arguments, zentrova::host::PlayOptions& options,
                     std::string& error) {
    // Each option is judged by itself here. What depends on several of them is left to the end of
    // this function and to main, because they may come in any order.
    CommandOptions read("play", arguments, {{"--graph"}, {"--in"}, {"--sine"}, {"--out"}, {"--seconds"}, {"--pacing"}});
    // Kept as typed, so that the message can quote it.
    std::string zero; // a --seconds of 0, which only an input ends
    for (std::string option, value; read.next(option, value);) {
        // A frequency: a decimal number above 0.
        auto above0 = [&](double& target, const char* unit) {
            // Text that is no number becomes 0.0 too, so the one test below refuses both "abc" and
            // "0".
            target = CommandOptions::decimalNumber(value).value_or(0.0);
            if (target <= 0.0)
                error = CommandOptions::invalidValue(option, value, std::string("a decimal number of ") + unit + " above 0");
            return target > 0.0;
        };
        if (option.empty()) {
            error = "unknown option '" + value + "' for play";
            return false;
        }
        // A valid --sine does its work inside its own condition, through above0, and then falls
        // through the remaining comparisons, none of which match it.
        if (option == "--graph")
            options.graphFile = value;
        else if (option == "--in")
            options.inputWav = value;
        else if (option == "--sine" && !above0(options.sineHz, "Hz"))
            return false;
        else if (option == "--out")
            options.outputWav = value;
        else if (option == "--seconds") {
            // As render reads it: 0 plays until the input ends.
            const std::optional<double> seconds = CommandOptions::decimalNumber(value);
            if (!seconds) {
                error = CommandOptions::invalidSeconds(value, false);
                return false;
            }
            // Stored even when it is 0; whether that is allowed depends on --in, which may still
            // follow.
            options.seconds = *seconds;
            if (*seconds == 0.0)
                zero = value;
        } else if (option == "--pacing")
            options.pacing = value;
    }
    error = read.error();
    // Can only be judged after the last option: `--seconds 0 --in a.wav` is fine, as the input
    // ends the play, but without an input nothing would. A mistake the reader found is reported
    // first.
    if (error.empty() && !zero.empty() && options.inputWav.empty())
        error = CommandOptions::invalidSeconds(zero, true);
    return error.empty();
}

} // namespace

// Works in a fixed order: options before the command word, log destination and bus limit, help and
// unknown commands, signal settings, then the branch of the command. Each branch checks its
// arguments before it loads libraries or starts work, so a usage error costs nothing and leaves
// nothing behind. Whatever prints on standard output leaves through ended(), which turns lost
// output into a status.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    zentrova::LogLevel level = zentrova::LogLevel::Warning;

    // Lives past the loop, where it marks the command word.
    size_t i = 0;
    // The rfind with position 0 tests for a leading dash only. The first argument without one ends
    // the loop, so in `zentrova types --log-level debug` the option goes to types and is not read
    // here.
    for (; i < args.size() && args[i].rfind("-", 0) == 0; ++i) {
        // Help and version answer at once, without a look at what follows: `--help --bogus` still
        // prints the help and succeeds.
        if (args[i] == "-h" || args[i] == "--help") {
            std::cout << kUsage;
            return ended(kExitSuccess);
        }
        if (args[i] == "--version") {
            std::cout << "zentrova " << zentrova::ZentrovaSDK::getVersionName() << " (build "
                      << zentrova::ZentrovaSDK::getBuildNumber() << ")\n";
            return ended(kExitSuccess);
        }
        // Has to be tested first, since the branch below steps to the next argument and would read
        // past the end of the vector.
        if (args[i] == "--log-level" && i + 1 == args.size())
            return usageError("", "missing value for '--log-level'");
        if (args[i] == "--log-level") {
            // Steps onto the value; the loop's own increment then moves past it.
            const std::optional<zentrova::LogLevel> parsed = zentrova::logLevelFromString(args[++i]);
            if (!parsed)
                return usageError("", "unknown log level '" + args[i] + "'");
            level = *parsed;
            continue;
        }
        return usageError("", "unknown option '" + args[i] + "'");
    }
    // True for no arguments at all and for options with no command after them.
    if (i == args.size())
        return usageError("", "missing command");

    // Static because the logger is given its address: the object must not go away with main's
    // frame while something may still log.
    static zentrova::host::StderrLogDestination destination;
    zentrova::Logger::setLogDestination(&destination);
    zentrova::Logger::setLogLevel(level);
    // The library takes any bus count; the graphs of every command keep to the server's bound,
    // which serve applies again with its other limits (--max-buses-per-node).
    zentrova::ResourceLimits::Settings limits = zentrova::ZentrovaSDK::getResourceLimits();
    limits.maxBusesPerNode = zentrova::ZentrovaWebSocketServer::defaultResourceLimits().maxBusesPerNode;
    // Hands back the settings just read with one field changed, so the SDK's other limits stay as
    // they were.
    zentrova::ZentrovaSDK::setResourceLimits(limits);

    // Leaves `i` on the first argument after the command word, where `rest` begins.
    const std::string command = args[i++];
    const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    // Handled before the table lookup, because "help" has no row of its own there and would be
    // refused as unknown.
    if (command == "help") {
        // The comma makes the write happen first and yields the status of ended(), whose flush has
        // to come after it.
        if (rest.empty())
            return std::cout << kUsage, ended(kExitSuccess);
        if (rest.size() == 1 && findHelp(rest[0]) != nullptr)
            return std::cout << helpText(*findHelp(rest[0])), ended(kExitSuccess);
        return usageError("", "no help for '" + rest[0] + "'");
    }
    // Refuses unknown names before any signal setting is touched.
    const CommandHelp* help = findHelp(command);
    if (help == nullptr)
        return usageError("", "unknown command '" + command + "'");
    // Comes before the command reads its options, so a mistake elsewhere on the line does not keep
    // the help from being shown.
    if (asksForHelp(rest))
        return std::cout << helpText(*help), ended(kExitSuccess);
    // Binds the command's name, so that each usage error below points to that command's own help.
    auto usage = [&](const std::string& message) { return usageError(command, message); };
    // The commands below start the SDK and with it a temporary directory that only an orderly end
    // removes: a reader that goes away makes a write fail, instead of a SIGPIPE that would end the
    // process on the spot and leave the directory (and an engine's recording) behind.
    ::signal(SIGPIPE, SIG_IGN);
    // Likewise a file-size limit (ulimit -f): a write past it fails with EFBIG, which the recorder
    // reports as lost audio, instead of a SIGXFSZ that would end the process without a word.
    ::signal(SIGXFSZ, SIG_IGN);
    if (command == "render") {
        zentrova::host::RenderOptions options;
        std::string error;
        if (!zentrova::host::parseRenderArguments(rest, options, error))
            return usage(error);
        // Installed only after the arguments are accepted and before the render starts, so that a
        // signal during its start-up is already noted for it to act on. Until here a signal has
        // its usual effect, and there is nothing to clean up.
        zentrova::host::StopSignals::install();
        return ended(zentrova::host::runRender(options, std::cerr, zentrova::host::standardErrorIsTerminal()));
    }
    if (command == "types") {
        // Recognised only as the first argument. It is the one option of types that takes a value,
        // which is why the count is checked apart from the others.
        if (!rest.empty() && rest[0] == "--node") {
            // One argument means the type is missing, three or more mean something follows it;
            // each case has its own message.
            if (rest.size() != 2)
                return usage(rest.size() == 1 ? "missing value for '--node'" : "types --node takes one node type");
            return ended(zentrova::host::runNodeType(rest[1], std::cout, std::cerr));
        }
        if (rest.size() > 1)
            return usage("types takes at most one option");
        // Empty asks for everything; otherwise it is the option without its two dashes, so
        // "--nodes" becomes "nodes".
        std::string which;
        if (!rest.empty()) {
            if (rest[0] == "--nodes" || rest[0] == "--engines" || rest[0] == "--objects")
                which = rest[0].substr(2);
            else
                return usage("unknown option '" + rest[0] + "' for types");
        }
        return ended(zentrova::host::runTypes(which, std::cout, std::cerr));
    }
    if (command == "rpc") {
        // The empty list says that rpc knows no options, so the loop looks only at `value`, the
        // file name.
        zentrova::host::CommandOptions read("rpc", rest, {});
        std::string requests;
        for (std::string option, value; read.next(option, value);) {
            // The first name is already stored when a second argument arrives: `rpc a b` is
            // refused and does not silently read b.
            if (!requests.empty())
                return usage("rpc takes at most one file");
            requests = value;
        }
        if (!read.error().empty())
            return usage(read.error());
        // Done before the file is opened, so that this early return has no descriptor to close.
        if (!loadLibraries())
            return kExitUsage;
        // runRpc takes a descriptor, so standard input and a file go the same way. Standard input
        // was not opened here and is not closed here either.
        if (requests.empty() || requests == "-")
            return ended(zentrova::host::runRpc(STDIN_FILENO, std::cout, std::cerr));
        // O_CLOEXEC keeps the descriptor out of any program the process might start.
        const int file = ::open(requests.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) {
            std::cerr << "zentrova: cannot open '" << requests << "': " << std::strerror(errno) << "\n";
            return kExitUsage;
        }
        // The status waits in a variable so that the descriptor opened above is closed before
        // ended() flushes and picks the final status.
        const int status = zentrova::host::runRpc(file, std::cout, std::cerr);
        ::close(file);
        return ended(status);
    }
    if (command == "serve") {
        // Starts out with serveDefaultLimits(), so each --max-... option changes its own limit and
        // leaves the others at their defaults.
        zentrova::host::ServeOptions options;
        if (std::string error; !readServeOptions(rest, options, error))
            return usage(error);
        if (!loadLibraries())
            return kExitUsage;
        // No handlers are installed here, unlike for render and play: runServe itself lasts until
        // a stop signal. The false says that standard output carries only the address line, so a
        // full disk under it does not turn a clean stop into a failure.
        return ended(zentrova::host::runServe(options, std::cout, std::cerr), false);
    }
    if (command == "play") {
        zentrova::host::PlayOptions options;
        if (std::string error; !readPlayOptions(rest, options, error))
            return usage(error);
        // This check and the three after it need the whole command line, so they stand after the
        // reading and hold for any order of the options.
        if (options.graphFile.empty())
            return usage("play needs --graph FILE");
        // Above 0 means that --sine was given, because readPlayOptions takes no other value for
        // it.
        if (!options.inputWav.empty() && options.sineHz > 0.0)
            return usage("play takes --in or --sine, not both");
        // A 0 typed without --in was already refused by readPlayOptions, so what is caught here is
        // a missing --seconds.
        if (options.inputWav.empty() && options.seconds == 0.0)
            return usage("play needs --seconds N unless --in names a WAV file");
        // Tests the value that was left at the end: with `--pacing slow --pacing fast` the last
        // one counts and the play runs.
        if (options.pacing != "clocked" && options.pacing != "fast")
            return usage("--pacing must be clocked or fast");
        if (!loadLibraries())
            return kExitUsage;
        // Has to precede runPlay, which stops at a block boundary once a signal is noted; with the
        // default action a Ctrl-C would end the process before its clean-up.
        zentrova::host::StopSignals::install();
        return ended(zentrova::host::runPlay(options, std::cout, std::cerr));
    }
    // Each command in the help table has a branch above that returns, so this is reached only when
    // a row is added there without one.
    return usageError("", "unknown command '" + command + "'");
}
