#pragma once

#include <zentrova/core/KeptRecording.h>

#include <mutex>
#include <optional>
#include <string>

namespace zentrova {

class RecorderNode;

// One recording of a recorder, from its start until what it caught is in a file or under a name
// of its own. Its states:
//
//   Recording --(its recorder ends it: a stop, the recorder going)--> Unsaved
//   Unsaved   --(a stop writes its file)--> Saved
//   Unsaved   --(its recorder goes or starts anew, or its host ends, before a stop could save
//                it)--> Kept
//   Unsaved   --(its recorder goes, and no name of its own can be made)--> Left
//
// An Unsaved take's temporary file holds the only copy of what it caught, so no path leaves that
// state by deleting it: only a take that caught nothing, or whose caller gives it up (a stop
// cancelled), is discarded, and leaves the registry (RecordingTakes), where every take lives. A
// Left take stays in its temporary file, which its run no longer holds: the next start's clean-up
// of ended runs keeps it under a name of its own, or names it where it is while none can be made
// (filesystem::TemporaryLeftovers). A take whose recorder has gone stays in the registry, Kept or
// Left, for the host to say where it is.
//
// Its recorder changes it on its control thread; other control threads (another recorder's stop,
// a host ending) read it through the registry: every field is under the take's own mutex.
class RecordingTake {
public:
    enum class State { Recording, Unsaved, Saved, Kept, Left };

    // `name`: the recorder's, as lines name it.
    RecordingTake(RecorderNode* recorder, std::string name);
    RecordingTake(const RecordingTake&) = delete;
    RecordingTake& operator=(const RecordingTake&) = delete;

    State getState() const;
    const std::string& getRecorderName() const { return name_; }
    // The recorder that records it; null once the recorder has gone.
    RecorderNode* getRecorder() const;
    // The file a stop is writing it to, or wrote it to (Saved); empty otherwise.
    std::string getTarget() const;
    // Where it is kept (Kept); nothing otherwise.
    std::optional<filesystem::KeptRecording> getKept() const;
    // Where its samples are left (Left); empty otherwise.
    std::string getLeftAt() const;
    // Why it was not saved (Kept, Left): "its recorder was destroyed first".
    std::string getWhyUnsaved() const;
    // "12.34 s": what it holds, as of the end of the recording.
    std::string getLength() const;

    // Its recorder, on its control thread: the moves of the diagram above.
    void ended(const std::string& length);
    void saved();
    void kept(filesystem::KeptRecording where, const std::string& whyUnsaved);
    void left(const std::string& temporaryPath, const std::string& whyUnsaved);
    void forgetRecorder();

    // The registry's, under its own lock: the file a stop is about to write (empty: none).
    void setTarget(const std::string& path);

private:
    const std::string name_;
    mutable std::mutex mutex_;
    RecorderNode* recorder_;
    State state_ = State::Recording;
    std::string length_ = "0.00 s";
    std::string target_;
    std::optional<filesystem::KeptRecording> kept_;
    std::string leftAt_;
    std::string whyUnsaved_;
};

} // namespace zentrova
