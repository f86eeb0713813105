#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace zentrova::host {

// `zentrova render GRAPH.json [-i IN]... [-o OUT]... [--sample-rate HZ] [--block-ms MS]
// [--seconds S] [--channels N] [--quiet]`
struct RenderOptions {
    std::string graphFile;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::optional<unsigned> sampleRate;
    std::optional<unsigned> blockMs;
    std::optional<double> seconds;
    unsigned channels = 2; // of every -i and -o file
    bool quiet = false;
};

// Reads the arguments after "render"; false with `error` set for a usage error.
bool parseRenderArguments(const std::vector<std::string>& arguments, RenderOptions& options, std::string& error);

// Renders through a "Zentrova.Offline" engine created through the facade. GRAPH.json holds a graph
// configuration, or with a top-level "graph" key the whole engine configuration, which the options
// extend. Progress and the final summary go to `err` (in place at most ten times a second when
// `err` is a terminal, else a line a second), nothing with quiet. Exit codes as the host's: 0, 1
// with the engine's error, 2 for usage (an unreadable file, bad JSON, a codec no extension names, an
// option value the render cannot use, named with the range the option takes).
// A first SIGINT, SIGTERM or SIGHUP (StopSignals) stops the render at the next block: no output file is
// written, the recorders' temporary files go, one line says how much was rendered, and the
// status is 128 + the signal's number.
int runRender(const RenderOptions& options, std::ostream& err, bool errIsTerminal);

// Whether the process's standard error is a terminal.
bool standardErrorIsTerminal();

} // namespace zentrova::host
