#pragma once

#include <sys/types.h>

#include <iosfwd>
#include <string>

namespace zentrova::host {

// Exit codes of the host.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitRequestFailed = 1; // some reply carried an error
inline constexpr int kExitUsage = 2;         // bad arguments, unreadable file, start-up failure

// "nodes", "engines", "objects" or "" for all three: the registered type information as indented
// JSON on `out`. Starts the SDK.
int runTypes(const std::string& which, std::ostream& out, std::ostream& err);

// One node type's whole description as indented JSON on `out`: configuration, properties (types,
// defaults, ranges), actions and events, those it inherits included. `type` as a graph names it
// ("Zentrova.Gain") or without the namespace ("Gain"), in any case. kExitUsage for a type no
// factory registers. Starts the SDK.
int runNodeType(const std::string& type, std::ostream& out, std::ostream& err);

// JSON-RPC requests one per line read from the file descriptor `in` (blank lines skipped); each
// reply and each "processEvent" notification as one line on `out`. Starts the SDK. Engines the
// requests leave behind are stopped and destroyed at the end, also when a first SIGINT, SIGTERM or
// SIGHUP (StopSignals) ends the reading: a request under way is answered first (an offline render
// stopped at its next block, answering an error and writing nothing), one line says so and the
// status is 128 + the signal's number.
int runRpc(int in, std::ostream& out, std::ostream& err);

// Writes a failure to `err` said once: "zentrova: " and the message, made more precise by what
// the library logged about it, then the logged lines that explain it, indented. Error lines the
// log held back until now (StderrLogDestination::holdErrors) are taken up.
void reportFailure(std::ostream& err, const std::string& message);

// A WAV input shorter than its header says (a copy cut short) is read as far as it goes: one
// warning line in the host's words says so, in place of the library's log line.
void warnOfShortWav(const std::string& path, std::ostream& err);

// What is at `path` (links followed) when it is there and is not a regular file: "a directory",
// "a FIFO, not a regular file", "a character device, not a regular file"...; its file type in
// `type` when asked. Empty for a regular file or nothing.
std::string describeNonRegularFile(const std::string& path, mode_t* type = nullptr);

// What holds an output's path before anything is written: nothing, or a regular file (links
// followed) that the output replaces once whole. A directory, a FIFO, a device or a socket is
// refused, `error` naming the path and what it is: a FIFO or a device would take the bytes the
// output would have replaced it with, and a directory cannot be replaced at all.
bool checkOutputPath(const std::string& path, std::string& error);

// How a command that ends ends its recorders' takes (serve, rpc and play alike): every take not in
// a file yet (RecordingTakes), recording or stopped unsaved, is saved as its recorder's action
// "stop" would save it, to its "outputFilePath"; one that cannot be is kept under a name of its
// own, which no later start cleans up, as are those whose recorders went before a stop could save
// them. One line each on `err` says where the take is: a command that ends loses no take. False
// when one could not be saved, so that the command's exit says so.
bool saveOrKeepEveryTake(std::ostream& err);

// Stops every engine that runs and destroys every engine there is, so that nothing they hold
// (recorders' temporary files above all) outlives the command.
void stopAndDestroyEngines();

} // namespace zentrova::host
