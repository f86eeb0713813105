#pragma once

#include <cstddef>
#include <string>

namespace zentrova {

// The names of files still being written into a directory, renamed to their real name once
// complete: an upload's part, ".upload-<pid>-XXXXXX.partial" (the writing process's id, then six
// letters or digits), and a file written whole through ConfinedDirectory or OutputFile,
// ".zentrova-<pid>-<n>.partial". Such a file holds part of a body and is nobody's asset: listings
// leave it out, downloads do not find it. Its writer holds a ScratchLock on it while it writes;
// one whose writer has ended (killed during an upload or a render) is removed when a server starts
// and when a later write goes into its directory (TemporaryLeftovers).
//
// Only these exact patterns are recognised, so no other file (a user's own
// ".upload-notes.partial") is ever hidden or removed.
//
// Stateless; any thread.
class PartialUpload {
public:
    PartialUpload() = delete;

    // A fresh upload name for this process; `letters` supplies the six characters (taken from its
    // start, each mapped onto letters and digits).
    static std::string makeName(const std::string& letters);

    // Whether a file name (not a path) has one of the exact patterns. Uploads refuse such names,
    // with kReservedNames: only a writer of this program makes them.
    static bool isName(const std::string& name);
    static constexpr const char* kReservedNames =
        "names of the form .upload-<pid>-XXXXXX.partial and .zentrova-<pid>-<n>.partial are reserved for files "
        "being written";

    // Removes, directly inside `directory`, the regular files of those patterns whose writer has
    // ended (TemporaryLeftovers); returns how many went. Files still being written stay.
    static std::size_t removeStale(const std::string& directory);
};

} // namespace zentrova
