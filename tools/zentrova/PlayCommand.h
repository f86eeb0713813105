#pragma once

#include <iosfwd>
#include <string>

namespace zentrova::host {

struct PlayOptions {
    std::string graphFile;   // JSON: an audio graph configuration map
    std::string inputWav;    // microphone from a WAV file ...
    double sineHz = 0.0;     // ... or a sine (neither: silence, microphone off)
    std::string outputWav;   // speaker into a 32-bit float WAV file, ".wav" (empty: discarded)
    double seconds = 0.0;    // audio to play; 0: until the input WAV has been played
    std::string pacing = "clocked"; // "clocked" (real time) or "fast"
};

// Plays a graph live on the simulated device: starts the SDK, sets the device up, creates a
// "Zentrova.Realtime" engine with the graph (microphone on when there is an input), starts it,
// runs the main run loop until the input has been played or `seconds` of audio have passed,
// stops and destroys it, and prints one JSON summary line on `out`:
// {"frames":N,"missedDeadlines":M,"sampleRate":R}.
// The speaker's file is written as a render's output is: under a private name beside --out, put in
// place only when the play ended with every block written; an output that is not a .wav name, is
// something other than a regular file (a directory, a FIFO, a device), is the input file or that
// the system would refuse when it is made or put in place (checkOutputCanBeMade,
// checkOutputCanBeReplaced) is refused before anything plays, as is an input that cannot be opened
// or has more channels than the microphone plays (GraphFile::checkInput): in render's words.
// 0 on success, kExitUsage when the options, the graph or the device are unusable or when the graph
// could not process a block (the play ends at that block; one line names the node and why, no
// summary, no file), kExitRequestFailed when the engine refuses to be created, started or stopped, or
// when the speaker's file could not be written (the play ends at the next block; one line names it
// and the system's reason; no file is left). A first SIGINT, SIGTERM or SIGHUP (StopSignals) stops
// the play at the next device block, or keeps the finished file from its name while it is pushed
// to the disk: the engine is stopped and destroyed, the speaker's private file is removed (it holds
// only part of the play) and nothing under --out is touched, one line says how much was played,
// and the status is 128 + the signal's number.
int runPlay(const PlayOptions& options, std::ostream& out, std::ostream& err);

} // namespace zentrova::host
