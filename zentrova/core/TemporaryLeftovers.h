#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace zentrova::filesystem {

// What processes that ended without cleaning up (killed, crashed) left in a temporary directory:
// recordings ("tmp_recording_<pid>_<n>") and per-run directories ("zentrova-<pid>-XXXXXX"). Both
// names carry the ID of the process that made them, so that what a process no longer running left
// can be told from what a running one still writes.
//
// Only those exact names are touched, only regular files and directories owned by this process's
// user, and links are never followed: a link is removed as a link, never what it points to. A
// process still running, or one this user may not signal, keeps its files. Stateless; any
// thread, though meant for start-up.
class TemporaryLeftovers {
public:
    TemporaryLeftovers() = delete;

    // Removes from the directory (one level; a per-run directory goes with all it holds) the
    // recordings and per-run directories of processes that no longer run. Returns how many of its
    // entries were removed; an entry that cannot be removed whole is left, in part, as it is.
    static size_t removeThoseOfEndedProcesses(const std::string& directory);

    // The process ID the name carries when it is a recording's or a per-run directory's name;
    // 0 for any other name.
    static pid_t processOfRecording(const std::string& name);
    static pid_t processOfPerRunDirectory(const std::string& name);

    // Whether a process with the ID exists (one this user may not signal exists too).
    static bool isProcessRunning(pid_t pid);
};

} // namespace zentrova::filesystem
