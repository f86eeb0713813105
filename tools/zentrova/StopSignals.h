#pragma once

#include <string>

namespace zentrova::host {

// SIGINT and SIGTERM for the commands that stop between blocks (render, play): the first one is
// only noted, for the command to stop at its next block boundary, clean up and exit with
// 128 + the signal's number; a second one ends the process at once, as the signal's default does.
class StopSignals {
public:
    StopSignals() = delete;

    // Installs the handlers (SA_RESTART: file and device I/O go on undisturbed).
    static void install();
    // Any thread: 0 until a first SIGINT or SIGTERM arrived, then its number.
    static int received();
    // "SIGINT", "SIGTERM".
    static std::string name(int signal);
    static int exitStatus(int signal) { return 128 + signal; }
};

} // namespace zentrova::host
