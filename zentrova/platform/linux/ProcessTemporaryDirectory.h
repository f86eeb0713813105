#pragma once

#include <string>

namespace zentrova {

// The temporary directory a process makes for itself: one private directory (mode 0700) under
// $TMPDIR or /tmp, made on first use and shared by every platform service of the process. Nothing
// is made, nor the folder looked through, before something asks for it: a run that keeps no
// scratch leaves the temporary folder untouched.
//
// It is removed when the process that made it exits cleanly (returns from main or calls exit),
// together with the empty directories below it, unless a file is left anywhere in it: then
// nothing is removed and the log names the directory, so that recordings and uploads are never
// lost. A directory a host names itself (a "tempDirPath", an asset directory) is never this one
// and is never removed. A child made by fork() leaves the directory to its parent.
//
// The process holds the directory's ScratchLock (on the lock file inside, which goes with the
// directory) until it ends: a run killed or crashed lets it go,
// and a later run that makes its own directory beside it (EndedRunsCleanup, as it makes it) then
// removes the scratch in it, and the directory when nothing else is left in it.
class ProcessTemporaryDirectory {
public:
    ProcessTemporaryDirectory() = delete;

    // Any thread. The same path on every call; "" when no directory could be made (logged once).
    static const std::string& getPath();

    // Removes the directory and the directories below it when no file (anything that is not a
    // directory, links included, which are never followed) but the run's lock file lies anywhere
    // in it; otherwise removes nothing. True when the directory is gone afterwards.
    static bool removeIfHoldsNoFiles(const std::string& path);
};

} // namespace zentrova
