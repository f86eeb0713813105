#pragma once

#include <signal.h>

#include <string>

namespace zentrova::host {

// SIGINT, SIGTERM and SIGHUP for the commands that stop between blocks (render, play): the first
// one is only noted, for the command to stop at its next block boundary, clean up and exit with
// 128 + the signal's number; a second one ends the process at once, as the signal's default does.
// SIGHUP is the terminal closing under the command: a stop like the others, so that nothing it
// made is left behind, unless the process started with SIGHUP ignored (nohup), which it keeps. A
// SIGINT ignored at start (a background job of a shell without job control) stays ignored too;
// SIGTERM always stops.
class StopSignals {
public:
    StopSignals() = delete;

    // Installs the handlers (SA_RESTART: file and device I/O go on undisturbed).
    static void install();
    // The signals that stop this process: SIGTERM, and SIGINT and SIGHUP unless ignored at start.
    static sigset_t set();
    // For a thread that takes the stop signals with sigwait instead of the handler: what the
    // handler does, the first noted, a second ending the process as its default does.
    static void deliver(int signal);
    // Any thread: 0 until a first stop signal arrived, then its number.
    static int received();
    // What a first stop signal does besides being noted, run in the handler itself (it must be
    // async-signal-safe: stores to lock-free atomics, no lock, no allocation), or at once when a
    // stop signal came before it was set. It tells code that runs without looking at received()
    // (a render putting its files in place) with no thread waiting for the signal. Set once, for
    // the rest of the process.
    using StopAction = void (*)();
    static void setStopAction(StopAction action);
    // Readable from the first stop signal on (a byte waits in it), for a thread that polls it
    // beside what else ends its wait; -1 before install(). Not to be read or closed.
    static int descriptor();
    // "SIGINT", "SIGTERM", "SIGHUP".
    static std::string name(int signal);
    static int exitStatus(int signal) { return 128 + signal; }
};

} // namespace zentrova::host
