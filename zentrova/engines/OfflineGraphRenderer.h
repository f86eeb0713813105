#pragma once

#include <zentrova/core/WavFileWriter.h>
#include <zentrova/engines/Engine.h>
#include <zentrova/media/Codec.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentrova {

class AssetSpaceReservation;
class AudioGraph;
class AudioPlayerNode;

// The engine "Zentrova.Offline": renders an audio graph from files to files as fast as the
// processor allows, block by block, on the thread that asks for the render. Input file i is played
// into input bus i by an audio player node made for the render (a WAV file read from disk, an MP3
// or Ogg file decoded a piece at a time, as they play; platform-decoded files loaded whole);
// output bus i is encoded into output file i block by block as it is rendered (RecordingFileWriter),
// into a private file. The outputs take their names together, only when the render has ended whole
// (OutputFileSet): every one is completed and pushed to the disk first, and none is put in place
// when any of that fails. An input that breaks off on damaged data fails the render, as its
// whole-file load would have, and no output is written.
//
// Configuration and values: "graph" (a graph configuration map), "inputFiles" and "outputFiles"
// (lists of {"filePath", "codec", "numberOfChannels", "sampleRate"}; the lists only grow),
// "sampleRate" (0: the first input file's rate), "bufferDurationMs" (default 10) and
// "maxNumberOfSecondsToRender" (0: until the first input file has played out). Action "process"
// renders the engine's graph, or a temporary one given as its "graph" parameter.
//
// Every file path passes the SDK's file-path check when the engine takes it (asset paths are
// resolved there; a refused path is an error). Limits are checked before the graph starts: a
// render that cannot run leaves the graph untouched. Among them: each file list holds one file per
// bus of its side of the graph (an empty input list renders without inputs; an empty output list
// suits a graph whose output node takes nothing), no two outputs are one file (however named),
// every input's rate lies within the player's conversion range of the render rate, and the room
// the outputs may take in the asset directories (their inputs' length, the longest one, at each
// output's rate and channel count; the render's limits where there is no input) is reserved. A first input without frames renders no block and writes
// each output without a frame. A render that fails midway stops the graph
// and releases its players and recorders, so the next render starts clean.
//
// Control thread only; a render blocks its caller and takes no lock. The progress function runs
// on that thread after every block. requestStop, from any thread (the progress function included),
// ends the render under way at the next block boundary, or, asked while the output files are
// completed and pushed to the disk, just before they would be put in place: it puts no output file
// in place (an earlier file of each name stays), and it answers an error that begins "Render
// stopped after N blocks". Asked once the files are being put in place, it no longer stops them.
// A block that could not be written to its output file (a full disk, a file-size limit) ends the
// render at that block with an error naming the output file and the system's reason; no output
// file is put in place then either. A file that cannot be put in place once others have been (its
// name taken by a directory meanwhile, a folder that cannot be pushed to the disk) fails the
// render with an error naming the files put in place and those not.
class OfflineGraphRenderer : public Engine {
public:
    // Channels of a file: as many as a WAV file holds (WavFileWriter::MAX_CHANNELS), whatever the
    // codec, so that one graph's output fits every codec alike; and the rates an output file may
    // be written at (0: the render rate).
    static constexpr uint32_t MAX_FILE_CHANNELS = WavFileWriter::MAX_CHANNELS;
    static constexpr uint32_t MIN_FILE_SAMPLE_RATE = 1000;
    static constexpr uint32_t MAX_FILE_SAMPLE_RATE = 768000;
    // Frames one block may hold.
    static constexpr uint32_t MAX_BLOCK_FRAMES = 48000;

    // One input or output file.
    struct AudioFile {
        AudioFile() = default;
        AudioFile(std::string filePath, Codec codec, uint32_t numberOfChannels, uint32_t sampleRate);
        // Reads "filePath", "codec", "numberOfChannels" and "sampleRate"; other keys are logged and
        // skipped. An unknown codec name throws std::invalid_argument "Invalid codec string: ...",
        // a value of the wrong kind the conversion's exception.
        explicit AudioFile(const ZVAnyMap& map);

        std::string filePath;
        Codec codec = Codec::WAV;
        uint32_t numberOfChannels = 2; // input files: 0 plays the file's own channel count
        uint32_t sampleRate = 0;       // output files: 0 writes at the render rate
    };

    // Told the index of each block rendered, from 0, with the user pointer.
    using ProgressUpdateFunction = void (*)(uint32_t blockIndex, void* userPointer);

    // Rate and block length of the render under way (or of the last one).
    struct RenderFormat {
        uint32_t sampleRate = 0;
        uint32_t blockFrames = 0;
        // The blocks the render takes where that is known at its start (its length limit, or its
        // first input's own length), so that its progress can be told as a share; 0 when not.
        uint32_t lengthBlocks = 0;
    };

    explicit OfflineGraphRenderer(const std::string& objectID);
    // Applies every entry through setValue, in key order; results are not examined, but an
    // exception (a bad codec name, a list that is not a list) leaves the constructor.
    OfflineGraphRenderer(const std::string& objectID, const ZVAnyMap& config);
    ~OfflineGraphRenderer() override;

    Result<void> setValue(const std::string& key, const ZVAny& value) override;
    // "maxNumberOfSecondsToRender"; "isRunning": whether a render is under way; "graph": the
    // graph's object ID.
    Result<ZVAny> getValue(const std::string& key) override;
    // "process": renders; the value true on success.
    Result<ZVAny> callAction(const std::string& name, const ZVAnyMap& parameters) override;

    double getMaxNumberOfSecondsToRender() const;
    void setMaxNumberOfSecondsToRender(double seconds);
    uint32_t getSampleRate() const;
    void setSampleRate(uint32_t sampleRate);
    uint32_t getBufferDurationMs() const;
    void setBufferDurationMs(uint32_t milliseconds);
    void setProgressUpdateFunction(ProgressUpdateFunction function);
    void* getUserPointer() const;
    void setUserPointer(void* userPointer);

    const std::vector<AudioFile>& getInputFiles() const;
    const std::vector<AudioFile>& getOutputFiles() const;

    // Renders graph from inputFiles to outputFiles. The graph must not be running; it runs for the
    // render and is stopped at its end, whatever the outcome.
    Result<void> process(AudioGraph& graph, const std::vector<AudioFile>& inputFiles,
                         const std::vector<AudioFile>& outputFiles) const;
    // The same with the engine's own file lists.
    Result<void> processGraph(AudioGraph& graph) const;

    bool isRendering() const;
    RenderFormat getRenderFormat() const;
    // Any thread: the render under way stops before its next block (or its next piece of output
    // while the files are written). A render that starts later is not affected.
    void requestStop();
    // Any thread: requestStop for every render under way in the process, on whichever engine, and
    // for every one started later (which stops before its first block): for a host that is ending
    // on a signal while a request it cannot see into renders. Async-signal-safe: a signal handler
    // may call it.
    static void requestStopOfEveryRender();

private:
    class Render;
    // Everything that can be checked before the inputs are opened; the output paths to write.
    Result<void> checkSettings(const AudioGraph& graph, const std::vector<AudioFile>& inputFiles,
                               const std::vector<AudioFile>& outputFiles, std::vector<std::string>& outputPaths) const;
    // The room the outputs may take in the asset directories, from the inputs' lengths (or
    // `lengthBlocks` blocks, 0 for none) at the outputs' rates and channel counts, reserved until the
    // render is over.
    std::optional<Error> reserveOutputSpace(const std::vector<std::unique_ptr<AudioPlayerNode>>& players,
                                            const std::vector<AudioFile>& outputFiles,
                                            const std::vector<std::string>& outputPaths, uint32_t rate,
                                            uint32_t blockFrames, uint32_t lengthBlocks,
                                            AssetSpaceReservation& outputSpace) const;
    Result<void> appendFiles(std::vector<AudioFile>& list, const ZVAny& value);
    Result<ZVAny> processAction(const ZVAnyMap& parameters);

    std::vector<AudioFile> inputFiles_;
    std::vector<AudioFile> outputFiles_;
    double maxNumberOfSecondsToRender_ = 0.0;
    uint32_t sampleRate_ = 0;
    uint32_t bufferDurationMs_ = 10;
    void* userPointer_ = nullptr;
    ProgressUpdateFunction progressUpdateFunction_ = nullptr;
    std::unique_ptr<AudioGraph> graph_;
    // Renders under way (a progress function may start another on the same engine) and the
    // format of the newest; read by other threads that watch a render.
    mutable std::atomic<uint32_t> rendersUnderWay_{0};
    mutable std::atomic<uint32_t> renderSampleRate_{0};
    mutable std::atomic<uint32_t> renderBlockFrames_{0};
    mutable std::atomic<uint32_t> renderLengthBlocks_{0};
    mutable std::atomic<bool> stopRequested_{false};
};

} // namespace zentrova
