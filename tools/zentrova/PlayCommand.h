#pragma once

#include <iosfwd>
#include <string>

namespace zentrova::host {

struct PlayOptions {
    std::string graphFile;   // JSON: an audio graph configuration map
    std::string inputWav;    // microphone from a WAV file ...
    double sineHz = 0.0;     // ... or a sine (neither: silence, microphone off)
    std::string outputWav;   // speaker into a 32-bit float WAV file (empty: discarded)
    double seconds = 0.0;    // audio to play; 0: until the input WAV has been played
    std::string pacing = "clocked"; // "clocked" (real time) or "fast"
};

// Plays a graph live on the simulated device: starts the SDK, sets the device up, creates a
// "Zentrova.Realtime" engine with the graph (microphone on when there is an input), starts it,
// runs the main run loop until the input has been played or `seconds` of audio have passed,
// stops and destroys it, and prints one JSON summary line on `out`:
// {"frames":N,"missedDeadlines":M,"sampleRate":R}.
// 0 on success, kExitUsage when the options, the graph or the device are unusable, kExitRequestFailed
// when the engine refuses to be created, started or stopped. A first SIGINT, SIGTERM or
// SIGHUP (StopSignals) stops the play at the next device block: the engine is stopped and destroyed, the
// speaker's file is removed (it holds only part of the play), one line says how much was played,
// and the status is 128 + the signal's number.
int runPlay(const PlayOptions& options, std::ostream& out, std::ostream& err);

} // namespace zentrova::host
