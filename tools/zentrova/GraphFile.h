#pragma once

#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/media/Codec.h>

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace zentrova::host {

// A graph file as `render` and `play` read it: written by a person, so its mistakes get the same
// answer from both commands (text and exit status), and what would make it do nothing is said.
class GraphFile {
public:
    GraphFile() = delete;

    // The file's JSON object; false with `error` (a usage error) when it cannot be opened (the
    // system's reason), is no JSON, or holds something else than an object ("holds an array").
    static bool read(const std::string& path, ZVAnyMap& document, std::string& error);

    // An input file as the graph will get it, render's -i and play's --in alike: one that cannot be
    // opened is named with the system's reason, one that cannot be decoded as `codec` (empty,
    // another format than its codec, no audio of it) with the decoder's, and a WAV file of more
    // channels than a player plays (one or two) is refused rather than cut down or left unplayed.
    // False with `error` (a usage error) naming the file.
    static bool checkInput(const std::string& path, Codec codec, std::string& error);

    // What a graph (bare or as a creation map) sets for its buses on one side ("input", "output"):
    // its "numberOfInputs" or "numberOfOutputs", 1 unless set.
    static double busCount(const ZVAnyMap& graph, const std::string& side);

    // Whether a connection of the graph has the built-in node of that side at its end (a connection
    // from "inputNode", to "outputNode"): a graph that reads no input needs none, one that gives
    // nothing out needs no output.
    static bool usesBuses(const ZVAnyMap& graph, const std::string& side);

    // A graph of `buses` on one side given `given` of them by `command` (render counts its files,
    // play its one microphone and one speaker), in one line without "zentrova: ", the same whichever
    // command says it: "'<path>' has 2 input buses and 1 input was given: render takes one input
    // per input bus".
    static std::string busesNotGiven(const std::string& path, const std::string& side, double buses, size_t given,
                                     const std::string& command);

    // One line each (without "zentrova: ") for what makes the graph do nothing: an empty graph, an
    // output bus that receives no connection, a node that only acts when one of its actions is
    // called, which a graph file cannot do. `outputs` names what each output bus feeds (an output
    // file, the speaker), in bus order.
    static std::vector<std::string> idleParts(const ZVAnyMap& graph, const std::vector<std::string>& outputs);

    // The engine description read strictly: the first fault of the file reported in one line as
    // "zentrova: '<path>': ...", with kExitUsage; else nothing, with `warnings` holding each value
    // outside its described range and each idle part, for `warn` once the command has nothing else
    // to refuse.
    static std::optional<int> check(const ZVAnyMap& description, const std::string& path,
                                    const std::vector<std::string>& outputs, std::ostream& err,
                                    std::vector<std::string>& warnings);

    // Each warning in one line: "zentrova: warning: '<path>': ...".
    static void warn(std::ostream& err, const std::string& path, const std::vector<std::string>& warnings);

    // A graph the engine could not build (a bus index out of range, a connection the graph refuses,
    // a node's own check): one line naming the file, kExitUsage, whichever command built it.
    static int reportBuildFailure(std::ostream& err, const std::string& path, const std::string& message);

    // A render that failed (`message`, with the error lines the log held back): when the graph's
    // nodes could not agree on formats, one line naming the node that refused and the formats it
    // was offered, and kExitUsage; else the failure as reportFailure says it, and kExitRequestFailed.
    // `monoHint` ends the line of a node that takes mono only: how the command renders in mono.
    static int reportRenderFailure(std::ostream& err, const std::string& path, const std::string& message,
                                   const std::string& monoHint = "");

    // A failure (`message`, with the lines logged about it) that is the graph's nodes not agreeing on
    // formats, said in one line as "zentrova: '<path>': node 'm' (Zentrova.X) takes none of the
    // formats ...", the same whichever command ran the graph; false, with nothing said, for any other.
    static bool reportNegotiationFailure(std::ostream& err, const std::string& path,
                                         const std::vector<std::string>& lines, const std::string& message,
                                         const std::string& monoHint);

    // "node 'm' (Zentrova.X) takes none of the formats the graph gives it: input bus 0 2 channels
    // at 48000 Hz, ..." from a logged negotiation failure; nothing for any other line.
    static std::optional<std::string> describeNegotiationFailure(const std::string& line);
};

} // namespace zentrova::host
