#pragma once

#include <zentrova/media/RecordingTake.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentrova {

// The one registry of takes (RecordingTake), process-wide: every take from its start until it is
// discarded, or saved and its recorder done with it (gone, or on to its next take). A recorder's start adds its take, its stop claims the
// file it writes here, its destruction leaves a kept take here, and a host that ends walks it to
// save or keep every take that is not in a file yet and say where each one is.
//
// Any control thread; never the audio thread. Its lock is taken before a take's own.
class RecordingTakes {
public:
    RecordingTakes() = delete;

    // A new take of the recorder, Recording.
    static std::shared_ptr<RecordingTake> begin(RecorderNode& recorder, const std::string& name);
    // The take leaves the registry: nothing of it is left to save or to say.
    static void drop(const RecordingTake& take);

    // For a stop about to write the take to `path`: claims the file for it. A caller's stop
    // replaces what is there, as it asks. A save the program makes by itself (`byProgram`: a host
    // ending) never replaces another recorder's take being written there or saved there by a
    // recorder that is still there: that recorder's name then, and the take claims nothing.
    // Paths are compared as the system resolves them.
    static std::optional<std::string> claim(RecordingTake& take, const std::string& path, bool byProgram);
    // The stop did not write the file: the take claims it no more.
    static void release(RecordingTake& take);
    // The stop wrote the file: the take is Saved there, and a take saved there before is in it no
    // more.
    static void saved(RecordingTake& take);

    // Every take in the registry, in the order they began.
    static std::vector<std::shared_ptr<RecordingTake>> list();
};

} // namespace zentrova
