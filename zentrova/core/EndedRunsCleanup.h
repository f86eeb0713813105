#pragma once

#include <string>

namespace zentrova::filesystem {

// What a start does about the runs that ended without cleaning up (killed, crashed) in a
// temporary folder: their scratch goes and the recordings they left are kept under names of their
// own (TemporaryLeftovers), and each ended run's folder kept for the files it holds is named in
// the log, with the length of each recording no stop could save and the command that makes a WAV
// file of it (KeptRecording), or where it stays when no name could be made: the run that kept it
// may have ended before anyone read where. Any thread but the audio thread.
class EndedRunsCleanup {
public:
    EndedRunsCleanup() = delete;

    // Looks through the folder once; nothing when it cannot be read.
    static void removeLeftoversIn(const std::string& directory);
};

} // namespace zentrova::filesystem
