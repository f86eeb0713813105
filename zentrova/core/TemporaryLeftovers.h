#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zentrova::filesystem {

// The one cleaner of what runs that ended without cleaning up (killed, crashed) left. Only what
// the program made is scratch, and only where it makes it:
// - per-run directories ("zentrova-<pid>-XXXXXX") that carry the program's own lock file
//   (ScratchLock::kRunLockName, this user's regular file); a directory of that name without it
//   is a user's and is never touched. In one, the private and partial files (PartialUpload's
//   names) at any depth, and the temporary recordings ("tmp_recording_<pid>_<n>") directly inside
//   that hold nothing, with their notes;
// - in any directory written to, private and partial files directly inside: names that uploads
//   refuse, so no user's file carries one.
// A file directly in a temporary folder is never removed, whatever its name.
//
// Only scratch whose run has ended goes: its owner held a ScratchLock on it, so whatever can be
// locked now has no running owner, in this PID namespace or another. The lock is taken without
// waiting and held while the entry goes (a run's lock file last). An ended run's directory loses
// its scratch, and goes itself only when nothing but directories is left in it: one that holds
// anything else (a run's uploads, renders, recordings) is kept, as a clean exit keeps it, and the
// recordings kept under names of their own (KeptRecording) directly inside it are named.
//
// Recorded audio is never removed: a temporary recording that holds samples (its run killed or
// crashed while it recorded, or a take no name could be made for) is kept under a name of its own
// beside it, as its note says (KeptRecording::keep); one that cannot be (no note says its format,
// no name can be made) stays where it is, its directory kept, and is named at every start until
// the user removes it.
//
// Only regular files and directories owned by this process's user are touched, and links are
// never followed. Any thread.
class TemporaryLeftovers {
public:
    TemporaryLeftovers() = delete;

    // A temporary recording left where it is: its path, and why it could not be kept.
    struct LeftRecording {
        std::string path;
        std::string why;
    };
    struct Outcome {
        size_t removed = 0;                        // entries directly inside that went
        std::vector<std::string> keptDirectories;  // paths of ended runs' per-run directories kept
        std::vector<std::string> keptRecordings;   // paths of the kept recordings directly in those
        std::vector<LeftRecording> leftRecordings; // the temporary recordings directly in those
    };

    // Removes the scratch of the ended runs' per-run directories directly inside, and those
    // directories when nothing else is left in them; a directory that cannot be removed whole is
    // left, in part, as it is. For temporary directories.
    static Outcome removeThoseOfEndedRuns(const std::string& directory);

    // Removes, directly inside the directory (a path, or an open directory's descriptor), the
    // private and partial files of ended runs; returns how many went. For any directory written to.
    static size_t removePartialFilesOfEndedRuns(const std::string& directory);
    static size_t removePartialFilesOfEndedRuns(int directory);
    // The same, but only the first time in this process's life that the directory (by device and
    // inode) is looked through: a write must not list a folder of many files each time.
    static size_t removePartialFilesOfEndedRunsOnce(int directory);
    // Removes one private or partial file of an ended run, found in a writer's way.
    static bool removePartialFileOfEndedRun(int directory, const std::string& name);

    // How many directory listings the cleaner has made in this process (for tests).
    static uint64_t foldersListed();

    // The process ID the name carries when it is a recording's or a per-run directory's name;
    // 0 for any other name.
    static pid_t processOfRecording(const std::string& name);
    static pid_t processOfPerRunDirectory(const std::string& name);
};

} // namespace zentrova::filesystem
