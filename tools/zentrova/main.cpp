// zentrova: drive the framework from the command line.
//
//   zentrova types [--nodes|--engines|--objects]
//   zentrova rpc [FILE]
//   zentrova render GRAPH.json [-i IN]... [-o OUT]... [--sample-rate HZ] [--block-ms MS]
//                   [--seconds S] [--channels N] [--quiet]
//   zentrova serve [--port N] [--host ADDR] [--assets DIR] [--origin O]...
//   zentrova play --graph FILE.json [--in FILE.wav | --sine HZ] [--out FILE.wav] [--seconds N]
//                 [--pacing clocked|fast]
//
// Standard output carries only JSON; log lines and errors go to standard error.

#include "zentrova/HostCommands.h"
#include "zentrova/PlayCommand.h"
#include "zentrova/ServeCommand.h"
#include "zentrova/StderrLogDestination.h"
#include "zentrova/StopSignals.h"
#include "zentrova/RenderCommand.h"

#include <zentrova/core/Logger.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "Usage: zentrova [--log-level LEVEL] COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  types [--nodes|--engines|--objects]  print the registered type information as JSON\n"
    "  rpc [FILE]                           read JSON-RPC requests, one per line, from FILE or\n"
    "                                       standard input; print each reply and each\n"
    "                                       \"processEvent\" notification as one JSON line\n"
    "  render GRAPH.json [-i IN]... [-o OUT]... [--sample-rate HZ] [--block-ms MS]\n"
    "         [--seconds S] [--channels N] [--quiet]\n"
    "                                       render files through a graph as fast as the CPU\n"
    "                                       allows (a \"Zentrova.Offline\" engine): input i feeds\n"
    "                                       graph input bus i, output bus i goes to output i;\n"
    "                                       GRAPH.json holds a graph, or with a top-level \"graph\"\n"
    "                                       key the whole offline configuration, which the\n"
    "                                       options extend; codecs come from the extensions\n"
    "                                       (.wav, .mp3, .ogg):\n"
    "                                       MP3 and Ogg outputs hold the first channel;\n"
    "                                       --channels N  channels of the -i and -o files (2)\n"
    "                                       --seconds S   render at most S seconds\n"
    "                                       --block-ms MS block length (10)\n"
    "                                       --sample-rate render rate (the first input's)\n"
    "                                       progress and a summary go to standard error\n"
    "                                       (nothing with --quiet)\n"
    "  serve [--port N] [--host ADDR] [--assets DIR] [--origin O]...\n"
    "                                       run the control server (JSON-RPC over WebSocket,\n"
    "                                       asset downloads and uploads) until SIGINT or SIGTERM;\n"
    "                                       defaults: port 12345, host 127.0.0.1, no web page\n"
    "                                       (--origin O admits the pages of O, '*' every page);\n"
    "                                       assets in DIR/system, DIR/user, DIR/output; a token\n"
    "                                       for clients is read from ZENTROVA_SERVER_TOKEN\n"
    "  play --graph FILE.json [--in FILE.wav | --sine HZ] [--out FILE.wav] [--seconds N]\n"
    "       [--pacing clocked|fast]\n"
    "                                       play a graph live on the simulated audio device, from\n"
    "                                       the microphone (a WAV file or a sine) to the speaker (a\n"
    "                                       32-bit float WAV file), until the input WAV has been\n"
    "                                       played or N seconds of audio have passed; prints\n"
    "                                       {\"frames\":N,\"missedDeadlines\":M,\"sampleRate\":R}\n"
    "\n"
    "Options:\n"
    "  --log-level LEVEL  none, error, warning (default), info, debug or trace; logs go to stderr\n"
    "  -h, --help         show this help\n"
    "\n"
    "Exit status: 0 success, 1 a request was answered with an error, 2 usage or start-up error.\n";

int usageError(const std::string& message) {
    std::cerr << "zentrova: " << message << "\n" << kUsage;
    return zentrova::host::kExitUsage;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    zentrova::LogLevel level = zentrova::LogLevel::Warning;

    size_t i = 0;
    for (; i < args.size() && args[i].rfind("-", 0) == 0; ++i) {
        if (args[i] == "-h" || args[i] == "--help") {
            std::cout << kUsage;
            return zentrova::host::kExitSuccess;
        }
        if (args[i] == "--log-level" && i + 1 < args.size()) {
            const std::optional<zentrova::LogLevel> parsed = zentrova::logLevelFromString(args[++i]);
            if (!parsed)
                return usageError("unknown log level '" + args[i] + "'");
            level = *parsed;
            continue;
        }
        return usageError("unknown option '" + args[i] + "'");
    }
    if (i == args.size())
        return usageError("missing command");

    static zentrova::host::StderrLogDestination destination;
    zentrova::Logger::setLogDestination(&destination);
    zentrova::Logger::setLogLevel(level);

    const std::string command = args[i++];
    const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    if (command == "render") {
        zentrova::host::RenderOptions options;
        std::string error;
        if (!zentrova::host::parseRenderArguments(rest, options, error))
            return usageError(error);
        zentrova::host::StopSignals::install();
        return zentrova::host::runRender(options, std::cerr, zentrova::host::standardErrorIsTerminal());
    }
    if (command == "types") {
        if (rest.size() > 1)
            return usageError("types takes at most one option");
        std::string which;
        if (!rest.empty()) {
            if (rest[0] == "--nodes" || rest[0] == "--engines" || rest[0] == "--objects")
                which = rest[0].substr(2);
            else
                return usageError("unknown option '" + rest[0] + "' for types");
        }
        return zentrova::host::runTypes(which, std::cout, std::cerr);
    }
    if (command == "rpc") {
        if (rest.size() > 1)
            return usageError("rpc takes at most one file");
        if (rest.empty() || rest[0] == "-")
            return zentrova::host::runRpc(std::cin, std::cout, std::cerr);
        std::ifstream file(rest[0]);
        if (!file) {
            std::cerr << "zentrova: cannot open '" << rest[0] << "'\n";
            return zentrova::host::kExitUsage;
        }
        return zentrova::host::runRpc(file, std::cout, std::cerr);
    }
    if (command == "serve") {
        zentrova::host::ServeOptions options;
        for (size_t k = 0; k < rest.size(); ++k) {
            const std::string& option = rest[k];
            if (k + 1 == rest.size())
                return usageError("missing value for '" + option + "'");
            const std::string& value = rest[++k];
            if (option == "--port") {
                char* end = nullptr;
                const long port = std::strtol(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || port < 0 || port > 65535)
                    return usageError("invalid port '" + value + "'");
                options.port = static_cast<int32_t>(port);
            } else if (option == "--host") {
                options.host = value;
            } else if (option == "--assets") {
                options.assets = value;
            } else if (option == "--origin") {
                options.origins.push_back(value);
            } else {
                return usageError("unknown option '" + option + "' for serve");
            }
        }
        return zentrova::host::runServe(options, std::cout, std::cerr);
    }
    if (command == "play") {
        zentrova::host::PlayOptions options;
        for (size_t k = 0; k < rest.size(); ++k) {
            const std::string& option = rest[k];
            if (k + 1 == rest.size())
                return usageError("missing value for '" + option + "'");
            const std::string& value = rest[++k];
            auto number = [&](double& target) {
                char* end = nullptr;
                target = std::strtod(value.c_str(), &end);
                return !value.empty() && *end == '\0' && std::isfinite(target) && target > 0.0;
            };
            if (option == "--graph") {
                options.graphFile = value;
            } else if (option == "--in") {
                options.inputWav = value;
            } else if (option == "--sine") {
                if (!number(options.sineHz))
                    return usageError("invalid frequency '" + value + "'");
            } else if (option == "--out") {
                options.outputWav = value;
            } else if (option == "--seconds") {
                if (!number(options.seconds))
                    return usageError("invalid number of seconds '" + value + "'");
            } else if (option == "--pacing") {
                options.pacing = value;
            } else {
                return usageError("unknown option '" + option + "' for play");
            }
        }
        if (!options.inputWav.empty() && options.sineHz > 0.0)
            return usageError("play takes --in or --sine, not both");
        zentrova::host::StopSignals::install();
        return zentrova::host::runPlay(options, std::cout, std::cerr);
    }
    if (command == "help")
        return std::cout << kUsage, zentrova::host::kExitSuccess;
    return usageError("unknown command '" + command + "'");
}
