#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace zentrova::filesystem {

// The one cleaner of what runs that ended without cleaning up (killed, crashed) left: temporary
// recordings ("tmp_recording_<pid>_<n>"), private and partial files (PartialUpload's names) and
// per-run directories ("zentrova-<pid>-XXXXXX").
//
// Only scratch is removed, and only scratch whose run has ended: its owner held a ScratchLock on
// it, so whatever can be locked now has no running owner, in this PID namespace or another. The
// lock is taken without waiting and held while the entry goes. A per-run directory of an ended
// run loses its scratch, and goes itself only when nothing but directories is left in it: one
// that holds anything else (a run's uploads, renders, recordings) is kept, as a clean exit keeps it.
//
// Only those exact names are touched, only regular files and directories owned by this process's
// user, and links are never followed. Stateless; any thread.
class TemporaryLeftovers {
public:
    TemporaryLeftovers() = delete;

    struct Outcome {
        size_t removed = 0;                        // entries directly inside that went
        std::vector<std::string> keptDirectories;  // paths of ended runs' per-run directories kept
    };

    // Removes, directly inside the directory, the recordings, private and partial files and
    // per-run directories of ended runs; an entry that cannot be removed whole is left, in part,
    // as it is. For temporary directories.
    static Outcome removeThoseOfEndedRuns(const std::string& directory);

    // Removes, directly inside the directory (a path, or an open directory's descriptor), the
    // private and partial files of ended runs; returns how many went. For any directory written to.
    static size_t removePartialFilesOfEndedRuns(const std::string& directory);
    static size_t removePartialFilesOfEndedRuns(int directory);

    // The process ID the name carries when it is a recording's or a per-run directory's name;
    // 0 for any other name.
    static pid_t processOfRecording(const std::string& name);
    static pid_t processOfPerRunDirectory(const std::string& name);
};

} // namespace zentrova::filesystem
