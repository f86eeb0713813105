#pragma once

#include <zentrova/core/AudioRingBuffer.h>
#include <zentrova/core/Counter.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/graph/SingleBusAudioSinkNode.h>
#include <zentrova/media/Codec.h>
#include <zentrova/media/RecordingTake.h>
#include <zentrova/media/RecordingWriter.h>
#include <zentrova/media/TemporaryRecording.h>
#include <zentrova/objects/NodeTypeInfo.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zentrova {

// The built-in node "Zentrova.Recorder": records its one input bus and, at stop, encodes what it
// recorded into an audio file. While recording it never encodes: blocks go as raw 32-bit floats
// (host byte order, interleaved, no header) into a temporary file of its own in the SDK temporary
// directory, "tmp_recording_<pid>_<n>", which is made at each start and deleted once the final
// file is written; a note beside it says its format and the stem of its kept name, so that a run
// killed while it records leaves a take the next start keeps (filesystem::TemporaryLeftovers).
//
// Each recording is a take (RecordingTake) in the one registry of takes (RecordingTakes), which
// holds whether it records, waits unsaved in the temporary file, is saved or kept. A stop always
// stops. When the final file cannot be written (a full disk, the asset directories' limit
// "maxOutputBytes", a file-size limit, a folder that cannot be synced, a path refused, a file
// another recorder's take was saved to), the temporary file keeps the recording, the action
// "stop" answers an error in one line naming the file, the cause and the setting or the system's
// reason, and a later stop (once there is room, or with another "outputFilePath") saves it whole.
// A caller's stop replaces the file at its path, whoever saved it; only the saves the program
// makes by itself (a host ending) never replace another recorder's take (RecordingTakes::claim).
// A take no stop saved is never emptied: the next start, or the node's destruction, first keeps it
// under a name of its own (TemporaryRecording::keepAs) and says where. A recording that caught no audio
// (nothing, or only what could not be written) is no take: it writes no file and keeps nothing. A
// WAV file too large for RIFF's 32-bit sizes is written as RF64.
//
// The node holds the recording's state and the ring; three parts do the work:
// - TemporaryRecording: the temporary file, written in large blocks, every frame that does not
//   reach it counted as lost with the system's reason, read back in pieces;
// - RecordingWriter: moves blocks into it at the recording rate, from the ring on a writer thread
//   of its own (real-time mode) or block by block on the consuming thread (non-real-time mode);
// - RecordingEncoder: turns it into the final file, a piece at a time, the file appearing under
//   its name only when whole.
//
// Real-time mode (the default): the audio thread only copies each block into a ring that holds
// three seconds at the highest rate known when the recording starts (at least 144000 frames); the
// writer thread drains it about once a second, and sooner whenever it is a third full, so the
// audio thread never touches the disk. A block that does not fit the ring is dropped whole and
// counted, and the writer puts silence of its length in its place. The ring is made (and written
// through) by the start of the first real-time recording that needs it, before the audio thread
// can reach it. Non-real-time mode: consume writes each block on the calling thread (the offline
// renderer), without a ring; the rate converter and its scratch are made by the first block that
// needs them.
//
// Audio lost on its way to the temporary file (a write error, a full disk, a file-size limit) or
// dropped because the writer fell behind keeps its place as silence of its length, so later audio
// keeps its time; the recording goes on. Live audio cannot be played again: the stop saves what
// was caught, silence in place of what was lost, and answers false, the action "stop" an error
// naming the path, the seconds lost and why.
//
// Control threads: construction, start, stop, values and actions. Audio thread: setBusFormat and
// consume, which take no lock and allocate nothing. What crosses between them: the recording
// flag, the consume-in-progress flag, the writer's rate words and dropped count (atomic words) and
// the ring. The mode in force at start governs the whole recording; stop waits for a consume under
// way to leave before it drains and closes, so a block consumed on another thread never meets a
// closing file.
class RecorderNode : public SingleBusAudioSinkNode {
public:
    // Least ring capacity in frames (3 s at 48 kHz); the ring holds RING_SECONDS at higher rates.
    static constexpr uint32_t RING_FRAMES = 144000;
    static constexpr uint32_t RING_SECONDS = 3;
    static constexpr uint32_t MIN_SAMPLE_RATE = 1000;

    // Shared by all recorders; each draws the next value for its temporary file name.
    static Counter counter;

    // Keys: "numberOfRecordedChannels" (1 to 1024, the most a WAV file holds, default 2; above 64
    // taken with one warning)
    // and "recordingSampleRate" (0, the first negotiated rate, or at least 1000; above 768000 taken
    // with one warning). A value out of range throws std::invalid_argument naming the key; a value
    // that does not convert throws the conversion's exception.
    explicit RecorderNode(const ZVAnyMap& config);
    // Stops a writer thread and deletes the temporary file. A running (or unsaved) recording is not
    // saved: unless it caught no audio, it is kept under a name of its own (or, where none can be
    // made, left in the temporary file for the next start's clean-up), and one line at warning
    // level names it, its length and where it is.
    ~RecorderNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // "isRealTime" (bool).
    Result<void> setValue(const std::string& key, const ZVAny& value) override;
    // "isRealTime", "isRecording".
    Result<ZVAny> getValue(const std::string& key) override;

    // Audio thread. Fixes the recording rate from the first set format when it is still 0; true
    // exactly when the channel count is the recorded one. Never changes the format.
    bool setBusFormat(AudioBusFormat& format) override;
    // Audio thread (or the calling thread in non-real-time mode). Always true.
    bool consume(AudioBus& input) noexcept override;

    void setIsRealtime(bool realtime);
    bool getIsRealtime() const;
    bool getIsRecording() const;

    // Control thread. Empties (or creates) the temporary file and starts recording; does nothing
    // while a recording runs. A recording no stop could save is first kept under a name of its
    // own, and a line at warning level says where. Throws std::runtime_error "Could not open output
    // stream for path: " + path + " (<why>)" when the temporary file cannot be opened or its folder
    // has no room for it (TemporaryRecording::open), "Could not start a new recording: ..."
    // when the unsaved one cannot be kept, the buffered-audio limit's refusal (naming the setting)
    // when the memory its channels need would pass it, and "Could not start recording: ..." when
    // that memory cannot be allocated; the node stays idle then.
    void start();
    // Control thread. Ends the recording, whatever follows, and writes the final file at path
    // (checked and resolved as the action "stop" checks its path, and counted against the asset
    // directories' limit), replacing what is there; once it is written the temporary file is
    // deleted. True when the file holds the whole recording. False when idle with nothing unsaved,
    // when the file was not written (one line logged, naming the file and why) or when audio was
    // lost (hasLostAudio): the file is then written with silence in place of what was lost. A
    // recording whose file was not written stays in its temporary file (hasUnsavedRecording), and
    // the next stop tries again. `cancel`, when given, is looked at while the file is encoded and
    // written, a piece at a time: once set, the stop ends soon after without a file, and without
    // the recording.
    bool stop(const std::string& path, Codec codec, const std::atomic<bool>* cancel = nullptr);

    // Control thread. Whether a recording has ended that no stop could save yet: its temporary file
    // holds it until a stop saves it, the next start keeps it, or the node goes.
    bool hasUnsavedRecording() const;

    // What became of a take its host ended: saved to `file`, or not, `failure` saying why, and
    // then kept (`kept`) or, where no name of its own could be made, left in `file`.
    struct Finished {
        bool saved = false;
        std::string file;
        std::string failure;
        std::optional<filesystem::KeptRecording> kept;
    };
    // Control thread, for a host that ends (nothing else drives the node then): ends the take,
    // running or unsaved, and saves it as the action "stop" would, to "outputFilePath", but never
    // over another recorder's take (a save the program makes by itself); a take that cannot be
    // saved is kept under a name of its own, beside the temporary file, so that it outlives the
    // node and any clean-up.
    Finished finishTake();
    // Channels and rate of the recording's samples, as its temporary file holds them.
    uint32_t getRecordedChannels() const;
    uint32_t getRecordedSampleRate() const;

    // The temporary file's path, fixed at construction.
    const std::string& getTemporaryFilePath() const;
    // Any thread. Frames of the current (or last) recording dropped because the ring had no room
    // for them, at the rate they arrived with.
    uint64_t getDroppedFrameCount() const;
    // Any thread. Frames of the current (or last) recording that did not reach the temporary file
    // (a write error, a full disk, a file-size limit), at the recording rate.
    uint64_t getLostFrameCount() const;
    // Any thread. Whether any audio of the current (or last) recording was lost or dropped: such a
    // recording is not whole, and its stop answers false.
    bool hasLostAudio() const;
    // "2.97 s of audio could not be written to the temporary recording (No space left on
    // device)", "0.50 s of audio were dropped (the recording ring had no room for them)", or both
    // joined by "; "; empty while nothing was lost.
    std::string describeLostAudio() const;
    // Control thread. "12.34 s": what the recording holds (all of it once it has ended), at the
    // recording rate.
    std::string describeLength() const;
    // Frames the ring holds now (it is sized again at each start); in non-real-time mode, the
    // frames a ring would hold, the most one block may bring.
    uint32_t getRingFrames() const;

private:
    enum class Saved { Idle, Nothing, Whole, WithLostAudio };

    // The action "stop".
    Result<ZVAny> handleStop();
    // The one stop, every stop's (a caller's, the action's, a host's ending): ends the take,
    // whatever follows, and saves it to `path`, checked and resolved (checkFilePath), its size
    // counted against the asset directories' limit, claimed in the registry of takes; `byProgram`:
    // a save the program makes by itself, which never replaces another recorder's take. `file`
    // receives the path as written (or as given, when it was refused), `failure` why nothing was
    // saved, or what was lost from what was saved, in one line; for a caller's stop it ends in
    // where the take waits (describeKept).
    Saved endAndSave(const std::string& path, Codec codec, const std::atomic<bool>* cancel, bool byProgram,
                     std::string& file, std::string& failure);
    // Control thread. Ends a recording under way: no block is recorded after it, everything on its
    // way (the ring, the silence of dropped blocks, the converter's tail) is in the closed
    // temporary file, which then holds an unsaved recording. Does nothing when idle.
    void endRecording();
    // Deletes the temporary file, and the take leaves the registry: nothing unsaved is left.
    void discardUnsaved();
    // The node is done with its take, saved or kept: it stays in the registry only when kept.
    void letGoOfTake();
    // Whether the ended recording holds any audio: frames beyond those lost or dropped.
    bool holdsAudio() const;
    // "; the recording (12.34 s) is kept in <temporary file> until a stop saves it or the next
    // start"; empty when nothing unsaved is left.
    std::string describeKept() const;
    // The unsaved take under a name of its own (TemporaryRecording::keepAs); the take is Kept
    // then, `whyUnsaved` saying why, or stays Unsaved with `error` set.
    std::optional<filesystem::KeptRecording> keepTake(const std::string& whyUnsaved, std::string& error);
    // The stem of the names its takes are kept under: its ID, or "recorder".
    std::string keptStem() const;
    // Control thread, in start: the ring (real-time mode) or only its size (non-real-time mode)
    // for the rates known now. Throws std::bad_alloc when a real-time recording has no ring at all.
    // The one place the ring's storage is made.
    void prepareRing(bool realtime);
    // The ring's frames for a recording at these rates.
    uint32_t ringFramesFor(uint32_t rate) const;
    // Waits for a consume that saw the recording running to leave (control thread).
    void waitForConsumeToLeave() const;

    const uint32_t channels_;
    // The temporary file, and what moves blocks into it; the writer refers to the recording.
    TemporaryRecording temporary_;
    RecordingWriter writer_;
    // The ring's storage, counted before it is made (its size follows the channels and rates
    // requests choose).
    ResourceLimits::BufferedAudio heldRing_;
    // Replaced only by start, while no consume is recording; null until a real-time start.
    std::unique_ptr<AudioRingBuffer<float>> ring_;
    uint32_t ringCapacity_ = 0;
    uint32_t ringFrames_ = 0;
    // The take under way or waiting to be saved; null when there is none (control thread).
    std::shared_ptr<RecordingTake> take_;
    // Whether take_ records, for the audio thread, which never looks at the take itself.
    std::atomic<bool> recording_{false};
    std::atomic<bool> consuming_{false};
    std::string outputFilePath_ = "@output/recording.wav";
    std::atomic<bool> realtime_{true};
    // The mode of the recording under way (fixed at start).
    std::atomic<bool> recordingRealtime_{true};
};
} // namespace zentrova
